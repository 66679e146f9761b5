// The puzzle list window: pages, search, selection and the sysop's three operations.
#include "PuzList.h"

#include "EditPuz.h"
#include "boxes.h"
#include "fields.h"
#include "forms.h"
#include "frmMBox.h"
#include "hostclient/hostlink.h"
#include "program.h"
#include "puzzlelist.h"
#include "units.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <cmath>

namespace {

// Shows the puzzles sorted in a list that is loaded page by page as the user nears its end.
// FetchMore asks the host for the page after the last loaded entry, cbkEvent receives it, and
// AddListPage merges it and resumes what was waiting: a search or the way to the last entry.
// entries_ and the rows of Plist_ hold the same entries in the same order, and fetching_ allows
// one request at a time. Editing, adding and deleting go to the host first, and the list follows
// only after a marked reply.
constexpr int WINDOW_WIDTH_PX = 700;
constexpr int LIST_LINES = 8;

// Draws "phrase TAB category" as two columns, the second at the tab stop; what does not fit in
// its column ends in an ellipsis.
class TwoColumns : public QStyledItemDelegate {
  public:
    // The tab stop is held by pointer, so a new value from fitColumns shows at the next repaint
    // without replacing the delegate. The pointed-to value must outlive the delegate.
    TwoColumns(const int* tabStop, int lineHeight, QObject* parent)
        : QStyledItemDelegate(parent), tabStop_(tabStop), lineHeight_(lineHeight) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem o = option;
        initStyleOption(&o, index);
        const QString text = o.text;
        // With the text emptied, the style draws only the background, selection and focus; the
        // columns are painted over that.
        o.text.clear();
        QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &o, painter);
        painter->save();
        painter->setPen(o.state & QStyle::State_Selected
                            ? o.palette.color(QPalette::HighlightedText)
                            : o.palette.color(QPalette::Text));
        QRect first = o.rect.adjusted(3, 0, 0, 0);
        // With a tab stop of 300, the phrase runs from 3 to 297 and the category starts at 303,
        // which leaves a gap of 6 pixels.
        first.setWidth(*tabStop_ - 6);
        const QRect second = o.rect.adjusted(*tabStop_ + 3, 0, -3, 0);
        const QFontMetrics& metrics = o.fontMetrics;
        painter->drawText(first, Qt::AlignVCenter | Qt::AlignLeft,
                          metrics.elidedText(GetField(text, 0), Qt::ElideRight, first.width()));
        painter->drawText(second, Qt::AlignVCenter | Qt::AlignLeft,
                          metrics.elidedText(GetField(text, 1), Qt::ElideRight, second.width()));
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // No wider than the list: the columns fit its width, so it never scrolls sideways.
        (void)option;
        (void)index;
        return {1, lineHeight_};
    }

  private:
    const int* tabStop_;
    int lineHeight_;
};

// This is a running average, not a true mean: each step halves the weight of the letters before,
// so z counts for about half. Widths 8 and then 10 give 4 and then 7.
int averageLetterWidth(const QFontMetrics& metrics) {
    double w = 0;
    for (char c = 'a'; c <= 'z'; ++c)
        w = std::round((w + metrics.horizontalAdvance(QLatin1Char(c))) / 2);
    return int(w);
}

} // namespace

// LastReply must already hold the first page, with the total number of puzzles in front of it. The
// layout has to come before AddListPage, which fits the columns to the list's width.
PuzList::PuzList(QWidget* parent)
    : QDialog(parent), CBK_(new CallBack(this)), Plist_(new QListWidget(this)),
      PuzLabel_(new QLabel(tr("Puzzle"), this)), CatLabel_(new QLabel(tr("Category"), this)),
      SearchLabel_(new QLabel(tr("Search For..."), this)), RecLabel_(new QLabel(this)),
      SearchText_(new QLineEdit(this)), EditBut_(new QPushButton(tr("&Edit"), this)),
      AddBut_(new QPushButton(tr("&Add"), this)), DeleteBut_(new QPushButton(tr("&Delete"), this)),
      CloseBut_(new QPushButton(tr("&Close"), this)) {
    setObjectName(QStringLiteral("PuzList"));
    setWindowTitle(tr("Puzzles"));
    Plist_->setObjectName(QStringLiteral("Plist"));
    SearchText_->setObjectName(QStringLiteral("SearchText"));
    EditBut_->setObjectName(QStringLiteral("EditBut"));
    AddBut_->setObjectName(QStringLiteral("AddBut"));
    DeleteBut_->setObjectName(QStringLiteral("DeleteBut"));
    CloseBut_->setObjectName(QStringLiteral("CloseBut"));
    for (QPushButton* b : {EditBut_, AddBut_, DeleteBut_, CloseBut_})
        b->setAutoDefault(false);
    Plist_->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    Plist_->setSelectionMode(QAbstractItemView::SingleSelection);
    Plist_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Plist_->installEventFilter(this);
    SearchText_->installEventFilter(this);
    SelectOnTab(SearchText_);

    QObject::connect(CBK_, &CallBack::Event, this, &PuzList::cbkEvent);
    QObject::connect(SearchText_, &QLineEdit::textChanged, this, [this] {
        // Only changes made while the box has the focus start a search; text put in from elsewhere
        // does not.
        if (!SearchText_->hasFocus()) return;
        Searching_ = true;
        DoSearch();
    });
    QObject::connect(Plist_, &QListWidget::currentRowChanged, this, [this] {
        // While the user types a search, the focus is in the search box, so the row it selects
        // does not overwrite the typed text.
        if (Plist_->hasFocus()) SyncSearchText();
        showRecord();
    });
    QObject::connect(Plist_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int top) {
        if (NearEnd(top, int(entries_.size()))) FetchMore();
    });
    QObject::connect(Plist_, &QListWidget::itemDoubleClicked, this, &PuzList::editSelected);
    QObject::connect(EditBut_, &QPushButton::clicked, this, [this] {
        SyncSearchText();
        editSelected();
    });
    QObject::connect(AddBut_, &QPushButton::clicked, this, &PuzList::addPuzzle);
    QObject::connect(DeleteBut_, &QPushButton::clicked, this, &PuzList::deleteSelected);
    QObject::connect(CloseBut_, &QPushButton::clicked, this, &QDialog::accept);

    BeginWait();
    Program& p = program();
    // A reply of "120", tab, page gives a total of 120, and only the page stays in LastReply for
    // AddListPage.
    p.PuzzleTotal = GetField(p.LastReply, 0).toInt();
    const qsizetype tab = p.LastReply.indexOf(QLatin1Char('\t'));
    p.LastReply = tab < 0 ? QString() : p.LastReply.mid(tab + 1);
    layOut();
    AddListPage();
    SelectItem(0);
    CenterForm(this);
}

// Closing the window while a page is still on its way would otherwise leave the wait begun by
// FetchMore open.
PuzList::~PuzList() {
    if (fetching_) EndWait();
}

void PuzList::layOut() {
    const QFontMetrics metrics(font());
    // This is a first guess; fitColumns replaces it once there are entries to measure.
    tabStop_ = 60 * averageLetterWidth(metrics);
    const int lineHeight = metrics.boundingRect(QLatin1Char('H')).height() + 2 + 4;
    Plist_->setItemDelegate(new TwoColumns(&tabStop_, lineHeight, Plist_));
    const int left = UnitsToPxX(100);
    const int listWidth = WINDOW_WIDTH_PX - UnitsToPxX(200);
    const int top = UnitsToPxY(120);
    PuzLabel_->move(left + 3, top);
    CatLabel_->move(left + 3 + tabStop_, top);
    const int listTop = top + PuzLabel_->sizeHint().height() + 2;
    // The height holds exactly eight rows plus the frame at top and bottom.
    Plist_->setGeometry(left, listTop, listWidth,
                        LIST_LINES * lineHeight + 2 * Plist_->frameWidth());
    int y = Plist_->geometry().bottom() + 8;
    RecLabel_->setGeometry(left, y, listWidth, RecLabel_->sizeHint().height());
    y += RecLabel_->height() + 8;
    SearchLabel_->move(left, y);
    y += SearchLabel_->sizeHint().height() + 2;
    SearchText_->setGeometry(left, y, listWidth / 2, SearchText_->sizeHint().height());
    y += SearchText_->height() + 12;
    int x = left;
    for (QPushButton* b : {EditBut_, AddBut_, DeleteBut_, CloseBut_}) {
        b->setGeometry(x, y, 90, 28);
        x += 100;
    }
    setFixedSize(WINDOW_WIDTH_PX, y + 28 + 12);
}

QPushButton* PuzList::button(const char* name) const {
    return findChild<QPushButton*>(QLatin1String(name));
}

int PuzList::selectedIndex() const {
    return Plist_->currentRow();
}

// Both containers change together here, because a row number is used directly as an index into
// entries_.
void PuzList::insertRow(qsizetype at, const QString& entry) {
    entries_.insert(at, entry);
    Plist_->insertItem(int(at), entry);
}

// An entry that sorts after all the loaded ones is refused, as entries not yet loaded may belong
// before it. It would also become the last entry, from which FetchMore continues, and so skip
// those between.
bool PuzList::addLoadedEntry(const QString& entry) {
    const qsizetype at = SortedIndex(entries_, entry);
    if (at >= entries_.size()) return false;
    insertRow(at, entry);
    return true;
}

void PuzList::removeEntry(int index) {
    // This also covers -1, the index when nothing is selected.
    if (index < 0 || index >= entries_.size()) return;
    entries_.removeAt(index);
    // takeItem hands the item over to the caller, so it must be deleted here.
    delete Plist_->takeItem(index);
}

// Merges the page in LastReply into the sorted list, with repainting held back until all its rows
// are in. What follows depends on why the page was wanted: to reach the end, to go on with a
// search, or just to have more rows.
void PuzList::AddListPage() {
    Plist_->setUpdatesEnabled(false);
    for (const QString& entry : PageEntries(program().LastReply)) {
        if (entries_.contains(entry)) continue; // a page asked for twice adds nothing twice
        insertRow(SortedIndex(entries_, entry), entry);
    }
    fitColumns();
    Plist_->setUpdatesEnabled(true);
    if (followEnd_) {
        // End went to the last entry loaded; it goes on to the last one there is.
        SelectItem(int(entries_.size()) - 1);
        SyncSearchText();
        // FetchMore returns false once everything is loaded, which ends the chase; until then each
        // page that arrives brings the next request.
        if (!FetchMore()) followEnd_ = false;
    } else if (Searching_) {
        // The search runs again over the longer list, and may ask for yet another page.
        DoSearch();
    } else {
        EndWait();
    }
}

// With a room of 600, phrases 400 wide and categories 150, the stop is 418. Categories 250 wide
// push it back to 338, and it does not go below half the room, 300.
void PuzList::fitColumns() {
    const QFontMetrics metrics(Plist_->font());
    int phrase = 0, category = 0;
    for (const QString& entry : entries_) {
        phrase = qMax(phrase, metrics.horizontalAdvance(GetField(entry, 0)));
        category = qMax(category, metrics.horizontalAdvance(GetField(entry, 1)));
    }
    // From the list's own width: its viewport has its size only once the list is shown.
    const int room = Plist_->width() - 2 * Plist_->frameWidth() -
                     Plist_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, Plist_);
    // The phrases take what they need, the categories keep theirs, and the phrases give way
    // first when both cannot fit.
    tabStop_ = qMax(room / 2, qMin(phrase + 18, room - category - 12));
    // The heading moves along with its column.
    CatLabel_->move(PuzLabel_->x() + tabStop_, CatLabel_->y());
    Plist_->viewport()->update();
}

// True means that a page is on its way and the caller should wait for it; false means that there
// is nothing more to ask for.
bool PuzList::FetchMore() {
    if (fetching_) return true; // the page asked for is on its way
    // The check for an empty list also protects the call to last below.
    if (entries_.size() >= program().PuzzleTotal || entries_.isEmpty()) return false;
    BeginWait();
    fetching_ = true;
    // The last loaded entry tells the host where to go on, and the answer comes back later through
    // CBK_.
    Link().wrtdpk(QStringLiteral("sau:nxtlist"), -1, entries_.last(), CBK_);
    return true;
}

void PuzList::cbkEvent(int, const QString& message) {
    if (message == linkEventMessage(LinkEvent::WriteOk)) {
        // Completions of other requests are not for this handler.
        if (Link().namdpk() != QStringLiteral("sau:nxtlist")) return;
        // This must be cleared before AddListPage, which may call FetchMore; with the flag still
        // set, that would report a page on its way without asking for one.
        fetching_ = false;
        program().LastReply = Link().cbkrspv();
        Link().freeup();
        QString page;
        if (TakeMark(program().LastReply, page)) {
            // AddListPage reads its page from LastReply, so the text without the mark is put back
            // there.
            program().LastReply = page;
            AddListPage();
        } else {
            // Without the mark there is no page to add, so both the wait and the search end here.
            EndWait();
            Searching_ = false;
        }
        return;
    }
    if (isConnectionLoss(message)) ConnectionLost();
}

// Selects the entry that fits the search text, or first fetches more when the place found lies
// beyond or near the end of what is loaded. Searching_ stays set during the fetch, so AddListPage
// comes back here; SelectItem clears it when the search is settled.
void PuzList::DoSearch() {
    const int count = int(entries_.size());
    // A negative result counts as the first entry.
    const int index = qMax(0, FindItem(entries_, SearchText_->text().trimmed()));
    if (index >= count) {
        if (!FetchMore()) SelectItem(count - 1);
    } else if (NearEnd(index, count)) {
        if (!FetchMore()) SelectItem(index);
    } else {
        SelectItem(index);
    }
}

void PuzList::SelectItem(int index) {
    Searching_ = false;
    const int count = int(entries_.size());
    // After the last of 10 entries is deleted, index 9 becomes 8. An empty list gives -1, and no
    // row is set.
    index = qBound(-1, index, count - 1);
    if (index >= 0) {
        if (!NearEnd(index, count))
            Plist_->scrollToItem(Plist_->item(index), QAbstractItemView::PositionAtTop);
        Plist_->setCurrentRow(index);
    }
    // This is called even if the row stays the same, because the total may have changed and
    // currentRowChanged would not fire.
    showRecord();
    EndWait();
}

void PuzList::showRecord() {
    RecLabel_->setText(QStringLiteral("Record Number %1 of %2")
                           .arg(Plist_->currentRow() + 1)
                           .arg(program().PuzzleTotal));
}

void PuzList::SyncSearchText() {
    const int index = selectedIndex();
    if (index < 0) return;
    QString phrase = GetField(entries_[index], 0);
    const QFontMetrics metrics(SearchText_->font());
    const int room = SearchText_->width() - 4 -
                     2 * SearchText_->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) - 4;
    // Letters are dropped from the end until the phrase fits the box.
    while (!phrase.isEmpty() && metrics.horizontalAdvance(phrase) > room)
        phrase.chop(1);
    // Signals are blocked so that setting the text does not start a search of its own.
    const QSignalBlocker quiet(SearchText_);
    SearchText_->setText(phrase);
}

// The host is asked for the phrase lines first, and the editor opens only after a marked reply.
void PuzList::editSelected() {
    const int index = selectedIndex();
    if (index < 0) {
        QApplication::beep();
        return;
    }
    Program& p = program();
    p.LastReply = Link().swrtdpkv(QStringLiteral("sau:edit"), -1, GetField(entries_[index], 0));
    if (p.LastReply.isEmpty()) return;
    QString lines;
    if (!TakeMark(p.LastReply, lines)) {
        // The only plain answer to an edit is the host's "in use" text, worded for a delete.
        WarnBox(EDIT_IN_USE);
        return;
    }
    // The editor's constructor reads the lines from LastReply, so they must be stored before it is
    // built.
    p.LastReply = lines;
    tag_ = QStringLiteral("Edit");
    EditPuz editor(this, false);
    editor.exec();
}

void PuzList::addPuzzle() {
    tag_ = QStringLiteral("New");
    EditPuz editor(this, true);
    editor.exec();
}

void PuzList::deleteSelected() {
    const int index = selectedIndex();
    if (index < 0) {
        QApplication::beep();
        return;
    }
    const QString phrase = GetField(entries_[index], 0);
    const QString question =
        QStringLiteral("Okay to delete record %1?\r\"%2\"").arg(index + 1).arg(phrase);
    // Cancel is the default button, so Enter alone deletes nothing.
    if (MessageDialog(question, MB_OKCANCEL | MB_ICONEXCLAMATION | MB_DEFBUTTON2, TITLE) != MB_OK)
        return;
    Program& p = program();
    p.LastReply = Link().swrtdpkv(QStringLiteral("sau:delete"), -1, phrase);
    if (p.LastReply.isEmpty()) return;
    QString text;
    if (TakeMark(p.LastReply, text)) {
        removeEntry(index);
        p.PuzzleTotal -= 1;
        // The same index now belongs to the entry that followed the deleted one; SelectItem moves
        // it back if that was the last.
        SelectItem(index);
        SyncSearchText();
    }
    // Text that comes with the reply is shown whether or not the entry was deleted.
    if (!text.isEmpty()) WarnBox(text);
}

bool PuzList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Plist_ && event->type() == QEvent::KeyPress) {
        // End starts the chase to the last entry, and any other key in the list stops it. The key
        // still goes on to the list, which moves the selection itself.
        followEnd_ = static_cast<QKeyEvent*>(event)->key() == Qt::Key_End;
        return false;
    }
    if (watched != SearchText_ || event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Backspace and keys without a printable character pass, so the text can still be edited when
    // the box is full.
    if (key->key() == Qt::Key_Backspace || key->text().isEmpty() || !key->text()[0].isPrint())
        return false;
    const QString next = SearchText_->text() + key->text();
    // In a box 300 pixels wide, a key that would bring the text above 288 is swallowed with a
    // beep.
    if (QFontMetrics(SearchText_->font()).horizontalAdvance(next) > SearchText_->width() - 4 - 8) {
        QApplication::beep();
        return true;
    }
    return false;
}
