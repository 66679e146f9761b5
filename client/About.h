// The About box: the program's logo, version, the link's version and the program file's facts.
#pragma once
#include <QDialog>
#include <QStringList>

class QLabel;
class QPushButton;

class About : public QDialog {
    Q_OBJECT
  public:
    explicit About(QWidget* parent = nullptr);
    // The text lines as they are drawn, from the first.
    const QStringList& lines() const { return lines_; }
    QPushButton* OKBut() const { return OKBut_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QLabel* picLogo_;
    QPushButton* OKBut_;
    QStringList lines_;
};

// The lines of the box for a program file (its facts left out when it cannot be read).
QStringList AboutLines(const QString& version, const QString& agentVersion,
                       const QString& programPath);
