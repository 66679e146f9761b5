// The high-score window: the server's ten best scores drawn in a fixed-pitch font.
#pragma once
#include <QDialog>
#include <QStringList>

class QPushButton;

class hscfrm : public QDialog {
    Q_OBJECT
  public:
    explicit hscfrm(QWidget* parent = nullptr);
    // The block as given, for tests and for the window itself.
    void setBlock(const QByteArray& block);
    const QStringList& lines() const { return lines_; }
    QPushButton* OKBut() const { return OKBut_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QStringList lines_;
    QPushButton* OKBut_;
};
