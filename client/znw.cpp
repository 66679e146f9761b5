// The main window's load, its routines of play, the spin animation and its menus.
#include "znw.h"

#include "About.h"
#include "BHelp.h"
#include "IBox.h"
#include "Panel.h"
#include "PuzList.h"
#include "boxes.h"
#include "fields.h"
#include "forms.h"
#include "frmMBox.h"
#include "help.h"
#include "hostclient/hostlink.h"
#include "hscfrm.h"
#include "program.h"
#include "sounds.h"
#include "units.h"
#include "wheel.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <utility>

namespace {

const QString IDLE_CAPTION = QStringLiteral("? ? ?  Zinnow!  ? ? ?");
const QColor TILE_BACK(224, 232, 224);
const QColor BOARD_BACK(0, 96, 64);
// In window units: 1215 by 420 make a button of 81 by 28 pixels at 96 dots per inch.
constexpr int BUTTON_W_UNITS = 1215;
constexpr int BUTTON_H_UNITS = 420;
constexpr int FRAME_FONT_PT = 10;
// Dynamic properties: a widget's rectangle and font size at scale 1.
constexpr const char* BASE_RECT = "zinnowBaseRect";
constexpr const char* BASE_POINTS = "zinnowBasePoints";

// Callers pass a reply that came without the mark. Text in it is a message for the player; an
// empty reply passes in silence.
void warnIfAny(const QString& text) {
    if (!text.isEmpty()) WarnBox(text);
}

// The caller must make sure that there are four bytes. The cast to quint8 matters where char is
// signed: F4 would otherwise widen to a negative number and spoil the upper bytes. F4 01 00 00
// gives 500.
qint32 littleEndian32(const QByteArray& bytes) {
    quint32 v = 0;
    for (int i = 0; i < 4; ++i)
        v |= quint32(quint8(bytes[i])) << (8 * i);
    return qint32(v);
}

} // namespace

// The host decides the game; the window sends requests and draws the replies. StartGame and
// CallLetter wait for theirs, while a spin's reply comes later through cbkEvent and meets
// timerTick in finishSpin. The generator seeded from the clock only feeds the numbers that flash
// while the wheel turns. The application-wide event filter goes in last, when the widgets it looks
// at exist.
znw::znw()
    : CBK_(new CallBack(this)), timer1_(new QTimer(this)),
      random_(unsigned(std::chrono::system_clock::now().time_since_epoch().count())) {
    setObjectName(QStringLiteral("znw"));
    setWindowTitle(TITLE);
    QObject::connect(CBK_, &CallBack::Event, this, &znw::cbkEvent);
    timer1_->setInterval(100);
    QObject::connect(timer1_, &QTimer::timeout, this, &znw::timerTick);
    load();
    qApp->installEventFilter(this);
}

znw::~znw() {
    // Taken off while the object is still whole, so events sent while its members and children are
    // destroyed no longer pass through the application-wide filter.
    qApp->removeEventFilter(this);
}

Panel* znw::makePanel(QWidget* parent, const QString& caption, int leftUnits, int topUnits,
                      int widthUnits, int heightUnits) {
    auto* panel = new Panel(parent);
    panel->setCaption(caption);
    place(panel, QRect(UnitsToPxX(leftUnits), UnitsToPxY(topUnits), UnitsToPxX(widthUnits),
                       UnitsToPxY(heightUnits)));
    return panel;
}

QRect znw::scaled(const QRect& base) const {
    const auto at = [this](int v) { return int(std::lround(v * scale_)); };
    // Edges are scaled, not sizes, so that neighbouring tiles keep touching.
    const int left = at(base.left()), top = at(base.top());
    return {left, top, at(base.left() + base.width()) - left, at(base.top() + base.height()) - top};
}

// Keeps the rectangle at scale 1 as a property and shows the scaled one. applyScale moves only
// widgets that carry this property, so a widget set with setGeometry alone would stay put when the
// window grows. Rectangles are relative to the parent, and tiles loaded later take the scale of
// the moment.
void znw::place(QWidget* widget, const QRect& base) {
    widget->setProperty(BASE_RECT, base);
    widget->setGeometry(scaled(base));
    if (auto* panel = qobject_cast<Panel*>(widget)) panel->setFontScale(scale_);
}

void znw::applyScale() {
    const QSize room = holder_->size();
    // The smaller of the two ratios wins, so that the layout fits both ways, and it never goes
    // below 1. A base of 600 by 500 in a room of 900 by 600 gives min(1.5, 1.2) = 1.2: an area of
    // 720 by 600 with 90 pixels free on either side.
    scale_ = qMax(
        1.0, qMin(room.width() / double(base_.width()), room.height() / double(base_.height())));
    const QRect area = scaled(QRect(QPoint(0, 0), base_));
    area_->setGeometry((room.width() - area.width()) / 2, (room.height() - area.height()) / 2,
                       area.width(), area.height());
    for (QWidget* widget : area_->findChildren<QWidget*>()) {
        const QVariant base = widget->property(BASE_RECT);
        if (base.isValid()) widget->setGeometry(scaled(base.toRect()));
        if (auto* panel = qobject_cast<Panel*>(widget)) {
            panel->setFontScale(scale_);
        } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
            // The button's first font size is kept, and each scaling starts from it. Starting from
            // the current font would multiply the scales on every resize.
            if (!button->property(BASE_POINTS).isValid())
                button->setProperty(BASE_POINTS, button->font().pointSizeF());
            QFont f = button->font();
            f.setPointSizeF(button->property(BASE_POINTS).toDouble() * scale_);
            button->setFont(f);
        }
    }
    // Comes after the loop because the pictures take their size from the wheel label's new width.
    drawWheels();
}

void znw::drawWheels() {
    const int size = wheel_->width();
    const qreal ratio = devicePixelRatioF();
    // The eight pictures are drawn again only when their size or the screen's pixel ratio has
    // changed.
    if (!wheels_.isEmpty() && wheels_[0].deviceIndependentSize().toSize() == QSize(size, size) &&
        wheels_[0].devicePixelRatio() == ratio)
        return;
    wheels_.clear();
    for (int i = 0; i < WHEEL_FRAMES; ++i)
        wheels_.append(WheelPicture(i, size, ratio));
    // Shows the current frame, so a resize during a spin doesn't turn the wheel back.
    wheel_->setPixmap(wheels_[WheelFrame_]);
}

void znw::load() {
    holder_ = new QWidget(this);
    setCentralWidget(holder_);
    // The layout is drawn at scale 1 on area_, which the holder scales to its room and centres.
    auto* area = area_ = new QWidget(holder_);
    holder_->installEventFilter(this);
    buildMenus();
    // Each label ends a little before its box, whatever the font's width.
    RoundLabel_ = makePanel(area, QStringLiteral("Round:"), 60, 200, 680, 330);
    RoundNumber_ = makePanel(area, {}, 800, 250, 420, 270);
    RScoreLabel_ = makePanel(area, QStringLiteral("Round Score:"), 2236, 204, 1140, 330);
    RoundScore_ = makePanel(area, {}, 3456, 250, 1620, 270);
    GScoreLabel_ = makePanel(area, QStringLiteral("Game Score:"), 5380, 204, 1140, 330);
    GameScore_ = makePanel(area, {}, 6600, 250, 1620, 270);
    for (Panel* label : {RoundLabel_, RScoreLabel_, GScoreLabel_}) {
        label->setFontSize(8, false);
        label->setOuterBevel(Panel::Bevel::None);
        label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    }
    for (Panel* number : {RoundNumber_, RoundScore_, GameScore_}) {
        number->setOuterBevel(Panel::Bevel::Inset);
        number->setBackColor(Qt::white);
    }
    // The order is fixed. The board sets the base width, the alphabet goes below the board's
    // frame, and the wheel goes below the alphabet and sets the base height. Only then is base_
    // complete for the minimum size.
    layOutBoard(area);
    layOutAlphabet(area);
    layOutWheel(area);
    holder_->setMinimumSize(base_);
    area_->resize(base_);
    drawWheels();
    resize(minimumSizeHint());
    // Needs the menus and the panels, since it sets captions on the panels and switches menu
    // entries.
    ResetGame();
}

void znw::buildMenus() {
    mnuFile_ = menuBar()->addMenu(tr("&File"));
    mnuView_ = menuBar()->addMenu(tr("&View"));
    // Alt+S belongs to Spin, even while this menu is hidden or disabled.
    mnuSysop_ = menuBar()->addMenu(tr("S&ysop"));
    mnuHelp_ = menuBar()->addMenu(tr("&Help"));
    mnuFile_->setObjectName(QStringLiteral("mnuFile"));
    mnuView_->setObjectName(QStringLiteral("mnuView"));
    mnuSysop_->setObjectName(QStringLiteral("mnuSysop"));
    mnuHelp_->setObjectName(QStringLiteral("mnuHelp"));
    // Menu, caption, name, action; a null caption is a separator of that name.
    struct Item {
        QMenu* menu;
        const char* caption;
        const char* name;
        std::function<void()> run;
    };
    const Item items[] = {
        {mnuFile_, "&New Game", "mnuNewGame",
         [this] {
             if (!ConfirmQuit()) return;
             // Ends the old game at the host first; ResetGame sends the quit before the new game
             // is asked for.
             ResetGame();
             StartGame(true);
         }},
        {mnuFile_, "&Quit", "mnuQuit",
         [this] {
             if (ConfirmQuit()) ResetGame();
         }},
        {mnuFile_, nullptr, "mnuSep1", {}},
        {mnuFile_, "E&xit", "mnuExit",
         [this] {
             if (!ConfirmQuit()) return;
             ResetGame();
             close();
         }},
        {mnuView_, "High &Scores", "mnuHighScores",
         [this] {
             hscfrm scores(this);
             scores.exec();
         }},
        {mnuView_, nullptr, "mnuSep3", {}},
        {mnuView_, "&Mute Sounds", "mnuMute", {}},
        {mnuSysop_, "&Edit Puzzles", "mnuEdit", [this] { editPuzzles(); }},
        {mnuSysop_, "&Reset High Score List", "mnuReset", [this] { resetHighScores(); }},
        {mnuHelp_, "&Contents", "mnuContents", [] { ShowHelp(HELP_CONTENTS, {}); }},
        {mnuHelp_, "&Search For Help On...", "mnuSearch", [] { ShowHelp(HELP_PARTIALKEY, {}); }},
        {mnuHelp_, nullptr, "mnuSep2", {}},
        {mnuHelp_, "&About Zinnow!", "mnuAbout",
         [this] {
             About box(this);
             box.exec();
         }},
    };
    for (const Item& item : items) {
        QAction* action =
            item.caption ? item.menu->addAction(tr(item.caption)) : item.menu->addSeparator();
        action->setObjectName(QLatin1String(item.name));
        // Separators and mnuMute carry no function. An empty std::function would throw when
        // called, so these stay unconnected, and buildSoundMenu gives mnuMute its own handler.
        if (item.run) QObject::connect(action, &QAction::triggered, this, item.run);
    }
    action("mnuContents")->setShortcut(QKeySequence(Qt::Key_F1));
    buildSoundMenu();
}

void znw::buildSoundMenu() {
    QAction* mute = action("mnuMute");
    mute->setCheckable(true);
    // Set before the connection below, so that showing the stored state doesn't write it back
    // through setMuted.
    mute->setChecked(Sounds::instance().muted());
    QObject::connect(mute, &QAction::toggled, this,
                     [](bool on) { Sounds::instance().setMuted(on); });
    QMenu* volume = mnuView_->addMenu(tr("Sound &Volume"));
    volume->setObjectName(QStringLiteral("mnuVolume"));
    auto* group = new QActionGroup(volume);
    // Naming std::pair in the first element gives the list its type; the other elements are plain
    // braces and take it over.
    for (const auto& [caption, percent] :
         {std::pair{"&25 %", 25}, {"&50 %", 50}, {"&75 %", 75}, {"&100 %", 100}}) {
        QAction* level = volume->addAction(tr(caption));
        level->setObjectName(QStringLiteral("mnuVolume%1").arg(percent));
        level->setCheckable(true);
        // A stored volume other than these four leaves no entry checked. Once one is chosen, the
        // group keeps the others unchecked.
        level->setChecked(Sounds::instance().volume() == percent);
        group->addAction(level);
        // The percentage is copied into the lambda under a name of its own, because the loop
        // variable is gone by the time the menu is used.
        QObject::connect(level, &QAction::triggered, this,
                         [p = percent] { Sounds::instance().setVolume(p); });
    }
}

// Finds an entry by its object name, also inside the menus. An unknown name gives null, and
// callers in this class use the result unchecked, so the names in the table of buildMenus must
// stay in step with them.
QAction* znw::action(const char* name) const {
    return findChild<QAction*>(QLatin1String(name));
}

void znw::setSysopMenuVisible(bool visible) {
    mnuSysop_->menuAction()->setVisible(visible);
}

// Sizes grow from the inside out: the tiles and PBack_'s border give the board, and the board with
// PFrame_'s border and the caption's room gives the frame. The frame's width plus a margin becomes
// the width of the whole layout.
void znw::layOutBoard(QWidget* area) {
    PFrame_ = new Panel(area);
    PFrame_->setObjectName(QStringLiteral("PFrame"));
    PFrame_->setBorderWidth(3);
    PFrame_->setFontSize(FRAME_FONT_PT);
    PBack_ = new Panel(PFrame_);
    PBack_->setObjectName(QStringLiteral("PBack"));
    PBack_->setOuterBevel(Panel::Bevel::Inset);
    PBack_->setBorderWidth(2);
    PBack_->setBackColor(BOARD_BACK);
    PBack_->setForeColor(Qt::yellow);
    PBack_->setFontSize(14);
    const int b = PBack_->borderPx();
    const QSize back(2 * b + BOARD_COLUMNS * TILE_W_PX, 2 * b + BOARD_ROWS * TILE_H_PX);
    const int bf = PFrame_->borderPx();
    // A point is 20 window units, so a 10-point caption gets 200 units, which is 13 pixels at 96
    // dots per inch.
    const int captionRoom = UnitsToPxY(FRAME_FONT_PT * 20);
    PFrame_->setCaptionRoom(captionRoom);
    const QSize frame(back.width() + 2 * bf, back.height() + 2 * bf + captionRoom);
    place(PBack_, QRect(QPoint(bf, bf + captionRoom), back));
    const int windowWidth = frame.width() + UnitsToPxX(200);
    place(PFrame_, QRect(QPoint((windowWidth - frame.width()) / 2, UnitsToPxY(650)), frame));
    base_.setWidth(windowWidth);

    auto* tile = new Panel(PBack_);
    tile->setCaption(QStringLiteral("?"));
    place(tile, QRect(0, 0, TILE_W_PX, TILE_H_PX));
    tile->hide();
    // Tile 0 is a hidden model. Its "?" is the caption for letters not yet found, and ShowSolution
    // compares with it to recognise them. The tiles of a puzzle are numbered from 1.
    PLetter_ = {tile};
}

void znw::layOutAlphabet(QWidget* area) {
    LFrame_ = new Panel(area);
    LFrame_->setObjectName(QStringLiteral("LFrame"));
    const QRect frame = PFrame_->property(BASE_RECT).toRect();
    // QRect::bottom() is the last row inside the rectangle, so one is added to get the first row
    // below it.
    const QRect letters(frame.x(), frame.bottom() + 1 + UnitsToPxY(100), frame.width(),
                        2 * LETTER_H_PX);
    place(LFrame_, letters);
    auto* templ = new Panel(LFrame_);
    place(templ, QRect(0, 0, LETTER_W_PX, LETTER_H_PX));
    templ->setForeColor(Qt::blue);
    templ->hide();
    // As with the tiles, index 0 is a hidden model, here for the consonants' colour. The letters A
    // to Z have the indexes 1 to 26, so a letter's code is its index plus 64: 1 is A (65) and 26
    // is Z (90).
    Letter_ = {templ};
    const int rowLeft = (letters.width() - 26 * LETTER_W_PX) / 2;
    const int rowTop = (letters.height() - LETTER_H_PX) / 2;
    for (int i = 1; i <= 26; ++i) {
        auto* letter = new Panel(LFrame_);
        const QString caption(QChar(char16_t(64 + i)));
        letter->setObjectName(QStringLiteral("Letter") + caption);
        letter->setCaption(caption);
        letter->setFontSize(9);
        letter->setForeColor(IsVowel(caption) ? QColor(Qt::red) : templ->foreColor());
        place(letter, QRect(rowLeft + (i - 1) * LETTER_W_PX, rowTop, LETTER_W_PX, LETTER_H_PX));
        letter->raise();
        letter->show();
        QObject::connect(letter, &Panel::clicked, this, [this, i] { CallLetter(i); });
        QObject::connect(letter, &Panel::mouseMoved, this, [this, i] { letterMoved(i); });
        Letter_.append(letter);
    }
}

void znw::layOutWheel(QWidget* area) {
    const int width = base_.width();
    wheel_ = new QLabel(area);
    wheel_->setObjectName(QStringLiteral("wheel"));
    const int top = LFrame_->property(BASE_RECT).toRect().bottom() + 1 + UnitsToPxY(100);
    place(wheel_, QRect((width - WHEEL_SIZE_PX) / 2, top, WHEEL_SIZE_PX, WHEEL_SIZE_PX));
    GuessBut_ = new QPushButton(tr("&Guess"), area);
    SpinBut_ = new QPushButton(tr("&Spin"), area);
    GuessBut_->setObjectName(QStringLiteral("GuessBut"));
    SpinBut_->setObjectName(QStringLiteral("SpinBut"));
    const int bw = UnitsToPxX(BUTTON_W_UNITS), bh = UnitsToPxY(BUTTON_H_UNITS);
    // Guess is centred in the left half and Spin in the right. With a width of 460 and buttons of
    // 81, the margin is (230 - 81) / 2 = 74, so they start at 74 and 304.
    place(GuessBut_, QRect((width / 2 - bw) / 2, top, bw, bh));
    place(SpinBut_, QRect(width / 2 + (width / 2 - bw) / 2, top, bw, bh));
    Pscore_ = new Panel(area);
    Pscore_->setObjectName(QStringLiteral("Pscore"));
    Pscore_->setOuterBevel(Panel::Bevel::Inset);
    Pscore_->setBackColor(Qt::white);
    const int pw = UnitsToPxX(1650), ph = UnitsToPxY(330);
    place(Pscore_, QRect(width / 2 + (width / 2 - pw) / 2, top + bh + UnitsToPxY(50), pw, ph));
    QObject::connect(SpinBut_, &QPushButton::clicked, this, &znw::SpinClick);
    QObject::connect(GuessBut_, &QPushButton::clicked, this, &znw::GuessClick);
    // Completes base_, whose height applyScale divides by.
    base_.setHeight(top + WHEEL_SIZE_PX + UnitsToPxY(100));
}

// Brings the window to its idle state and tells the host that the game is over, except while the
// program is starting up. It runs at load, from the menu, and when StartGame gets no usable reply.
// The quit is sent whether or not a game is active.
void znw::ResetGame() {
    if (!program().StartingUp) Link().sreadpkv(QStringLiteral("sau:quit"));
    GameActive_ = false;
    ClearBoard();
    PFrame_->setCaption({});
    PBack_->setCaption(IDLE_CAPTION);
    RoundNumber_->setCaption(PadNumber(0, 1));
    RoundScore_->setCaption(PadNumber(0, 10));
    GameScore_->setCaption(PadNumber(0, 10));
    Pscore_->setCaption(PadNumber(0, 10));
    SpinBut_->setEnabled(false);
    GuessBut_->setEnabled(false);
    action("mnuQuit")->setEnabled(false);
    // Puzzles can be edited and scores reset only between games; ApplyState disables the menu
    // again.
    mnuSysop_->menuAction()->setEnabled(true);
}

void znw::ClearBoard() {
    // Stops at one tile, since tile 0 is the model that the next puzzle needs.
    while (PLetter_.size() > 1)
        delete PLetter_.takeLast();
    for (int i = 1; i <= 26; ++i) {
        Letter_[i]->setEnabled(true);
        Letter_[i]->setOuterBevel(Panel::Bevel::Raised);
    }
}

// Asks for a new game, or for the next round of the current one. A reply that begins with the mark
// carries the round's fields. Without the mark it is a message, or empty when there is nothing to
// show, and the window goes back to idle.
void znw::StartGame(bool newGame) {
    if (newGame) {
        program().LastReply = Link().sreadpkv(QStringLiteral("sau:new game"));
    } else {
        ClearBoard();
        program().LastReply = Link().sreadpkv(QStringLiteral("sau:new round"));
    }
    QString fields;
    if (!TakeMark(program().LastReply, fields)) {
        warnIfAny(program().LastReply);
        ResetGame();
        return;
    }
    ApplyState(fields);
}

// Sets up a round from its fields: 0 is the round's number, 1 how many values the wheel has, 2 the
// step between them, 3 the price of a vowel, 4 the category, and from 5 on the lines of the
// puzzle. It needs no connection, which lets a test start a round with a text of its own.
void znw::ApplyState(const QString& fields) {
    PBack_->setCaption({});
    WheelValues_ = GetField(fields, 1).toInt();
    WheelStep_ = GetField(fields, 2).toInt();
    VowelPrice_ = GetField(fields, 3).toInt();
    const QString category = GetField(fields, 4);
    QStringList lines;
    for (int i = 5; i < FieldCount(fields); ++i)
        lines.append(GetField(fields, i));
    Spun_ = VowelsNoticeShown_ = BoardDone_ = false;
    RoundNumber_->setCaption(QString::number(GetField(fields, 0).toInt()));
    RoundScore_->setCaption(PadNumber(0, 10));
    Pscore_->setCaption(PadNumber(0, 10));
    SpinBut_->setEnabled(true);
    GuessBut_->setEnabled(true);
    action("mnuQuit")->setEnabled(true);
    mnuSysop_->menuAction()->setEnabled(false);
    // The old tiles must go before DisplayPuzzle appends new ones, or the numbers would not start
    // at 1.
    ClearBoard();
    DisplayPuzzle(category, lines.join(QLatin1Char('\t')));
    // Works only now that the button is enabled, as Qt gives no focus to a disabled widget.
    SpinBut_->setFocus();
    GameActive_ = true;
}

// A tile's number is its index in PLetter_, and ApplyGuess finds tiles by that number. So tiles
// have to be loaded in reading order, one for each character, blanks included, and one for each
// line's end.
Panel* znw::loadTile(int column, int row, const QString& caption, bool visible) {
    auto* tile = new Panel(PBack_);
    tile->setCaption(caption);
    tile->setBackColor(TILE_BACK);
    tile->setFontSize(12);
    const int b = PBack_->borderPx();
    place(tile, QRect(b + column * TILE_W_PX, b + row * TILE_H_PX, TILE_W_PX, TILE_H_PX));
    // Places off the board (a line too long, a fifth line) keep their numbers but stay hidden.
    tile->setVisible(visible && column < BOARD_COLUMNS && row < BOARD_ROWS);
    QObject::connect(tile, &Panel::clicked, this, [] { QApplication::beep(); });
    PLetter_.append(tile);
    return tile;
}

// Loads the puzzle's tiles with the rows and each line centred on the board. For the lines "AB CD"
// and "EF", tiles 1 to 5 are the first line with its blank, 6 stands for the line's end, and 7 and
// 8 are E and F. More rows or characters than the board has start at 0 and run off its edge.
void znw::DisplayPuzzle(const QString& category, const QString& lines) {
    PFrame_->setCaption(category + QLatin1Char(':'));
    const QStringList rows = lines.split(QLatin1Char('\t'));
    int row = qMax(0, (BOARD_ROWS - int(rows.size())) / 2);
    for (const QString& line : rows) {
        int column = qMax(0, (BOARD_COLUMNS - int(line.size())) / 2);
        for (QChar c : line) {
            const bool blank = c == QLatin1Char(' ');
            loadTile(column, row, PLetter_[0]->caption(), !blank);
            // REPLY_MARK in a line stands for a letter still hidden, which keeps the "?". Other
            // characters, such as punctuation, are shown at once.
            if (!blank && c != REPLY_MARK) ShowLetter(TileCount(), c);
            ++column;
        }
        loadTile(0, row, QStringLiteral(" "), false); // stands for the TAB between lines
        ++row;
    }
}

void znw::ShowLetter(int tile, QChar character) {
    Panel* panel = PLetter(tile);
    // Tile 0 is the model; writing a letter on it would change what counts as hidden.
    if (!panel || tile == 0) return;
    panel->setCaption({});
    panel->setInnerBevel(Panel::Bevel::Inset);
    panel->setFontSize(15);
    panel->setForeColor(Qt::blue);
    panel->setBackColor(Qt::white);
    panel->setCaption(QString(character));
}

// Before a spin only vowels may be called, because they are bought; after it only consonants. With
// nothing spun, 5 (E) is allowed and 20 (T) is not. Once the board is done no letter can be
// called.
bool znw::CanCall(int index) const {
    if (!GameActive_ || BoardDone_ || index < 1 || index > 26) return false;
    const bool vowel = IsVowel(QString(QChar(char16_t(64 + index))));
    return Spun_ ? !vowel : vowel;
}

// Clicks on the alphabet and typed letters both end up here, so the rules apply alike to both.
void znw::CallLetter(int index) {
    if (!CanCall(index)) {
        QApplication::beep();
        return;
    }
    HideBalloon();
    const QString letter(QChar(char16_t(64 + index)));
    program().LastReply = Link().sreadpkv(QStringLiteral("sau:guess ") + letter);
    QString fields;
    if (!TakeMark(program().LastReply, fields)) {
        // The letter stays enabled and Spun_ keeps its value, so after a refusal the player can
        // call again without another spin.
        warnIfAny(program().LastReply);
        return;
    }
    ApplyGuess(index, fields);
}

// Takes the host's answer to a letter: fields 1 and 2 are the round and game scores, 3 how often
// the letter was found, 4 the letters still hidden, 5 the vowels among them, and 6 the places. It
// ends the turn by clearing Spun_, so the next move is a spin, a vowel or a guess.
void znw::ApplyGuess(int index, const QString& fields) {
    if (Panel* letter = Letter(index); letter && index > 0) {
        letter->setEnabled(false);
        letter->setOuterBevel(Panel::Bevel::Inset);
    }
    const int found = GetField(fields, 3).toInt();
    const int hidden = GetField(fields, 4).toInt();
    const int hiddenVowels = GetField(fields, 5).toInt();
    const QString places = GetField(fields, 6);
    const QChar shown(char16_t(64 + index));
    if (found > 0) {
        // Each place is a tile number in two digits: "0307" shows the letter on tiles 3 and 7. A
        // single character left at the end is ignored.
        for (qsizetype i = 0; i + 1 < places.size(); i += 2)
            ShowLetter(places.mid(i, 2).toInt(), shown);
        PlaySound(found > 1 ? QStringLiteral("MULTI.WAV") : QStringLiteral("DING.WAV"));
    } else {
        PlaySound(QStringLiteral("BUZZ.WAV"));
    }
    RoundScore_->setCaption(PadNumber(GetField(fields, 1).toLongLong(), 10));
    GameScore_->setCaption(PadNumber(GetField(fields, 2).toLongLong(), 10));
    // True when what is hidden is vowels alone, say 3 of 3. The notice comes once in a round, and
    // from then on Spin stays off, because a spin would call for a consonant.
    if (hidden > 0 && !VowelsNoticeShown_ && hiddenVowels == hidden) {
        WarnBox(QStringLiteral("Only vowels remain"));
        VowelsNoticeShown_ = true;
    }
    SpinBut_->setEnabled(hidden > 0 && !VowelsNoticeShown_);
    // With nothing hidden CanCall refuses further letters, but Guess stays enabled so that the
    // answer can still be given.
    BoardDone_ = hidden == 0;
    GuessBut_->setEnabled(true);
    Spun_ = false;
}

// Fills the board from a guess, but only if the guess fits it as a whole: the same length, the
// same characters where the board is open, and letters not yet called where it is hidden. With
// "?AT" on the board, "CAT" fits and shows C on tile 1, while "CAR" changes nothing. It returns
// false when nothing was shown.
bool znw::ShowSolution(const QString& phrase) {
    // The board as one line with single spaces between its lines; NUL stands for a hidden letter.
    QString board;
    QVector<int> hiddenTiles;
    for (int n = 1; n <= TileCount(); ++n) {
        const Panel* tile = PLetter_[n];
        if (tile->caption() == QLatin1String(" ") || tile->isHidden()) {
            board += QLatin1Char(' ');
        } else if (tile->caption() == PLetter_[0]->caption()) {
            board += QChar(0);
            hiddenTiles.append(n);
        } else {
            board += tile->caption();
        }
    }
    // Takes off the blank that stands for the end of the last line. NUL is not white space, so
    // hidden letters at either end are kept.
    board = board.trimmed();
    const QString guess = phrase.toUpper();
    if (guess.size() != board.size() || hiddenTiles.isEmpty()) return false;
    QString letters;
    for (qsizetype i = 0; i < board.size(); ++i) {
        if (board[i] == QChar(0)) {
            const QString c(guess[i]);
            // A letter already called would be showing.
            if (!IsLetter(c) || !Letter_[c[0].unicode() - 64]->isEnabled()) return false;
            letters += c;
        } else if (board[i] != guess[i]) {
            return false;
        }
    }
    // Letters are shown only after the whole guess has passed. Both lists were filled in board
    // order, one entry for each hidden place, so their indexes match.
    for (qsizetype i = 0; i < hiddenTiles.size(); ++i)
        ShowLetter(hiddenTiles[i], letters[i]);
    return true;
}

bool znw::ConfirmQuit() {
    if (!GameActive_) return true;
    // The second button, No, is the default, so a hasty Enter keeps the game.
    return MessageDialog(QStringLiteral("Are you sure you want to quit this game?"),
                         MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2, TITLE) == MB_YES;
}

void znw::letterMoved(int index) {
    // Consonants get no balloon, nor do vowels that can't be bought at the moment.
    if (!CanCall(index) || !IsVowel(QString(QChar(char16_t(64 + index))))) return;
    ShowBalloon(1, Letter(index),
                QStringLiteral("Vowels cost \r ") + QString::number(VowelPrice_) +
                    QStringLiteral(" Points!"));
}

void znw::SpinClick() {
    SpinBut_->setEnabled(false);
    GuessBut_->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    spinning_ = true;
    // Cleared before the request goes out, so that a reply is never wiped by its own spin's start.
    spinReplied_ = spinRefused_ = false;
    SpinTicks_ = 0;
    timer1_->start();
    // Doesn't wait for the reply: cbkEvent stores it, and the timer keeps the wheel turning
    // meanwhile.
    Link().readpk(QStringLiteral("sau:spin"), CBK_);
    Spun_ = true;
}

// Turns the wheel by one frame and flashes a number that is only for show. With 8 values in steps
// of 100 it lies between 100 and 899. The counter stops one past SPIN_TICKS, so a slow reply can't
// make it grow without end.
void znw::timerTick() {
    WheelFrame_ = (WheelFrame_ + 1) % WHEEL_FRAMES;
    wheel_->setPixmap(wheels_[WheelFrame_]);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto shown = qint64(unit(random_) * WheelValues_ * WheelStep_) + WheelStep_;
    Pscore_->setCaption(PadNumber(shown, 10));
    if (SpinTicks_ <= SPIN_TICKS) ++SpinTicks_;
    // Past the eleventh tick the wheel goes on turning until this spin's reply is here.
    if (SpinTicks_ > SPIN_TICKS && spinReplied_) finishSpin();
}

// Ends the spin in one of three ways: refused, a value, or bankrupt. The cursor and the timer are
// put back first, whichever it is. Each setOverrideCursor in SpinClick needs its
// restoreOverrideCursor, because Qt keeps override cursors on a stack.
void znw::finishSpin() {
    SpinTicks_ = 0;
    spinning_ = false;
    QApplication::restoreOverrideCursor();
    timer1_->stop();
    if (spinRefused_) {
        // No value came: the spin did not happen, so the round is as it was before it.
        Pscore_->setCaption(PadNumber(0, 10));
        SpinBut_->setEnabled(true);
        GuessBut_->setEnabled(true);
        SpinBut_->setFocus();
        Spun_ = false;
        return;
    }
    if (SpinValue_ > 0) {
        Pscore_->setCaption(PadNumber(SpinValue_, 10));
        // Both buttons stay disabled and Spun_ stays true: a consonant has to be called next, and
        // ApplyGuess then sets the buttons again.
        return;
    }
    // A reply of zero takes the round's score and ends the turn, so the player may spin again at
    // once.
    Pscore_->setCaption(QStringLiteral("BANKRUPT"));
    RoundScore_->setCaption(PadNumber(0, 10));
    SpinBut_->setEnabled(true);
    SpinBut_->setFocus();
    GuessBut_->setEnabled(true);
    Spun_ = false;
    PlaySound(QStringLiteral("BNKRPT.WAV"));
}

void znw::GuessClick() {
    const QString guess =
        CollapseSpaces(InputDialog(QStringLiteral("Enter your guess:"), TITLE, QString(), 75));
    // Blanks alone collapse to nothing and count as no guess, so the round goes on unchanged.
    if (guess.isEmpty()) {
        if (SpinBut_->isEnabled()) SpinBut_->setFocus();
        return;
    }
    // The score is read back from its caption; the leading zeros do no harm, "0000001500" being
    // 1500. It has to be read before the reply overwrites it.
    const qint64 before = GameScore_->caption().toLongLong();
    program().LastReply = Link().swrtdpkv(QStringLiteral("sau:answer"), -1, guess);
    if (!program().LastReply.isEmpty()) {
        const qint64 after = GetField(program().LastReply, 0).toLongLong();
        GameScore_->setCaption(PadNumber(after, 10));
        // Only a right answer raises the game score (by the bonus for its hidden letters); a
        // wrong one lowers it or leaves it. The board shows a right one while its message is up.
        if (after > before) ShowSolution(guess);
        QString message = GetField(program().LastReply, 1);
        while (message.startsWith(QLatin1Char(' ')))
            message.remove(0, 1);
        WarnBox(message);
    }
    // A guess ends the round, right or wrong, so the next one is asked for once the message is
    // closed.
    StartGame(false);
}

// Handles what the link reports. A packet counts only if it answers a spin that is still running.
// Fewer than four bytes mean that the host refused the spin; otherwise they are its value, low
// byte first.
void znw::cbkEvent(int, const QString& message) {
    const QString command = Link().namdpk();
    if (message == linkEventMessage(LinkEvent::PacketReceived)) {
        if (command != QStringLiteral("sau:spin") || !spinning_) return;
        const QByteArray reply = Link().cbkrsp(4);
        spinRefused_ = reply.size() < 4;
        SpinValue_ = spinRefused_ ? 0 : littleEndian32(reply);
        spinReplied_ = true;
        // A reply that comes early waits in SpinValue_ until timerTick has counted enough ticks; a
        // late one ends the spin at once.
        if (SpinTicks_ > SPIN_TICKS) finishSpin();
        return;
    }
    if (isConnectionLoss(message)) ConnectionLost();
}

void znw::editPuzzles() {
    program().LastReply = Link().sreadpkv(QStringLiteral("sau:beglist"));
    if (program().LastReply.isEmpty()) return;
    QString page;
    if (!TakeMark(program().LastReply, page)) {
        WarnBox(program().LastReply);
        return;
    }
    // PuzList takes its first page from LastReply, so the page goes back there without the mark.
    program().LastReply = page;
    PuzList list(this);
    list.exec();
}

void znw::resetHighScores() {
    if (MessageDialog(QStringLiteral("Okay to reset high scores?"),
                      MB_OKCANCEL | MB_ICONEXCLAMATION | MB_DEFBUTTON2, TITLE) != MB_OK)
        return;
    // An empty reply shows nothing; any text from the host is shown as a message.
    warnIfAny(Link().sreadpkv(QStringLiteral("sau:reset")));
}

// Holds back mouse and key input only. Painting, timers and resizing go through, or the wheel
// would stand still, and widgets of other windows, such as dialogs, are not affected.
bool znw::blockedDuringSpin(QObject* watched, QEvent* event) const {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Wheel:
    case QEvent::ContextMenu: break;
    default: return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    return widget && widget->window() == this;
}

bool znw::eventFilter(QObject* watched, QEvent* event) {
    if (watched == holder_ && event->type() == QEvent::Resize) {
        applyScale();
        // The holder still has to handle its own resize, so the event goes on.
        return false;
    }
    // The window stays enabled while the wheel turns, so that nothing greys; its input waits.
    if (spinning_ && blockedDuringSpin(watched, event)) {
        // Accepting it as well keeps Qt from offering the event to the parent widget. For
        // ShortcutOverride it also means that the key is not used as a shortcut, so Alt+S does
        // nothing during a spin.
        event->accept();
        return true;
    }
    if (event->type() != QEvent::KeyPress || !isActiveWindow() || !isEnabled()) return false;
    // Qt sends a key to the native window object first, which is no QWidget. The cast lets that
    // one pass, so a letter is called once and not twice.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Enter on the keypad carries KeypadModifier, which is masked out so that it works like
    // Return.
    if (enter && !(key->modifiers() & ~Qt::KeypadModifier)) {
        // Buttons of a main window take only Space; Enter presses the focused one as well.
        if (auto* button = qobject_cast<QPushButton*>(widget); button && button->isEnabled()) {
            button->click();
            return true;
        }
    }
    // Keys with Ctrl, Alt or Meta are left to the menus and button shortcuts; Shift is allowed,
    // since the letter is made a capital anyway.
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    const QString typed = key->text().toUpper();
    if (!IsLetter(typed)) return false;
    CallLetter(typed[0].unicode() - 64);
    return true;
}

void znw::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Centred the first time only, so a window hidden and shown again stays where the user has
    // moved it.
    if (shownOnce_) return;
    shownOnce_ = true;
    // Now that the window has its size; the screen is the one it shows on.
    CenterForm(this);
}

// Closing the window ends the whole program. The question about a running game belongs to the Exit
// entry, which asks and resets before it calls close().
void znw::closeEvent(QCloseEvent* event) {
    event->accept();
    QuitProgram(0);
}
