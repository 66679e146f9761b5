// The sysop's puzzle list: loaded page by page as the list is scrolled or searched, with
// editing, adding and deleting through the editor and the server.
#pragma once
#include <QDialog>
#include <QStringList>

// What an edit of a puzzle that another player has in use says.
inline const QString EDIT_IN_USE =
    QStringLiteral("Another user has that puzzle in use; it can't be edited now.");

class CallBack;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class PuzList : public QDialog {
    Q_OBJECT
  public:
    // The first page is in LastReply, its mark removed.
    explicit PuzList(QWidget* parent = nullptr);
    // A page still on its way is dropped, and the wait it began ends.
    ~PuzList() override;

    QStringList entries() const { return entries_; }
    int selectedIndex() const;
    void SelectItem(int index);
    void SyncSearchText();
    // Adds an entry in its sorted place; false (and nothing added) when it would be last.
    bool addLoadedEntry(const QString& entry);
    void removeEntry(int index);
    bool Searching() const { return Searching_; }
    bool fetching() const { return fetching_; }

    QListWidget* Plist() const { return Plist_; }
    QLineEdit* SearchText() const { return SearchText_; }
    QLabel* RecLabel() const { return RecLabel_; }
    QPushButton* button(const char* name) const;
    CallBack* CBK() const { return CBK_; }
    QString tag() const { return tag_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void fitColumns();
    void layOut();
    void AddListPage();
    bool FetchMore();
    void DoSearch();
    void showRecord();
    void editSelected();
    void deleteSelected();
    void addPuzzle();
    void cbkEvent(int code, const QString& message);
    void insertRow(qsizetype at, const QString& entry);

    CallBack* CBK_;
    QListWidget* Plist_;
    QLabel *PuzLabel_, *CatLabel_, *SearchLabel_, *RecLabel_;
    QLineEdit* SearchText_;
    QPushButton *EditBut_, *AddBut_, *DeleteBut_, *CloseBut_;
    QStringList entries_; // the rows of Plist_, in the same order
    bool Searching_ = false;
    bool fetching_ = false;
    int tabStop_ = 0;
    bool followEnd_ = false; // End was the last key in the list
    QString tag_;
};
