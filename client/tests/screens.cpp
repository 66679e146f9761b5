// Makes the screenshots of docs/screenshots/ from the real client against a real host: run it
// under xvfb-run with ZINNOW_SOURCE_DIR and ZINNOW_BINARY_DIR set (tools/screenshots.sh does).
// With ZINNOW_SHOT_SCALE set (200) only the maximised game is taken, under that name.
#include "EditPuz.h"
#include "IBox.h"
#include "Panel.h"
#include "PuzList.h"
#include "fields.h"
#include "forms.h"
#include "hostclient/hostlink.h"
#include "hostfixture.h"
#include "hscfrm.h"
#include "program.h"
#include "support.h"
#include "znw.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <cstdio>

namespace {

// Plays a game with the real client against a HostFixture host and saves pictures at chosen
// moments. The game runs inside answeringDialogs, whose second function deals with the boxes that
// come up and takes the picture of the solved board. After the game come the score, list and
// editor windows, and last a start with the host stopped. At a scale other than 100 the run ends
// after the maximised picture. The guess variable carries the phrase from the game code to the box
// code.
QString outDir() {
    return qEnvironmentVariable("ZINNOW_SOURCE_DIR") + "/docs/screenshots/";
}

QString scaleName() {
    return qEnvironmentVariable("ZINNOW_SHOT_SCALE", "100");
}

bool wanted(const QString& name) {
    return scaleName() == "100" || name.startsWith("main-maximised");
}

void save(QWidget* w, const QString& name) {
    if (!wanted(name)) return;
    QApplication::processEvents();
    // Gives the event loop time to finish pending painting and layout before the picture is taken.
    QTest::qWait(150);
    w->grab().save(outDir() + name);
    std::printf("%s\n", qPrintable(outDir() + name));
}

// The screen where the window and the box on top of it are: both in one picture.
void saveScreen(const QRect& area, const QString& name) {
    if (!wanted(name)) return;
    QApplication::processEvents();
    QTest::qWait(150);
    QScreen* screen = QGuiApplication::primaryScreen();
    // Window 0 means the whole screen. A widget's own grab would show only that widget, not the
    // box lying over it.
    screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(outDir() + name);
    std::printf("%s\n", qPrintable(outDir() + name));
}

// Maximised; with no window manager to do it, the window takes the screen's room itself.
void maximise(QWidget* w) {
    w->showMaximized();
    QTest::qWait(300);
    const QRect room = w->screen()->availableGeometry();
    // A width within 40 pixels of the screen's room counts as maximised; below that the size is
    // set by hand.
    if (w->width() < room.width() - 40) w->setGeometry(room);
    QTest::qWait(300);
}

bool boardSolved(const znw& w) {
    // Tiles count from 1. Hidden ones are passed over, and a "?" on a visible one is a letter not
    // yet uncovered.
    for (int n = 1; n <= w.TileCount(); ++n)
        if (!w.PLetter(n)->isHidden() && w.PLetter(n)->caption() == "?") return false;
    // Without this test a board that has no tiles would count as solved.
    return w.TileCount() > 0;
}

// The shipped phrase that the board can be showing: its category and every letter shown agree.
QString solution(const znw& w) {
    QFile file(qEnvironmentVariable("ZINNOW_SOURCE_DIR") + "/data/puzzles.txt");
    file.open(QIODevice::ReadOnly);
    // The caption has one character more than the category in the file, so the last one is dropped
    // before comparing.
    const QString category = w.PFrame()->caption().chopped(1);
    for (const QString& line : QString::fromLatin1(file.readAll()).split('\n')) {
        if (line.startsWith('#') || GetField(line, 2) != category) continue;
        const QString phrase = GetField(line, 1);
        bool fits = true;
        int tile = 0;
        QString joined;
        for (QChar c : phrase)
            joined += c;
        for (int i = 0; i < phrase.size() && fits; ++i) {
            // Character i of the phrase belongs to tile i + 1. A null tile means that the phrase
            // is longer than the board.
            const Panel* p = w.PLetter(++tile);
            if (!p)
                fits = false;
            else if (p->caption() != "?" && p->caption() != " " &&
                     p->caption() != QString(phrase[i]))
                fits = false;
        }
        if (fits) return phrase;
    }
    return {};
}

void spinUntil(znw& w, bool bankrupt) {
    // Gives up after 40 spins, so the function can return without the wanted outcome.
    for (int i = 0; i < 40; ++i) {
        QTest::mouseClick(w.SpinBut(), Qt::LeftButton);
        // qWait keeps the event loop running, which the turning wheel needs; a plain sleep would
        // hold it up.
        while (w.spinning())
            QTest::qWait(20);
        const bool wasBankrupt = w.Pscore()->caption() == "BANKRUPT";
        if (wasBankrupt == bankrupt) return;
        // The spin came out other than wanted. After a bankrupt the next spin follows directly;
        // otherwise one letter is called first, the first from B (2) to Z (26) that is enabled and
        // can be called.
        if (!wasBankrupt)
            for (int c = 2; c <= 26; ++c)
                if (w.Letter(c)->isEnabled() && w.CanCall(c)) {
                    QTest::mouseClick(w.Letter(c), Qt::LeftButton);
                    break;
                }
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    resetProgram();
    HostFixture host;
    // Has to come before addUser, which writes the seed files with the options known by then.
    host.setOption("WHEEL_SLOTS", "2");
    host.addUser("SYSOP2", "secret-SYSOP2", true);
    if (!host.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(host.error()));
        return 1;
    }
    // Needs the port that start read from the log.
    host.useProfile("SYSOP2", "secret-SYSOP2");
    // The last three characters of the name matter: StartUp makes "4.01" of them for the title and
    // "travk401.hlp" for the help file.
    const QString programPath = qEnvironmentVariable("ZINNOW_BINARY_DIR") + "/bin/travk401";
    znw* w = nullptr;
    QString guess;
    answeringDialogs(
        [&] {
            w = StartUp(programPath);
            // StartUp returns null when it failed; main tests w again after the dialogs and exits
            // with 1.
            if (!w) return;
            save(w, "main-before-game.png");
            w->action("mnuNewGame")->trigger();
            QTest::mouseClick(w->SpinBut(), Qt::LeftButton);
            // Catches the wheel 450 ms into its turn; the loop below then waits for the end of the
            // spin.
            QTest::qWait(450);
            save(w, "wheel-mid-spin.png");
            while (w->spinning())
                QTest::qWait(20);
            int found = 0;
            for (QChar c : QString("TNRSLDHCMPGB")) {
                // Each letter is preceded by a spin that did not end in bankrupt, as far as 40
                // tries allow.
                spinUntil(*w, false);
                const QString before = w->RoundScore()->caption();
                // Letter buttons count from 1 for A: T has the code 84, which gives button 20.
                QTest::mouseClick(w->Letter(c.unicode() - 64), Qt::LeftButton);
                if (w->RoundScore()->caption() > before && ++found == 3) break;
            }
            save(w, "main-during-round.png");
            maximise(w);
            save(w, "main-maximised-" + scaleName() + ".png");
            if (scaleName() != "100") return;
            w->showNormal();
            w->resize(w->minimumSizeHint());
            CenterForm(w);
            QTest::qWait(300);
            spinUntil(*w, true);
            save(w, "main-after-bankrupt.png");
            while (w->GameActive()) {
                // Set before the click, because the box function reads guess while the click is
                // still being handled. It is worked out anew on each pass, as the board may have
                // changed.
                guess = solution(*w);
                QTest::mouseClick(w->GuessBut(), Qt::LeftButton);
            }
        },
        [&](QWidget* box) {
            // Only the guess box takes text; other boxes are closed with their default button.
            if (qobject_cast<IBox*>(box)) {
                pressButton(box, guess);
                return;
            }
            static bool solvedSaved = false;
            // w is still null for boxes that open during StartUp. The static flag keeps the
            // picture to the first box over a full board, and it is taken before pressDefault
            // closes that box.
            if (!solvedSaved && w && boardSolved(*w)) {
                solvedSaved = true;
                saveScreen(w->frameGeometry().united(box->frameGeometry()), "solved-board.png");
            }
            pressDefault(box);
        });
    if (!w) return 1;
    if (scaleName() != "100") {
        host.stop();
        return 0;
    }
    hscfrm scores(w);
    scores.show();
    save(&scores, "high-scores.png");
    scores.close();
    QString page;
    // The quit command goes out before the list is asked for; what page holds after the second
    // call becomes LastReply, before PuzList is built.
    TakeMark(Link().sreadpkv("sau:quit"), page);
    TakeMark(Link().sreadpkv("sau:beglist"), page);
    program().LastReply = page;
    PuzList list(w);
    list.show();
    list.Plist()->setCurrentRow(3);
    save(&list, "puzzle-list.png");
    // Uses entry 3, the row selected in the list picture. Field 0 of an entry is its phrase.
    TakeMark(Link().swrtdpkv("sau:edit", -1, GetField(list.entries()[3], 0)), page);
    program().LastReply = page;
    EditPuz editor(&list, false);
    editor.show();
    save(&editor, "puzzle-editor.png");
    editor.hide();
    list.hide();
    w->hide();
    // A start without a host: the reason in a box.
    host.stop();
    resetProgram();
    // The profile still names the port of the host stopped above, so ConnectHost fails and its
    // error box is the picture.
    answeringDialogs([&] { w = StartUp(programPath); },
                     [](QWidget* box) {
                         save(box, "failure-no-host.png");
                         pressDefault(box);
                     });
    return 0;
}
