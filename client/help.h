// The HTML help: one file beside the program with a contents page, topics and a key-word index,
// shown in a browser window; the index is searched through a small key-word dialog.
#pragma once
#include <QDialog>
#include <QString>
#include <QVector>

class QLineEdit;
class QListWidget;
class QTextBrowser;

constexpr int HELP_CONTENTS = 0x0003;
constexpr int HELP_PARTIALKEY = 0x0105;

struct HelpKeyword {
    QString word;
    QString anchor;
};

// The key words of a help text: the links of its list under <a name="index">, in order.
QVector<HelpKeyword> HelpKeywords(const QString& html);

class HelpSearch : public QDialog {
    Q_OBJECT
  public:
    HelpSearch(const QVector<HelpKeyword>& keywords, const QString& start, QWidget* parent);
    QString chosenAnchor() const;
    QLineEdit* keyBox() const { return key_; }
    QListWidget* list() const { return list_; }

  private:
    void follow(const QString& typed);
    QLineEdit* key_;
    QListWidget* list_;
    QVector<HelpKeyword> keywords_;
};

// Opens the help viewer on the help file: the contents for HELP_CONTENTS, the key-word search
// (starting at topic) for HELP_PARTIALKEY. A missing help file is reported with WarnBox.
void ShowHelp(int command, const QString& topic);
// The viewer window, when it has been opened.
QTextBrowser* HelpViewer();
