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
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <chrono>

namespace {

const QString IDLE_CAPTION = QStringLiteral("? ? ?  Zinnow!  ? ? ?");
const QColor TILE_BACK(224, 232, 224);
const QColor BOARD_BACK(0, 96, 64);
constexpr int BUTTON_W_UNITS = 1215;
constexpr int BUTTON_H_UNITS = 420;
constexpr int FRAME_FONT_PT = 10;

void warnIfAny(const QString& text) {
    if (!text.isEmpty()) WarnBox(text);
}

qint32 littleEndian32(const QByteArray& bytes) {
    quint32 v = 0;
    for (int i = 0; i < 4; ++i)
        v |= quint32(quint8(bytes[i])) << (8 * i);
    return qint32(v);
}

} // namespace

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
    qApp->removeEventFilter(this);
}

Panel* znw::makePanel(QWidget* parent, const QString& caption, int leftUnits, int topUnits,
                      int widthUnits, int heightUnits) {
    auto* panel = new Panel(parent);
    panel->setCaption(caption);
    panel->setGeometry(UnitsToPxX(leftUnits), UnitsToPxY(topUnits), UnitsToPxX(widthUnits),
                       UnitsToPxY(heightUnits));
    return panel;
}

void znw::load() {
    auto* area = new QWidget(this);
    setCentralWidget(area);
    buildMenus();
    RoundLabel_ = makePanel(area, QStringLiteral("Round:"), 120, 200, 660, 330);
    RoundNumber_ = makePanel(area, {}, 800, 250, 420, 270);
    RScoreLabel_ = makePanel(area, QStringLiteral("Round Score:"), 2316, 204, 1120, 330);
    RoundScore_ = makePanel(area, {}, 3456, 250, 1620, 270);
    GScoreLabel_ = makePanel(area, QStringLiteral("Game Score:"), 5544, 204, 1040, 330);
    GameScore_ = makePanel(area, {}, 6600, 250, 1620, 270);
    QFont small = font();
    small.setPointSize(8);
    for (Panel* label : {RoundLabel_, RScoreLabel_, GScoreLabel_}) {
        label->setFont(small);
        label->setOuterBevel(Panel::Bevel::None);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    for (Panel* number : {RoundNumber_, RoundScore_, GameScore_}) {
        number->setOuterBevel(Panel::Bevel::Inset);
        number->setBackColor(Qt::white);
    }
    layOutBoard(area);
    layOutAlphabet(area);
    layOutWheel(area);
    CenterForm(this);
    ResetGame();
}

void znw::buildMenus() {
    mnuFile_ = menuBar()->addMenu(tr("&File"));
    mnuView_ = menuBar()->addMenu(tr("&View"));
    mnuSysop_ = menuBar()->addMenu(tr("&Sysop"));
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
        if (item.run) QObject::connect(action, &QAction::triggered, this, item.run);
    }
    action("mnuContents")->setShortcut(QKeySequence(Qt::Key_F1));
}

QAction* znw::action(const char* name) const {
    return findChild<QAction*>(QLatin1String(name));
}

void znw::setSysopMenuVisible(bool visible) {
    mnuSysop_->menuAction()->setVisible(visible);
}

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
    PBack_->resize(2 * b + BOARD_COLUMNS * TILE_W_PX, 2 * b + BOARD_ROWS * TILE_H_PX);
    const int bf = PFrame_->borderPx();
    const int captionRoom = UnitsToPxY(FRAME_FONT_PT * 20);
    PFrame_->setCaptionRoom(captionRoom);
    PFrame_->resize(PBack_->width() + 2 * bf, PBack_->height() + 2 * bf + captionRoom);
    PBack_->move(bf, bf + captionRoom);
    const int windowWidth = PFrame_->width() + UnitsToPxX(200);
    PFrame_->move((windowWidth - PFrame_->width()) / 2, UnitsToPxY(650));
    area->setFixedWidth(windowWidth);

    auto* tile = new Panel(PBack_);
    tile->setCaption(QStringLiteral("?"));
    tile->resize(TILE_W_PX, TILE_H_PX);
    tile->hide();
    PLetter_ = {tile};
}

void znw::layOutAlphabet(QWidget* area) {
    LFrame_ = new Panel(area);
    LFrame_->setObjectName(QStringLiteral("LFrame"));
    LFrame_->setGeometry(PFrame_->x(), PFrame_->geometry().bottom() + 1 + UnitsToPxY(100),
                         PFrame_->width(), 2 * LETTER_H_PX);
    auto* templ = new Panel(LFrame_);
    templ->resize(LETTER_W_PX, LETTER_H_PX);
    templ->setForeColor(Qt::blue);
    templ->hide();
    Letter_ = {templ};
    const int rowLeft = (LFrame_->width() - 26 * LETTER_W_PX) / 2;
    const int rowTop = (LFrame_->height() - LETTER_H_PX) / 2;
    for (int i = 1; i <= 26; ++i) {
        auto* letter = new Panel(LFrame_);
        const QString caption(QChar(char16_t(64 + i)));
        letter->setObjectName(QStringLiteral("Letter") + caption);
        letter->setCaption(caption);
        letter->setFontSize(9);
        letter->setForeColor(IsVowel(caption) ? QColor(Qt::red) : templ->foreColor());
        letter->setGeometry(rowLeft + (i - 1) * LETTER_W_PX, rowTop, LETTER_W_PX, LETTER_H_PX);
        letter->raise();
        letter->show();
        QObject::connect(letter, &Panel::clicked, this, [this, i] { CallLetter(i); });
        QObject::connect(letter, &Panel::mouseMoved, this, [this, i] { letterMoved(i); });
        Letter_.append(letter);
    }
}

void znw::layOutWheel(QWidget* area) {
    const int width = area->minimumWidth();
    wheel_ = new QLabel(area);
    wheel_->setObjectName(QStringLiteral("wheel"));
    for (int i = 0; i < WHEEL_FRAMES; ++i)
        wheels_.append(WheelPicture(i));
    wheel_->setPixmap(wheels_[0]);
    const int top = LFrame_->geometry().bottom() + 1 + UnitsToPxY(100);
    wheel_->setGeometry((width - WHEEL_SIZE_PX) / 2, top, WHEEL_SIZE_PX, WHEEL_SIZE_PX);
    GuessBut_ = new QPushButton(tr("&Guess"), area);
    SpinBut_ = new QPushButton(tr("&Spin"), area);
    GuessBut_->setObjectName(QStringLiteral("GuessBut"));
    SpinBut_->setObjectName(QStringLiteral("SpinBut"));
    const int bw = UnitsToPxX(BUTTON_W_UNITS), bh = UnitsToPxY(BUTTON_H_UNITS);
    GuessBut_->setGeometry((width / 2 - bw) / 2, top, bw, bh);
    SpinBut_->setGeometry(width / 2 + (width / 2 - bw) / 2, top, bw, bh);
    Pscore_ = new Panel(area);
    Pscore_->setObjectName(QStringLiteral("Pscore"));
    Pscore_->setOuterBevel(Panel::Bevel::Inset);
    Pscore_->setBackColor(Qt::white);
    const int pw = UnitsToPxX(1650), ph = UnitsToPxY(330);
    Pscore_->setGeometry(width / 2 + (width / 2 - pw) / 2, top + bh + UnitsToPxY(50), pw, ph);
    QObject::connect(SpinBut_, &QPushButton::clicked, this, &znw::SpinClick);
    QObject::connect(GuessBut_, &QPushButton::clicked, this, &znw::GuessClick);
    area->setFixedHeight(top + WHEEL_SIZE_PX + UnitsToPxY(100));
}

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
    mnuSysop_->menuAction()->setEnabled(true);
}

void znw::ClearBoard() {
    while (PLetter_.size() > 1)
        delete PLetter_.takeLast();
    for (int i = 1; i <= 26; ++i) {
        Letter_[i]->setEnabled(true);
        Letter_[i]->setOuterBevel(Panel::Bevel::Raised);
    }
}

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
    ClearBoard();
    DisplayPuzzle(category, lines.join(QLatin1Char('\t')));
    SpinBut_->setFocus();
    GameActive_ = true;
}

Panel* znw::loadTile(int column, int row, const QString& caption, bool visible) {
    const Panel* templ = PLetter_[0];
    auto* tile = new Panel(PBack_);
    tile->setCaption(caption);
    tile->setBackColor(TILE_BACK);
    tile->setFontSize(12);
    const int b = PBack_->borderPx();
    tile->setGeometry(b + column * TILE_W_PX, b + row * TILE_H_PX, templ->width(), templ->height());
    // Places off the board (a line too long, a fifth line) keep their numbers but stay hidden.
    tile->setVisible(visible && column < BOARD_COLUMNS && row < BOARD_ROWS);
    QObject::connect(tile, &Panel::clicked, this, [] { QApplication::beep(); });
    PLetter_.append(tile);
    return tile;
}

void znw::DisplayPuzzle(const QString& category, const QString& lines) {
    PFrame_->setCaption(category + QLatin1Char(':'));
    const QStringList rows = lines.split(QLatin1Char('\t'));
    int row = qMax(0, (BOARD_ROWS - int(rows.size())) / 2);
    for (const QString& line : rows) {
        int column = qMax(0, (BOARD_COLUMNS - int(line.size())) / 2);
        for (QChar c : line) {
            const bool blank = c == QLatin1Char(' ');
            loadTile(column, row, PLetter_[0]->caption(), !blank);
            if (!blank && c != REPLY_MARK) ShowLetter(TileCount(), c);
            ++column;
        }
        loadTile(0, row, QStringLiteral(" "), false); // stands for the TAB between lines
        ++row;
    }
}

void znw::ShowLetter(int tile, QChar character) {
    Panel* panel = PLetter(tile);
    if (!panel || tile == 0) return;
    panel->setCaption({});
    panel->setInnerBevel(Panel::Bevel::Inset);
    panel->setFontSize(15);
    panel->setForeColor(Qt::blue);
    panel->setBackColor(Qt::white);
    panel->setCaption(QString(character));
}

bool znw::CanCall(int index) const {
    if (!GameActive_ || BoardDone_ || index < 1 || index > 26) return false;
    const bool vowel = IsVowel(QString(QChar(char16_t(64 + index))));
    return Spun_ ? !vowel : vowel;
}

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
        warnIfAny(program().LastReply);
        return;
    }
    ApplyGuess(index, fields);
}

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
        for (qsizetype i = 0; i + 1 < places.size(); i += 2)
            ShowLetter(places.mid(i, 2).toInt(), shown);
        PlaySound(found > 1 ? QStringLiteral("MULTI.WAV") : QStringLiteral("DING.WAV"));
    } else {
        PlaySound(QStringLiteral("BUZZ.WAV"));
    }
    RoundScore_->setCaption(PadNumber(GetField(fields, 1).toLongLong(), 10));
    GameScore_->setCaption(PadNumber(GetField(fields, 2).toLongLong(), 10));
    if (hidden > 0 && !VowelsNoticeShown_ && hiddenVowels == hidden) {
        WarnBox(QStringLiteral("Only vowels remain"));
        VowelsNoticeShown_ = true;
    }
    SpinBut_->setEnabled(hidden > 0 && !VowelsNoticeShown_);
    BoardDone_ = hidden == 0;
    GuessBut_->setEnabled(true);
    Spun_ = false;
}

bool znw::ConfirmQuit() {
    if (!GameActive_) return true;
    return MessageDialog(QStringLiteral("Are you sure you want to quit this game?"),
                         MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2, TITLE) == MB_YES;
}

void znw::letterMoved(int index) {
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
    spinReplied_ = spinRefused_ = false;
    SpinTicks_ = 0;
    timer1_->start();
    setEnabled(false);
    Link().readpk(QStringLiteral("sau:spin"), CBK_);
    Spun_ = true;
}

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

void znw::finishSpin() {
    SpinTicks_ = 0;
    spinning_ = false;
    setEnabled(true);
    // Disabling may have taken the activation away; the next consonant is typed here.
    activateWindow();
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
        return;
    }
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
    if (guess.isEmpty()) {
        if (SpinBut_->isEnabled()) SpinBut_->setFocus();
        return;
    }
    program().LastReply = Link().swrtdpkv(QStringLiteral("sau:answer"), -1, guess);
    if (!program().LastReply.isEmpty()) {
        WarnBox(GetField(program().LastReply, 1));
        GameScore_->setCaption(PadNumber(GetField(program().LastReply, 0).toLongLong(), 10));
    }
    StartGame(false);
}

void znw::cbkEvent(int, const QString& message) {
    const QString command = Link().namdpk();
    if (message == linkEventMessage(LinkEvent::PacketReceived)) {
        if (command != QStringLiteral("sau:spin") || !spinning_) return;
        const QByteArray reply = Link().cbkrsp(4);
        spinRefused_ = reply.size() < 4;
        SpinValue_ = spinRefused_ ? 0 : littleEndian32(reply);
        spinReplied_ = true;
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
    program().LastReply = page;
    PuzList list(this);
    list.exec();
}

void znw::resetHighScores() {
    if (MessageDialog(QStringLiteral("Okay to reset high scores?"),
                      MB_OKCANCEL | MB_ICONEXCLAMATION | MB_DEFBUTTON2, TITLE) != MB_OK)
        return;
    warnIfAny(Link().sreadpkv(QStringLiteral("sau:reset")));
}

bool znw::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !isActiveWindow() || !isEnabled()) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    const QString typed = key->text().toUpper();
    if (!IsLetter(typed)) return false;
    CallLetter(typed[0].unicode() - 64);
    return true;
}

void znw::closeEvent(QCloseEvent* event) {
    event->accept();
    QuitProgram(0);
}
