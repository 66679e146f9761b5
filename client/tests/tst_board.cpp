// The main window from replies alone: tile places, shown letters, sounds, scores, the vowel
// notice and which buttons and letters are live in each state.
#include "Panel.h"
#include "fields.h"
#include "sounds.h"
#include "support.h"
#include "znw.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Drives a znw window with hand-written replies and checks what the player would see, with no host
// taking part. state() builds the reply that opens a round and ApplyState lays out its tiles;
// ApplyGuess then applies the reply to one called letter. H is the character that stands for a
// letter still hidden, and hidden() puts it into the test phrases. Tiles are numbered from 1 by
// their place in the reply, line ends included, and the tests rest on that numbering.
// resetProgram() before each test drops the link and silences the sounds.
const QChar H(0x01);

// A state reply without its mark: round 1, 24 values, step 50, vowels at 250.
QString state(const QStringList& lines, const QString& category = "PHRASE") {
    // The phrase lines follow the category, parted by TABs. Such a TAB takes up a tile number of
    // its own, so the second line's first tile is the first line's length plus 2.
    return "1\t24\t50\t250\t" + category + "\t" + lines.join('\t');
}

// The result is as long as the line, so tile numbers can be counted in the readable text: "IT'S"
// becomes H, H, apostrophe, H.
QString hidden(const QString& line) {
    QString out;
    for (QChar c : line)
        out += c.isLetter() ? H : c;
    return out;
}

// The tile's column and row on the board.
QPoint place(znw& w, int tile) {
    // The border is taken off before dividing by the tile size. Whole-number division rounds down,
    // so a tile set a few pixels into its cell still gives that cell's column and row.
    const Panel* t = w.PLetter(tile);
    const int b = w.PBack()->borderPx();
    return {(t->x() - b) / TILE_W_PX, (t->y() - b) / TILE_H_PX};
}

} // namespace

// Qt Test runs the private slots as tests. init and cleanup wrap each test and each data row, and
// a slot ending in _data supplies the rows for the test it is named after.
class Board : public QObject {
    Q_OBJECT
  private slots:
    void init() { resetProgram(); }
    // A box left open is charged to the test that opened it, not to a later one.
    void cleanup() { QVERIFY(!QApplication::activeModalWidget()); }

    void idleWindow();
    void tilePlaces_data();
    void tilePlaces();
    void tileNumbersAreReplyPlaces();
    void guessReplyShowsLettersAndPlaysItsSound_data();
    void guessReplyShowsLettersAndPlaysItsSound();
    void onlyVowelsNoticeComesOncePerRound();
    void boardDoneLeavesOnlyTheGuess();
    void canCallFollowsTheState();
    void newGameAsksFirstAndNoKeepsTheGame();
};

void Board::idleWindow() {
    znw w;
    QCOMPARE(w.PBack()->caption(), QString("? ? ?  Zinnow!  ? ? ?"));
    QCOMPARE(w.RoundNumber()->caption(), QString("0"));
    QCOMPARE(w.GameScore()->caption(), QString("0000000000"));
    QVERIFY(!w.SpinBut()->isEnabled());
    QVERIFY(!w.GuessBut()->isEnabled());
    QVERIFY(!w.action("mnuQuit")->isEnabled());
    // The sysop menu is live only between games; tileNumbersAreReplyPlaces checks that it is
    // greyed once a round has begun.
    QVERIFY(w.sysopMenu()->menuAction()->isEnabled());
    QCOMPARE(w.action("mnuContents")->shortcut(), QKeySequence(Qt::Key_F1));
    // Letters are numbered from A = 1, so this pair checks a vowel in red and a consonant in blue.
    QCOMPARE(w.Letter(1)->foreColor(), QColor(Qt::red));
    QCOMPARE(w.Letter(2)->foreColor(), QColor(Qt::blue));
    QCOMPARE(w.PBack()->width(), 2 * w.PBack()->borderPx() + 18 * TILE_W_PX);
}

// Each line is centred by itself with (18 - length) / 2 empty columns before it, rounded down:
// GOOD gets 14 / 2 = 7 and ends in column 10, HELLO gets 13 / 2 = 6. One or two lines start on row
// 1, three or four on row 0.
void Board::tilePlaces_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QPoint>("first"); // column and row of tile 1
    QTest::addColumn<QPoint>("lastOfLine1");
    QTest::newRow("18 characters fill the row")
        << QStringList{hidden("ABCDEFGHIJKLMNOPQR")} << QPoint(0, 1) << QPoint(17, 1);
    QTest::newRow("5 characters after 6 empty columns")
        << QStringList{hidden("HELLO")} << QPoint(6, 1) << QPoint(10, 1);
    QTest::newRow("two lines start on the second row")
        << QStringList{hidden("GOOD"), hidden("MORNING")} << QPoint(7, 1) << QPoint(10, 1);
    QTest::newRow("three lines start on the first row")
        << QStringList{hidden("A"), hidden("BB"), hidden("CCC")} << QPoint(8, 0) << QPoint(8, 0);
    QTest::newRow("four lines") << QStringList{"X", "Y", "Z", "W"} << QPoint(8, 0) << QPoint(8, 0);
}

void Board::tilePlaces() {
    QFETCH(QStringList, lines);
    QFETCH(QPoint, first);
    QFETCH(QPoint, lastOfLine1);
    znw w;
    w.ApplyState(state(lines));
    QCOMPARE(place(w, 1), first);
    // Tiles count from 1, so the length of the first line is also the number of its last tile.
    QCOMPARE(place(w, int(lines[0].size())), lastOfLine1);
    int tiles = 0;
    // Each line counts one place more than its characters, the last line too: GOOD and MORNING
    // make 5 + 8 = 13.
    for (const QString& l : lines)
        tiles += int(l.size()) + 1;
    QCOMPARE(w.TileCount(), tiles);
}

// The places run I 1, T 2, apostrophe 3, S 4, TAB 5, A 6, blank 7, D 8. TAB and blank keep their
// numbers though their tiles are hidden, so the places named in a guess reply need no conversion.
void Board::tileNumbersAreReplyPlaces() {
    znw w;
    // "IT'S" / "A DOG": hidden letters, an apostrophe and a blank shown as they are.
    w.ApplyState(state({hidden("IT'S"), hidden("A DOG")}, "THING"));
    QCOMPARE(w.PFrame()->caption(), QString("THING:"));
    QCOMPARE(w.PBack()->caption(), QString());
    QCOMPARE(w.PLetter(1)->caption(), QString("?"));
    QCOMPARE(w.PLetter(3)->caption(), QString("'"));
    // isVisibleTo asks whether the tile itself is hidden, so the check works without the window
    // being on the screen.
    QVERIFY(!w.PLetter(5)->isVisible() && !w.PLetter(5)->isVisibleTo(w.PBack())); // the TAB
    QVERIFY(!w.PLetter(7)->isVisibleTo(w.PBack()));                               // the blank
    QVERIFY(w.PLetter(8)->isVisibleTo(w.PBack()));
    QCOMPARE(place(w, 6), QPoint(6, 2)); // "A DOG" is 5 wide: 6 empty columns, second row
    QVERIFY(w.SpinBut()->isEnabled() && w.GuessBut()->isEnabled());
    QVERIFY(w.action("mnuQuit")->isEnabled());
    QVERIFY(!w.sysopMenu()->menuAction()->isEnabled());
    QVERIFY(w.GameActive());
}

// Counted from 0, fields 1 and 2 are the round and game scores, field 3 says how many places were
// found and picks the sound, and the last field lists those places in two digits each: "0103"
// means tiles 1 and 3.
void Board::guessReplyShowsLettersAndPlaysItsSound_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("sound");
    QTest::addColumn<QList<int>>("shown");
    QTest::newRow("two places") << "1000\t1000\t1500\t2\t5\t2\t0103"
                                << "MULTI.WAV" << QList<int>{1, 3};
    QTest::newRow("one place") << "500\t500\t500\t1\t6\t2\t04"
                               << "DING.WAV" << QList<int>{4};
    QTest::newRow("none") << "-50\t-50\t-50\t0\t7\t2\t"
                          << "BUZZ.WAV" << QList<int>{};
}

void Board::guessReplyShowsLettersAndPlaysItsSound() {
    QFETCH(QString, reply);
    QFETCH(QString, sound);
    QFETCH(QList<int>, shown);
    znw w;
    w.ApplyState(state({hidden("TOTAL"), hidden("WIN")}));
    // The spy starts after ApplyState, so it counts the guess's sound alone. The signal comes
    // although resetProgram() has silenced the sounds.
    QSignalSpy played(&Sounds::instance(), &Sounds::played);
    w.ApplyGuess(20, reply); // T
    QCOMPARE(played.size(), 1);
    QCOMPARE(played[0][0].toString(), sound);
    // The five tiles of the first line are all checked, so a letter shown at a place the reply did
    // not name fails too.
    for (int tile = 1; tile <= 5; ++tile)
        QCOMPARE(w.PLetter(tile)->caption(), shown.contains(tile) ? QString("T") : QString("?"));
    QCOMPARE(w.RoundScore()->caption(), PadNumber(GetField(reply, 1).toLongLong(), 10));
    QCOMPARE(w.GameScore()->caption(), PadNumber(GetField(reply, 2).toLongLong(), 10));
    QVERIFY(!w.Letter(20)->isEnabled());
    QCOMPARE(w.Letter(20)->outerBevel(), Panel::Bevel::Inset);
    QVERIFY(w.SpinBut()->isEnabled());
    QVERIFY(!w.Spun());
}

// After S, two letters of SEA are hidden and both are vowels, which is the pair of 2s in the
// reply. The second reply has an equal pair again, 1 and 1, yet must not bring the notice back.
void Board::onlyVowelsNoticeComesOncePerRound() {
    znw w;
    w.ApplyState(state({hidden("SEA")}));
    QStringList seen =
        answeringDialogs([&] { w.ApplyGuess(19, "100\t100\t100\t1\t2\t2\t01"); }, pressDefault);
    QCOMPARE(seen, QStringList{"Only vowels remain"});
    // With no consonant left there is nothing to spin for; vowels are called without a spin.
    QVERIFY(!w.SpinBut()->isEnabled());
    QVERIFY(w.GuessBut()->isEnabled());
    QVERIFY(w.CanCall(5) && !w.CanCall(2)); // vowels only, before a spin
    seen = answeringDialogs([&] { w.ApplyGuess(5, "0\t-150\t-150\t1\t1\t1\t02"); }, pressDefault);
    QVERIFY(seen.isEmpty());
    QVERIFY(!w.SpinBut()->isEnabled());
}

// The window goes by the counts in the reply and not by its own tiles: the two zeros end all
// calling, though only tile 2 has been shown.
void Board::boardDoneLeavesOnlyTheGuess() {
    znw w;
    w.ApplyState(state({hidden("OX")}));
    w.ApplyGuess(24, "300\t300\t300\t1\t0\t0\t02");
    QVERIFY(!w.SpinBut()->isEnabled());
    QVERIFY(w.GuessBut()->isEnabled());
    for (int i = 1; i <= 26; ++i)
        QVERIFY(!w.CanCall(i));
}

void Board::canCallFollowsTheState() {
    znw w;
    QVERIFY(!w.CanCall(5)); // no game
    w.ApplyState(state({hidden("WORD")}));
    QVERIFY(w.CanCall(5));   // E before a spin
    QVERIFY(!w.CanCall(20)); // T before a spin
    // Numbers on either side of 1 to 26 are refused, not used as an index.
    QVERIFY(!w.CanCall(0) && !w.CanCall(27));
    // A letter that may not be called sends nothing and changes nothing.
    QSignalSpy played(&Sounds::instance(), &Sounds::played);
    w.CallLetter(20);
    QCOMPARE(played.size(), 0);
    QVERIFY(w.Letter(20)->isEnabled());
}

// The question comes before anything is given up, so No must leave the board, its category and the
// running game as they were.
void Board::newGameAsksFirstAndNoKeepsTheGame() {
    znw w;
    w.ApplyState(state({hidden("KEEP ME")}));
    const QStringList seen = answeringDialogs([&] { w.action("mnuNewGame")->trigger(); },
                                              [](QWidget* box) { pressButton(box, "&No"); });
    QCOMPARE(seen, QStringList{"Are you sure you want to quit this game?"});
    QVERIFY(w.GameActive());
    // KEEP ME has 7 characters and one closing place.
    QCOMPARE(w.TileCount(), 8);
    QCOMPARE(w.PFrame()->caption(), QString("PHRASE:"));
}

QTEST_MAIN(Board)
#include "tst_board.moc"
