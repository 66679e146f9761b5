// The client against a real bbshost on loopback with the real module: start-up and rights,
// whole games by clicking, bankrupt, the vowel notice, connection loss, the high scores and the
// sysop's puzzle list.
#include "EditPuz.h"
#include "IBox.h"
#include "Panel.h"
#include "PuzList.h"
#include "fields.h"
#include "forms.h"
#include "frmMBox.h"
#include "hostclient/hostlink.h"
#include "hostfixture.h"
#include "hscfrm.h"
#include "program.h"
#include "sounds.h"
#include "support.h"
#include "znw.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>
#include <algorithm>
#include <memory>

namespace {

// Plays the real client window against a host process started afresh for each test. HostFixture is
// given options, users and puzzles and is then started; startClient() signs in through StartUp and
// keeps the window. The tests click and type as a player would, while answeringDialogs() answers
// the boxes that a step opens. Wheel results and the choice of puzzle are left to the host, so the
// tests look the phrase up by its category and spin again after a bankrupt.
const QList<ScratchPuzzle> PUZZLES = {
    {"BOA CONSTRICTOR", "ANIMAL"}, {"TOTAL WIN", "SPORT"},       {"OPEN SEA", "PLACE"},
    {"OX CART", "FARM"},           {"GOOD MORNING", "GREETING"}, {"HELLO WORLD", "PHRASE"},
};

// The test runner has to set ZINNOW_BINARY_DIR; StartUp gets this path as the program's own.
QString programPath() {
    return qEnvironmentVariable("ZINNOW_BINARY_DIR") + "/bin/travk401";
}

// Finds the answer from the category on the frame, less its colon. That works because every entry
// in PUZZLES has a category of its own; a new entry must keep to this. The result is empty when no
// category matches.
QString phraseOf(const znw& w) {
    const QString category = w.PFrame()->caption().chopped(1);
    for (const ScratchPuzzle& p : PUZZLES)
        if (p.category == category) return p.phrase;
    return {};
}

// The tiles' captions in order, "?" for a hidden letter and " " for a blank or a line end.
QString boardOf(const znw& w) {
    // A hidden tile is a blank or a line end, while a letter not yet found is a visible tile with
    // "?". Both kinds add one character, so character i of the result is tile i + 1.
    QString board;
    for (int n = 1; n <= w.TileCount(); ++n)
        board += w.PLetter(n)->isHidden() ? QString(" ") : w.PLetter(n)->caption();
    return board;
}

// Y counts as a consonant here. Only capitals are recognised, which suits the phrases in PUZZLES.
bool isVowel(QChar c) {
    return QString("AEIOU").contains(c);
}

// Returns once the wheel has stopped, which needs the host's reply. If the wait fails, the macro
// leaves this helper only; the calling test goes on with its next line.
void spin(znw& w) {
    QTest::mouseClick(w.SpinBut(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.spinning(), 20000);
}

// Answers every box with its default button and the input box with guess.
std::function<void(QWidget*)> answerWith(const QString* guess) {
    // Keeps the pointer and not the text, so a test can change the guess between rounds. The
    // string must outlive every dialog that is answered with it.
    return [guess](QWidget* box) {
        if (qobject_cast<IBox*>(box))
            pressButton(box, *guess);
        else
            pressDefault(box);
    };
}

} // namespace

// Each test gets its own host and sets it up before starting it: options, puzzles and users come
// first, then servePlayer() or start(), then the client.
class HostPlay : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void rightsCheck_data();
    void rightsCheck();
    void sysopMenuOnlyForTheSysop();
    void wholeGameByClicking();
    void bankruptSpin();
    void spinWaitsForALateReply();
    void keysCallVowelsBeforeSpinningOnly();
    void enterOnSpinSpins_data();
    void enterOnSpinSpins();
    void solvedBoardShowsWhileTheMessageIsUp();
    void failuresSayWhyInABox_data();
    void failuresSayWhyInABox();
    void connectionLoss_data();
    void connectionLoss();
    void puzzleListPagesSearchesAndEdits();
    void puzzleListEndReachesTheLastEntry();

  private:
    znw* startClient(const QString& user, QStringList* seen = nullptr);
    bool servePlayer(); // the host started with the ordinary player PLAYER
    // Made anew in init(), so no puzzles, scores or users carry over from one test to the next.
    std::unique_ptr<HostFixture> host_;
    // Null when start-up was refused. The tests own the window: cleanup() deletes it, and a test
    // that starts a second client deletes the first one itself.
    znw* window_ = nullptr;
};

void HostPlay::initTestCase() {
    // A failure here keeps Qt Test from running any of the tests, so one clear reason is reported
    // instead of a failure for each.
    if (const QString why = HostFixture::missing(); !why.isEmpty()) QFAIL(qPrintable(why));
}

void HostPlay::init() {
    // This also deletes the link left by the previous test, before a new host is made.
    resetProgram();
    host_ = std::make_unique<HostFixture>();
}

void HostPlay::cleanup() {
    // The window goes before the host, so no window is left to react when the host goes away.
    delete window_;
    window_ = nullptr;
    host_.reset();
    QVERIFY(!QApplication::activeModalWidget());
}

// Writes the user's profile, then starts the client. The password is "secret-" and the name, which
// must match what the test gave to addUser. StartUp runs inside answeringDialogs because a refusal
// opens a modal box that would otherwise wait for ever.
znw* HostPlay::startClient(const QString& user, QStringList* seen) {
    host_->useProfile(user, "secret-" + user);
    const QStringList shown =
        answeringDialogs([&] { window_ = StartUp(programPath()); }, pressDefault);
    if (seen) *seen = shown;
    return window_;
}

// The user is entered before the host starts. On false the host's error() tells why, which is what
// the callers print.
bool HostPlay::servePlayer() {
    return host_->addUser("PLAYER", "secret-PLAYER", false) && host_->start();
}

// Each row makes the host ask for a key that ordinary users lack. In one the game itself may not
// be played, in the other the host refuses the client's packets; the player must read the same
// sentence both times.
void HostPlay::rightsCheck_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("key");
    QTest::newRow("no play key") << "PLAY_KEY"
                                 << "PLAYZ";
    QTest::newRow("no client key: every packet refused") << "CLIENT_KEY"
                                                         << "CLIENTZ";
}

void HostPlay::rightsCheck() {
    QFETCH(QString, option);
    QFETCH(QString, key);
    host_->setOption(option, key);
    QVERIFY2(host_->addUser("PLAIN", "secret-PLAIN", false), qPrintable(host_->error()));
    // KEYED differs from PLAIN only in holding the key, so the key alone decides the outcome.
    QVERIFY2(host_->addUser("KEYED", "secret-KEYED", false, {key}), qPrintable(host_->error()));
    QVERIFY2(host_->start(), qPrintable(host_->error()));
    QStringList seen;
    // No window comes back, and the program has asked to end with code 1.
    QVERIFY(!startClient("PLAIN", &seen));
    QCOMPARE(seen, QStringList{"Sorry, you don't have access to this service"});
    QCOMPARE(endedWith(), 1);

    // Clears the recorded end and drops the first user's link before another user signs in to the
    // same host.
    resetProgram();
    QVERIFY(startClient("KEYED", &seen));
    QVERIFY(seen.isEmpty());
    QCOMPARE(window_->windowTitle(), QString("Zinnow!  V4.01"));
}

void HostPlay::sysopMenuOnlyForTheSysop() {
    QVERIFY(host_->addUser("BOSS", "secret-BOSS", true));
    QVERIFY2(servePlayer(), qPrintable(host_->error()));
    QVERIFY(startClient("BOSS"));
    QVERIFY(window_->sysopMenu()->menuAction()->isVisible());
    // The next startClient overwrites window_ without deleting what it points to.
    delete window_;
    window_ = nullptr;
    resetProgram();
    QVERIFY(startClient("PLAYER"));
    QVERIFY(!window_->sysopMenu()->menuAction()->isVisible());
    QVERIFY(window_->isVisible());
}

// Plays three full rounds. In each one the phrase is looked up, every consonant in it is called
// after a spin of its own, and then the phrase is entered as the guess. The vowels are left
// hidden, so the vowel notice has to turn up on the way.
void HostPlay::wholeGameByClicking() {
    host_->setPuzzles(PUZZLES);
    QVERIFY2(servePlayer(), qPrintable(host_->error()));
    znw* w = startClient("PLAYER");
    QVERIFY(w);
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QString guess;
    int rounds = 0;
    const QStringList seen = answeringDialogs(
        [&] {
            w->action("mnuNewGame")->trigger();
            // A right guess opens the next round or ends the game before the click returns, so
            // this condition already sees the new state.
            while (w->GameActive()) {
                ++rounds;
                QCOMPARE(w->RoundNumber()->caption(), QString::number(rounds));
                const QString phrase = phraseOf(*w);
                // A failed check leaves only the lambda; the checks after answeringDialogs still
                // run.
                QVERIFY2(!phrase.isEmpty(), qPrintable(w->PFrame()->caption()));
                QString called;
                for (QChar c : phrase) {
                    // A letter found once is shown everywhere it occurs and its button is greyed,
                    // so each consonant is called a single time.
                    if (!c.isLetter() || isVowel(c) || called.contains(c)) continue;
                    called += c;
                    // Spinning is switched off when only vowels remain, and then the guess is the
                    // next step.
                    if (!w->SpinBut()->isEnabled()) break;
                    // A bankrupt spin gives no value to call a letter for but leaves the turn
                    // open, so the wheel is turned again until it shows a value.
                    do
                        spin(*w);
                    while (w->Pscore()->caption() == "BANKRUPT");
                    // After a spin that shows a value, a letter has to be called before anything
                    // else.
                    QVERIFY(!w->SpinBut()->isEnabled() && !w->GuessBut()->isEnabled());
                    // Letter buttons count from A = 1 and the code of 'A' is 65: 'B' is 66 - 64 =
                    // 2.
                    QTest::mouseClick(w->Letter(c.unicode() - 64), Qt::LeftButton);
                    // Position i of the phrase is tile i + 1, as a blank or a line end takes up
                    // one number just as a letter does.
                    for (int i = 0; i < phrase.size(); ++i)
                        if (phrase[i] == c) QCOMPARE(w->PLetter(i + 1)->caption(), QString(c));
                    QVERIFY(!w->Letter(c.unicode() - 64)->isEnabled());
                }
                // Set before the click, because the input box opens and is answered while the
                // click is being handled.
                guess = phrase;
                QTest::mouseClick(w->GuessBut(), Qt::LeftButton);
                // Ends the loop with a failure should the game go on past its third round.
                QVERIFY(rounds <= 3);
            }
        },
        answerWith(&guess));
    QCOMPARE(rounds, 3);
    QVERIFY(seen.contains("Only vowels remain"));
    QVERIFY(!w->GameActive());
    QCOMPARE(w->PBack()->caption(), QString("? ? ?  Zinnow!  ? ? ?"));
    QVERIFY(!w->action("mnuQuit")->isEnabled());

    hscfrm scores(w);
    QVERIFY2(scores.lines()[4].startsWith(" PLAYER ......"), qPrintable(scores.lines()[4]));
    QVERIFY(scores.lines()[4].mid(32).trimmed().toInt() > 0);
    // A place nobody has taken yet shows 41 blanks and a 0.
    QCOMPARE(scores.lines()[5], QString(41, ' ') + '0');
}

// Spins and calls through the consonants until the wheel shows bankrupt. With one spin in two
// going that way, the shortest run without it is GOOD MORNING, where R, the fourteenth consonant,
// is the last one needed: that happens once in 2^14 = 16384 games.
void HostPlay::bankruptSpin() {
    host_->setPuzzles(PUZZLES);
    host_->setOption("WHEEL_SLOTS", "1"); // one spin in two goes bankrupt
    QVERIFY2(servePlayer(), qPrintable(host_->error()));
    znw* w = startClient("PLAYER");
    QVERIFY(w);
    QSignalSpy played(&Sounds::instance(), &Sounds::played);
    QString guess;
    answeringDialogs(
        [&] {
            w->action("mnuNewGame")->trigger();
            QVERIFY(w->GameActive());
            for (char c = 'B'; c <= 'Z'; ++c) {
                if (isVowel(QChar(c))) continue;
                spin(*w);
                // Leaves the lambda before QFAIL, which is reached only when no spin went
                // bankrupt.
                if (w->Pscore()->caption() == "BANKRUPT") return;
                // With a single slot, the only value the wheel can show is 100.
                QCOMPARE(w->Pscore()->caption(), QString("0000000100"));
                // Calling a letter uses up the spin, whether it is found or not, and so makes the
                // next spin possible.
                QTest::mouseClick(w->Letter(c - 64), Qt::LeftButton);
                if (!w->SpinBut()->isEnabled()) break; // only vowels are left
            }
            QFAIL("no bankrupt spin came");
        },
        answerWith(&guess));
    QCOMPARE(w->Pscore()->caption(), QString("BANKRUPT"));
    // The round's points are gone, but the turn is not: another spin or a guess is allowed at
    // once.
    QCOMPARE(w->RoundScore()->caption(), QString("0000000000"));
    QVERIFY(w->SpinBut()->isEnabled() && w->GuessBut()->isEnabled());
    QVERIFY(!w->Spun());
    QCOMPARE(played.last()[0].toString(), QString("BNKRPT.WAV"));
}

// Holds the host's answer back to show that the wheel keeps turning until the result is known and
// that no input slips through in the meantime.
void HostPlay::spinWaitsForALateReply() {
    host_->setPuzzles(PUZZLES);
    QVERIFY2(servePlayer(), qPrintable(host_->error()));
    znw* w = startClient("PLAYER");
    QVERIFY(w);
    QString guess;
    answeringDialogs([&] { w->action("mnuNewGame")->trigger(); }, answerWith(&guess));
    QVERIFY(w->GameActive());
    // Paused only after the game has begun, so that the spin is the request left without an
    // answer.
    host_->pause(true);
    QTest::mouseClick(w->SpinBut(), Qt::LeftButton);
    QTest::qWait(1800); // well past the eleventh tick
    QVERIFY(w->spinning());
    // Nothing greys while it turns, and neither a click nor a key reaches the game meanwhile.
    QVERIFY(w->isEnabled() && w->findChild<QLabel*>("wheel")->isEnabled());
    QVERIFY(w->Letter(20)->isEnabled());
    QVERIFY(!w->SpinBut()->isEnabled() && !w->GuessBut()->isEnabled());
    // T's button looks live during the spin, so both the click and the key have to be ignored by
    // the game. A call that got through would grey the button.
    QTest::mouseClick(w->Letter(20), Qt::LeftButton);
    QTest::keyClick(w, Qt::Key_T);
    QVERIFY(w->Letter(20)->isEnabled());
    const int frame = w->WheelFrame();
    QTest::qWait(300);
    QVERIFY(w->WheelFrame() != frame); // still turning
    host_->pause(false);
    QTRY_VERIFY_WITH_TIMEOUT(!w->spinning(), 10000);
    const QString shown = w->Pscore()->caption();
    // Either outcome will do, as the host picks it; values come in whole hundreds.
    QVERIFY2(shown == "BANKRUPT" || shown.toInt() % 100 == 0, qPrintable(shown));
}

// Covers the three things a letter key can meet: a consonant before a spin, a vowel without the
// points to pay for it, and a letter that has been called already.
void HostPlay::keysCallVowelsBeforeSpinningOnly() {
    host_->setPuzzles(PUZZLES);
    QVERIFY2(servePlayer(), qPrintable(host_->error()));
    znw* w = startClient("PLAYER");
    QVERIFY(w);
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QString guess;
    QStringList seen =
        answeringDialogs([&] { w->action("mnuNewGame")->trigger(); }, answerWith(&guess));
    QVERIFY(w->GameActive());
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    // "t" before a spin: refused at once, nothing is sent, no message.
    seen = answeringDialogs([&] { QTest::keyClick(w->SpinBut(), Qt::Key_T); }, pressDefault);
    QVERIFY(seen.isEmpty());
    QVERIFY(w->Letter(20)->isEnabled());
    // "e" before a spin buys E; with no points yet the server says what a vowel costs.
    seen = answeringDialogs([&] { QTest::keyClick(w->SpinBut(), Qt::Key_E); }, pressDefault);
    QCOMPARE(seen.size(), 1);
    // 250 is the price of a vowel, which the host puts into its message.
    QVERIFY2(seen[0].contains("250"), qPrintable(seen[0]));
    QVERIFY(w->Letter(5)->isEnabled()); // not called: the reply was a message
    w->activateWindow(); // offscreen gives the activation back to nobody when a box closes
    QVERIFY(QTest::qWaitForWindowActive(w));

    // A consonant called before is sent again by its key: it finds nothing and uses the spin.
    QSignalSpy played(&Sounds::instance(), &Sounds::played);
    answeringDialogs(
        [&] {
            // No phrase in PUZZLES has a Z, so both calls miss. The first greys the button; the
            // second shows that the key still reaches the host then.
            for (int call = 0; call < 2; ++call) {
                do
                    spin(*w);
                while (w->Pscore()->caption() == "BANKRUPT");
                QTest::keyClick(w, Qt::Key_Z);
            }
        },
        pressDefault);
    // The last sound is that of a miss, and the spin is spent: the wheel may be turned again.
    QCOMPARE(played.last()[0].toString(), QString("BUZZ.WAV"));
    QVERIFY(!w->Spun());
    QVERIFY(w->SpinBut()->isEnabled());
}

// Qt reports the main key as Key_Return and the one on the keypad as Key_Enter, so a handler for
// one alone would miss the other.
void HostPlay::enterOnSpinSpins_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter") << int(Qt::Key_Enter);
}

void HostPlay::enterOnSpinSpins() {
    QFETCH(int, key);
    host_->setPuzzles(PUZZLES);
    QVERIFY2(servePlayer(), qPrintable(host_->error()));
    znw* w = startClient("PLAYER");
    QVERIFY(w);
    QString guess;
    answeringDialogs([&] { w->action("mnuNewGame")->trigger(); }, answerWith(&guess));
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    // The spin button must hold the focus as soon as the game starts, without a click on it.
    QCOMPARE(QApplication::focusWidget(), w->SpinBut());
    QTest::keyClick(w->SpinBut(), Qt::Key(key),
                    key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    // The key only starts the wheel; the result comes later, so both states are checked in turn.
    QVERIFY(w->spinning());
    QTRY_VERIFY_WITH_TIMEOUT(!w->spinning(), 20000);
    QVERIFY(w->Spun() || w->Pscore()->caption() == "BANKRUPT");
}

void HostPlay::solvedBoardShowsWhileTheMessageIsUp() {
    host_->setPuzzles(PUZZLES);
    QVERIFY2(servePlayer(), qPrintable(host_->error()));
    znw* w = startClient("PLAYER");
    QVERIFY(w);
    QString guess, phrase;
    QStringList boards; // the board while each message box is up
    const QStringList seen = answeringDialogs(
        [&] {
            w->action("mnuNewGame")->trigger();
            QVERIFY(w->GameActive());
            // Round 1: a wrong answer that fits the board leaves the board as it was.
            phrase = phraseOf(*w);
            guess = phrase;
            // Only the first letter is changed, so the guess keeps the length and the blanks of
            // the phrase and is wrong for its content alone.
            guess[0] = guess[0] == 'X' ? 'Y' : 'X';
            QTest::mouseClick(w->GuessBut(), Qt::LeftButton);
            // Round 2: one consonant shown, then the right answer fills the rest.
            phrase = phraseOf(*w);
            // Dereferenced without a check for the end, so every phrase in PUZZLES must contain a
            // consonant.
            const QChar c = *std::find_if(phrase.begin(), phrase.end(),
                                          [](QChar x) { return x.isLetter() && !isVowel(x); });
            do
                spin(*w);
            while (w->Pscore()->caption() == "BANKRUPT");
            // Each phrase has at least two different consonants, so this call cannot bring up the
            // vowel notice, which would add a third box to the count below.
            QTest::mouseClick(w->Letter(c.unicode() - 64), Qt::LeftButton);
            // In small letters, to show that the case of a guess does not matter.
            guess = phrase.toLower(); // as typed
            QTest::mouseClick(w->GuessBut(), Qt::LeftButton);
        },
        [&](QWidget* box) {
            // The board is read before the answer closes the box, since the next round replaces it
            // afterwards. Input boxes are left out: only the messages after a guess count.
            if (qobject_cast<frmMBox*>(box)) boards << boardOf(*w);
            answerWith (&guess)(box);
        });
    QCOMPARE(boards.size(), 2);
    // Hidden letters read "?", so any capital here would give part of the answer away.
    QVERIFY2(!boards[0].contains(QRegularExpression("[A-Z]")), qPrintable(boards[0]));
    // Trimmed because the board ends in one closing place, which boardOf turns into a blank.
    QCOMPARE(boards[1].trimmed(), phrase);
    QVERIFY2(!seen[1].startsWith(' '), qPrintable(seen[1]));
    QCOMPARE(w->RoundNumber()->caption(), QString("3")); // the next round came after the box
}

void HostPlay::failuresSayWhyInABox_data() {
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("reason");
    QTest::newRow("host not running") << "no host"
                                      << "Cannot reach the host";
    QTest::newRow("no profile directory") << "no home"
                                          << "home directory is missing";
    QTest::newRow("cancel at sign-in") << "cancel"
                                       << "Sign-in cancelled";
    QTest::newRow("three wrong passwords") << "wrong"
                                           << "refused the sign-in 3 times";
}

void HostPlay::failuresSayWhyInABox() {
    QFETCH(QString, failure);
    QFETCH(QString, reason);
    QVERIFY2(servePlayer(), qPrintable(host_->error()));
    host_->useProfile("PLAYER", "secret-PLAYER");
    // useProfile has just written this file; the sign-in cases below take the password out of it.
    QFile profile(host_->home() + "/default.profile");
    QVERIFY(profile.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(profile.readAll());
    profile.close();
    if (failure == "no host") host_->stop();
    if (failure == "no home") qputenv("HOSTLINK_HOME", (host_->home() + "/missing").toUtf8());
    if (failure == "cancel" || failure == "wrong") {
        // Without a password in the profile the client has to ask for one, which is how the two
        // sign-in cases get their dialog.
        text.remove(QRegularExpression("password = [^\n]*\n"));
        QVERIFY(profile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        profile.write(text.toUtf8());
        // Closed before the client starts, so that the changed text is on disk when it is read.
        profile.close();
    }
    int prompts = 0;
    // StartUp is called directly because startClient would write the password back into the
    // profile and answer the sign-in dialog with pressDefault, which does nothing to it.
    const QStringList seen = answeringDialogs([&] { window_ = StartUp(programPath()); },
                                              [&](QWidget* box) {
                                                  // Never null, as answeringDialogs offers only
                                                  // QDialogs.
                                                  auto* dialog = qobject_cast<QDialog*>(box);
                                                  if (qobject_cast<frmMBox*>(box)) {
                                                      pressDefault(box);
                                                  } else if (failure == "cancel") {
                                                      // Not counted as a prompt, so the check at the end
                                                      // expects 0 for this case.
                                                      dialog->reject();
                                                  } else {
                                                      ++prompts;
                                                      box->findChild<QLineEdit*>()->setText("no");
                                                      dialog->accept();
                                                  }
                                              });
    QVERIFY(!window_);
    QCOMPARE(endedWith(), 1);
    QCOMPARE(seen.size(), 1);
    QVERIFY2(seen[0].contains(reason), qPrintable(seen[0]));
    // The client asks three times and then gives up; the failures that come before signing in must
    // not ask at all.
    QCOMPARE(prompts, failure == "wrong" ? 3 : 0);
    QTest::qWait(300); // the host has read whatever came
    // Giving up half-way must still look like a proper end to the host, not like broken frames.
    QVERIFY2(!host_->log().contains("protocol error"), qPrintable(host_->log()));
}

// One host stops in good order, the other is killed without a chance to say anything. The player
// must be told the same in both cases.
void HostPlay::connectionLoss_data() {
    QTest::addColumn<bool>("shutdown");
    QTest::newRow("host shuts down") << true;
    QTest::newRow("host dies") << false;
}

void HostPlay::connectionLoss() {
    QFETCH(bool, shutdown);
    QVERIFY2(servePlayer(), qPrintable(host_->error()));
    QVERIFY(startClient("PLAYER"));
    const QStringList seen = answeringDialogs(
        [&] {
            if (shutdown)
                host_->stop();
            else
                host_->kill();
            // The wait runs inside the step, so the timer of answeringDialogs is still there to
            // close the box that comes before the end.
            QTRY_COMPARE_WITH_TIMEOUT(endedWith(), 1, 15000);
        },
        pressDefault);
    // Compared as a whole list: the loss is to be reported once, not again for each thing that
    // fails after it.
    QCOMPARE(seen, QStringList{"Lost connection with server"});
}

void HostPlay::puzzleListPagesSearchesAndEdits() {
    QVERIFY(host_->addUser("BOSS", "secret-BOSS", true));
    QVERIFY2(host_->start(), qPrintable(host_->error()));
    znw* w = startClient("BOSS");
    QVERIFY(w);
    // Through the menus: the list opens on its first page; the score list is reset on OK.
    int listed = 0;
    answeringDialogs([&] { w->action("mnuEdit")->trigger(); },
                     [&](QWidget* box) {
                         auto* opened = qobject_cast<PuzList*>(box);
                         // Any other box that comes up on the way gets its default answer.
                         if (!opened) return pressDefault(box);
                         // Counted while the list is open, as it may be gone once the menu action
                         // returns.
                         listed = int(opened->entries().size());
                         opened->button("CloseBut")->click();
                     });
    // One page holds 50 entries.
    QCOMPARE(listed, 50);
    const QStringList reset = answeringDialogs([&] { w->action("mnuReset")->trigger(); },
                                               [](QWidget* b) { pressButton(b, "OK"); });
    QCOMPARE(reset.size(), 2);
    QCOMPARE(reset[0], QString("Okay to reset high scores?"));

    Program& p = program();
    QString first;
    QVERIFY(TakeMark(Link().sreadpkv("sau:beglist"), first));
    // The list takes its first page from LastReply, so the reply is stored before the PuzList is
    // built. It is shown without being modal, which lets the test work it directly.
    p.LastReply = first;
    PuzList list(w);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    const int total = p.PuzzleTotal;
    // More than two pages are needed, so that the search still has something to fetch after the
    // scrolling has loaded the second.
    QVERIFY(total > 100);
    QCOMPARE(list.entries().size(), 50);
    QCOMPARE(list.RecLabel()->text(), QString("Record Number 1 of %1").arg(total));

    // Scrolling near the loaded end brings the next page.
    list.Plist()->verticalScrollBar()->setValue(45);
    QTRY_COMPARE_WITH_TIMEOUT(list.entries().size(), 100, 10000);
    // No request may be under way when the next step starts one of its own.
    QTRY_VERIFY(!Waiting());

    // A search beyond every loaded entry fetches pages until the list ends.
    list.SearchText()->setFocus();
    QTRY_VERIFY(list.SearchText()->hasFocus());
    QTest::keyClicks(list.SearchText(), "ZZ");
    QTRY_COMPARE_WITH_TIMEOUT(list.entries().size(), total, 30000);
    QTRY_VERIFY(!Waiting());
    // Nothing starts with ZZ, so the selection comes to rest on the last entry.
    QCOMPARE(list.selectedIndex(), total - 1);
    QScrollBar* scroll = list.Plist()->verticalScrollBar();
    scroll->setValue(scroll->maximum() - 1);
    QVERIFY(!list.fetching()); // everything is loaded: nothing more to ask for
    QStringList sorted = list.entries();
    std::sort(sorted.begin(), sorted.end(),
              [](const QString& a, const QString& b) { return a.toUpper() < b.toUpper(); });
    // A set drops duplicates, so equal sizes show that no entry was delivered on two pages.
    QCOMPARE(QSet<QString>(sorted.begin(), sorted.end()).size(), total);

    // Deleting with Cancel sends nothing; with OK the entry goes.
    list.Plist()->setCurrentRow(10);
    const QString doomed = list.entries()[10];
    QStringList seen = answeringDialogs([&] { list.button("DeleteBut")->click(); },
                                        [](QWidget* b) { pressButton(b, "Cancel"); });
    QCOMPARE(seen.size(), 1);
    QVERIFY(seen[0].startsWith("Okay to delete record 11?"));
    QCOMPARE(list.entries().size(), total);
    seen = answeringDialogs([&] { list.button("DeleteBut")->click(); },
                            [](QWidget* b) { pressButton(b, "OK"); });
    QCOMPARE(seen.size(), 2); // the question, then the server's message
    QVERIFY(!list.entries().contains(doomed));
    QCOMPARE(p.PuzzleTotal, total - 1);
    // The selection keeps its row, which now holds the entry that followed the deleted one.
    QCOMPARE(list.selectedIndex(), 10);

    // Adding keeps the editor open for the next puzzle; the first Cancel closes it clean.
    int offers = 0;
    seen = answeringDialogs([&] { list.button("AddBut")->click(); },
                            [&](QWidget* box) {
                                auto* editor = qobject_cast<EditPuz*>(box);
                                if (!editor) return pressDefault(box);
                                if (offers++ > 0) return editor->CancelBut()->click();
                                QCOMPARE(editor->windowTitle(), QString("New Puzzle"));
                                QCOMPARE(editor->CatText()->text(), QString("PHRASE"));
                                editor->PuzText(1)->setText("AAA  FIRST ");
                                editor->OKBut()->click();
                            });
    QCOMPARE(offers, 2);
    // The doubled blank and the one at the end are gone: the entry is stored tidied, as phrase,
    // TAB and category.
    const int added = int(list.entries().indexOf("AAA FIRST\tPHRASE"));
    QVERIFY(added > 0);
    // The new entry goes to its sorted place among those loaded, with case ignored, and not to the
    // end.
    QVERIFY(list.entries()[added - 1].toUpper() < "AAA FIRST");
    // One deleted and one added bring the count back to where it started.
    QCOMPARE(p.PuzzleTotal, total);

    // Editing the entry changes it in place.
    list.Plist()->setCurrentRow(added);
    seen = answeringDialogs([&] { list.button("EditBut")->click(); },
                            [&](QWidget* box) {
                                auto* editor = qobject_cast<EditPuz*>(box);
                                if (!editor) return pressDefault(box);
                                QCOMPARE(editor->windowTitle(), QString("Edit Puzzle"));
                                QCOMPARE(editor->PuzText(1)->text(), QString("AAA FIRST"));
                                editor->PuzText(1)->setText("AAA SECOND");
                                editor->OKBut()->click();
                            });
    QCOMPARE(list.entries()[added], QString("AAA SECOND\tPHRASE"));
    QVERIFY(!list.entries().contains("AAA FIRST\tPHRASE"));

    // A puzzle that sorts last is counted at once but shown only when its page comes.
    offers = 0;
    answeringDialogs([&] { list.button("AddBut")->click(); },
                     [&](QWidget* box) {
                         auto* editor = qobject_cast<EditPuz*>(box);
                         if (!editor) return pressDefault(box);
                         if (offers++ > 0) return editor->CancelBut()->click();
                         editor->PuzText(1)->setText("ZZZZ LAST");
                         editor->OKBut()->click();
                     });
    QCOMPARE(p.PuzzleTotal, total + 1);
    QVERIFY(!list.entries().contains("ZZZZ LAST\tPHRASE"));
    // Moved to the top first, because a scroll bar signals only a change of value; if it already
    // stood at its maximum, setting it again would fetch nothing.
    scroll->setValue(0);
    scroll->setValue(scroll->maximum());
    QTRY_VERIFY_WITH_TIMEOUT(list.entries().contains("ZZZZ LAST\tPHRASE"), 10000);
    // The entry was counted when it was added, so its arrival with the page must not count it
    // twice.
    QCOMPARE(list.entries().size(), total + 1);
    list.close();
}

// End has to go to the last entry of the whole list, not of the part loaded so far, so the
// remaining pages are fetched first.
void HostPlay::puzzleListEndReachesTheLastEntry() {
    QVERIFY(host_->addUser("BOSS", "secret-BOSS", true));
    QVERIFY2(host_->start(), qPrintable(host_->error()));
    QVERIFY(startClient("BOSS"));
    QString first;
    QVERIFY(TakeMark(Link().sreadpkv("sau:beglist"), first));
    program().LastReply = first;
    PuzList list(window_);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    const int total = program().PuzzleTotal;
    list.Plist()->setFocus();
    // A key sent before the list has the focus might not be handled as a player's would, so the
    // test waits for it.
    QTRY_VERIFY(list.Plist()->hasFocus());
    QTest::keyClick(list.Plist(), Qt::Key_End);
    QTRY_COMPARE_WITH_TIMEOUT(list.entries().size(), total, 30000);
    QTRY_VERIFY(!Waiting());
    QCOMPARE(list.selectedIndex(), total - 1);
    const QString last = GetField(list.entries().last(), 0);
    // The search field follows the selection with the start of the phrase. The empty case is ruled
    // out separately, since every text starts with an empty one.
    QVERIFY2(!list.SearchText()->text().isEmpty() && last.startsWith(list.SearchText()->text()),
             qPrintable(list.SearchText()->text() + " / " + last));
    // The columns fit the list: it never scrolls sideways.
    QVERIFY(!list.Plist()->horizontalScrollBar()->isVisible());
}

QTEST_MAIN(HostPlay)
#include "tst_host.moc"
