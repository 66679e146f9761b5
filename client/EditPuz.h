// The puzzle editor: a category and four phrase lines, sent whole to the server when added or
// changed.
#pragma once
#include <QDialog>
#include <QVector>

class PuzList;
class QLabel;
class QLineEdit;
class QPushButton;

class EditPuz : public QDialog {
    Q_OBJECT
  public:
    // adding: a new puzzle; otherwise the list's selected one, whose lines are in LastReply.
    EditPuz(PuzList* list, bool adding);

    // The non-empty lines 1 to 4 with separator between them.
    QString JoinLines(const QString& separator) const;
    bool Dirty() const { return Dirty_; }
    bool Adding() const { return Adding_; }
    QLineEdit* CatText() const { return CatText_; }
    QLineEdit* PuzText(int line) const { return PuzText_.value(line); }
    QLabel* RecLabel() const { return RecLabel_; }
    QPushButton* OKBut() const { return OKBut_; }
    QPushButton* CancelBut() const { return CancelBut_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;

  private:
    void OKClick();
    void CancelClick();
    void setRecord(int number);
    void watch(QLineEdit* box);

    PuzList* list_;
    QLabel *RecLabel_, *CatLabel_, *PuzLabel_;
    QLineEdit* CatText_;
    QVector<QLineEdit*> PuzText_; // 0 is the invisible template
    QPushButton *OKBut_, *CancelBut_;
    bool Adding_;
    bool Dirty_ = false;
    bool firstCategoryFocus_ = true;
};
