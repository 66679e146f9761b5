// The editor's boxes, its keys and the sending of a whole puzzle.
#include "EditPuz.h"

#include "PuzList.h"
#include "boxes.h"
#include "fields.h"
#include "forms.h"
#include "frmMBox.h"
#include "hostclient/hostlink.h"
#include "program.h"
#include "units.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace {
// Lets the user enter or change one puzzle and sends it whole to the host. The constructor fills
// the boxes from the list's selection and the last reply, or with defaults for a new puzzle. watch
// and eventFilter then keep the text upper case, tidy the spaces, handle the arrow keys and note
// changes in Dirty_. OKClick checks and sends the boxes and brings the list in step; CancelClick
// asks before changes are lost. The program's LastReply is shared with the list window, which must
// store the phrase lines there before opening the editor on an existing puzzle.
constexpr int LINES = 4;
constexpr int CATEGORY_LENGTH = 20;
constexpr int LINE_LENGTH = 18;
} // namespace

// Filling the boxes comes after watch has been connected, so it sets Dirty_; that is why the flag
// is reset as the last step.
EditPuz::EditPuz(PuzList* list, bool adding)
    : QDialog(list), list_(list), RecLabel_(new QLabel(this)),
      CatLabel_(new QLabel(tr("Category:"), this)), PuzLabel_(new QLabel(tr("Puzzle:"), this)),
      CatText_(new QLineEdit(this)), OKBut_(new QPushButton(tr("OK"), this)),
      CancelBut_(new QPushButton(tr("Cancel"), this)), Adding_(adding) {
    setObjectName(QStringLiteral("EditPuz"));
    CatText_->setObjectName(QStringLiteral("CatText"));
    CatText_->setMaxLength(CATEGORY_LENGTH);
    OKBut_->setAutoDefault(false);
    CancelBut_->setAutoDefault(false);
    // pointSize gives -1 for a font set in pixels; the lower bound of 8 covers that, giving 320
    // units.
    const int boxHeight = UnitsToPxY(40 * qMax(8, font().pointSize()));
    const int left = 16, boxLeft = 90, boxWidth = 220;
    RecLabel_->setGeometry(left, 10, 300, 20);
    CatLabel_->setGeometry(left, 40, boxLeft - left, boxHeight);
    CatText_->setGeometry(boxLeft, 40, boxWidth, boxHeight);
    auto* templ = new QLineEdit(this);
    templ->setGeometry(boxLeft, 40 + boxHeight + 12, boxWidth, boxHeight);
    templ->hide();
    // The hidden template takes index 0, so that the visible lines are numbered 1 to 4 throughout.
    PuzText_ = {templ};
    PuzLabel_->setGeometry(left, templ->y(), boxLeft - left, boxHeight);
    QWidget* previous = CatText_;
    for (int i = 1; i <= LINES; ++i) {
        auto* line = new QLineEdit(this);
        line->setObjectName(QStringLiteral("PuzText%1").arg(i));
        line->setMaxLength(LINE_LENGTH);
        // A step of one pixel less than the height makes neighbouring frames overlap into a single
        // line.
        line->setGeometry(templ->x(), templ->y() + (i - 1) * (boxHeight - 1), templ->width(),
                          boxHeight);
        setTabOrder(previous, line);
        previous = line;
        SelectOnTab(line);
        PuzText_.append(line);
    }
    const int buttonsTop = PuzText_[LINES]->geometry().bottom() + 16;
    OKBut_->setGeometry(boxLeft, buttonsTop, 100, 28);
    CancelBut_->setGeometry(boxLeft + 120, buttonsTop, 100, 28);
    setTabOrder(previous, OKBut_);
    setTabOrder(OKBut_, CancelBut_);
    setFixedSize(boxLeft + boxWidth + 24, buttonsTop + 28 + 16);
    watch(CatText_);
    for (int i = 1; i <= LINES; ++i)
        watch(PuzText_[i]);
    QObject::connect(OKBut_, &QPushButton::clicked, this, &EditPuz::OKClick);
    QObject::connect(CancelBut_, &QPushButton::clicked, this, &EditPuz::CancelClick);

    const Program& p = program();
    if (adding) {
        setWindowTitle(tr("New Puzzle"));
        setRecord(p.PuzzleTotal + 1);
        CatText_->setText(QStringLiteral("PHRASE"));
    } else {
        setWindowTitle(tr("Edit Puzzle"));
        const int index = list->selectedIndex();
        setRecord(index + 1);
        // value gives an empty text for an index outside the list, so having no selection leaves
        // the category empty.
        CatText_->setText(GetField(list->entries().value(index), 1));
        for (int i = 1; i <= LINES; ++i)
            PuzText_[i]->setText(GetField(p.LastReply, i - 1));
    }
    CenterForm(this);
    Dirty_ = false;
}

void EditPuz::setRecord(int number) {
    RecLabel_->setText(QStringLiteral("Record No: %1").arg(number));
}

void EditPuz::watch(QLineEdit* box) {
    box->installEventFilter(this);
    // textChanged also fires for changes made by code, whereas textEdited below fires only for the
    // user's own.
    QObject::connect(box, &QLineEdit::textChanged, this, [this] { Dirty_ = true; });
    QObject::connect(box, &QLineEdit::textEdited, this, [box](const QString& text) {
        const QString upper = text.toUpper();
        if (upper == text) return;
        // setText puts the cursor at the end, so its place is kept and restored; otherwise typing
        // in mid-word would jump. The new setText does not emit textEdited, so this handler does
        // not call itself.
        const int at = box->cursorPosition();
        box->setText(upper);
        box->setCursorPosition(at);
    });
}

// Empty lines are left out instead of leaving a gap: "A", "", "B", "" joined with a tab gives "A",
// tab, "B".
QString EditPuz::JoinLines(const QString& separator) const {
    QStringList lines;
    for (int i = 1; i <= LINES; ++i)
        if (!PuzText_[i]->text().isEmpty()) lines.append(PuzText_[i]->text());
    return lines.join(separator);
}

bool EditPuz::eventFilter(QObject* watched, QEvent* event) {
    auto* box = qobject_cast<QLineEdit*>(watched);
    if (!box) return false;
    if (event->type() == QEvent::FocusOut) {
        const QString tidy = CollapseSpaces(box->text());
        if (tidy != box->text()) box->setText(tidy);
        return false;
    }
    if (event->type() == QEvent::FocusIn && box == CatText_ && firstCategoryFocus_) {
        firstCategoryFocus_ = false;
        // The selection waits for the event loop, because the handling of this focus event is
        // still to come and could undo it.
        QTimer::singleShot(0, box, [box] { box->selectAll(); });
        SelectOnTab(CatText_); // from the next focus on
        return false;
    }
    if (event->type() != QEvent::KeyPress) return false;
    const qsizetype line = PuzText_.indexOf(box);
    // The category box is not in the vector and gives -1, and the template gives 0, so neither
    // gets the line keys below.
    if (line < 1) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Enter is swallowed in a phrase line, so it does not go on to the dialog.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) return true;
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
        const qsizetype next = line + (key == Qt::Key_Up ? -1 : 1);
        if (next < 1 || next > LINES)
            QApplication::beep();
        else
            PuzText_[next]->setFocus(Qt::OtherFocusReason);
        return true;
    }
    return false;
}

// With nothing changed, the dialog closes without sending. Otherwise a category and at least one
// phrase line are required, and the focus goes to the box that is missing.
void EditPuz::OKClick() {
    if (!Dirty_) {
        accept();
        return;
    }
    // A box still being typed in is tidied as if it had been left.
    for (QLineEdit* box : {CatText_, PuzText_[1], PuzText_[2], PuzText_[3], PuzText_[4]})
        if (CollapseSpaces(box->text()) != box->text()) box->setText(CollapseSpaces(box->text()));
    if (CatText_->text().isEmpty()) {
        CatText_->setFocus();
        QApplication::beep();
        return;
    }
    if (JoinLines(QStringLiteral("\t")).isEmpty()) {
        PuzText_[1]->setFocus();
        QApplication::beep();
        return;
    }
    Program& p = program();
    const QString category = CatText_->text();
    // The message is the category followed by the filled lines, all split by tabs, for example
    // PHRASE, tab, A STITCH, tab, IN TIME.
    p.LastReply =
        Link().swrtdpkv(Adding_ ? QStringLiteral("sau:add") : QStringLiteral("sau:update"), -1,
                        category + QLatin1Char('\t') + JoinLines(QStringLiteral("\t")));
    if (p.LastReply.isEmpty()) {
        accept();
        return;
    }
    bool stay = true;
    QString text;
    // Only a marked reply changes the list and the total. An unmarked one keeps the dialog open
    // with its text, so the user can try again.
    if (TakeMark(p.LastReply, text)) {
        const QString entry = JoinLines(QStringLiteral(" ")) + QLatin1Char('\t') + category;
        const int index = list_->selectedIndex();
        if (Adding_)
            p.PuzzleTotal += 1;
        else
            list_->removeEntry(index);
        list_->addLoadedEntry(entry); // an entry that would be last comes with its page
        // A changed phrase may sort elsewhere, so this selects whatever now stands at the old row,
        // not necessarily the edited entry.
        list_->SelectItem(index);
        list_->SyncSearchText();
        if (Adding_) {
            setRecord(p.PuzzleTotal + 1);
            for (int i = 1; i <= LINES; ++i)
                PuzText_[i]->clear();
            // Clearing the lines has set Dirty_ through watch. The category stays for the next new
            // puzzle.
            Dirty_ = false;
        } else {
            stay = false;
        }
    }
    if (!text.isEmpty()) WarnBox(text);
    if (!stay) accept();
}

// The second button, Cancel, is the default, so a hasty Enter keeps the changes.
void EditPuz::CancelClick() {
    if (Dirty_ && MessageDialog(QStringLiteral("Throw away changes?"),
                                MB_OKCANCEL | MB_ICONEXCLAMATION | MB_DEFBUTTON2, TITLE) != MB_OK)
        return;
    Link().sreadpkv(QStringLiteral("sau:cancel edit"));
    // The base version is called by name, because this class's reject leads back to CancelClick
    // and would recurse without end.
    QDialog::reject();
}

// Esc and the window's close button arrive here, so they ask the same question as the Cancel
// button.
void EditPuz::reject() {
    CancelClick();
}
