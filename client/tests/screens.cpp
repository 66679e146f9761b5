// Makes the screenshots of docs/screenshots/ from the real client against a real host: run it
// under xvfb-run with ZINNOW_SOURCE_DIR and ZINNOW_BINARY_DIR set.
#include "EditPuz.h"
#include "IBox.h"
#include "Panel.h"
#include "PuzList.h"
#include "fields.h"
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
#include <QTest>
#include <cstdio>

namespace {

QString outDir() {
    return qEnvironmentVariable("ZINNOW_SOURCE_DIR") + "/docs/screenshots/";
}

void save(QWidget* w, const QString& name) {
    QApplication::processEvents();
    QTest::qWait(150);
    w->grab().save(outDir() + name);
    std::printf("%s\n", qPrintable(outDir() + name));
}

// The shipped phrase that the board can be showing: its category and every letter shown agree.
QString solution(const znw& w) {
    QFile file(qEnvironmentVariable("ZINNOW_SOURCE_DIR") + "/data/puzzles.txt");
    file.open(QIODevice::ReadOnly);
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
    for (int i = 0; i < 40; ++i) {
        QTest::mouseClick(w.SpinBut(), Qt::LeftButton);
        while (w.spinning())
            QTest::qWait(20);
        const bool wasBankrupt = w.Pscore()->caption() == "BANKRUPT";
        if (wasBankrupt == bankrupt) return;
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
    host.setOption("WHEEL_SLOTS", "2");
    host.addUser("SYSOP2", "secret-SYSOP2", true);
    if (!host.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(host.error()));
        return 1;
    }
    host.useProfile("SYSOP2", "secret-SYSOP2");
    const QString programPath = qEnvironmentVariable("ZINNOW_BINARY_DIR") + "/bin/travk401";
    znw* w = nullptr;
    QString guess;
    answeringDialogs(
        [&] {
            w = StartUp(programPath);
            if (!w) return;
            save(w, "main-before-game.png");
            w->action("mnuNewGame")->trigger();
            int found = 0;
            for (QChar c : QString("TNRSLDHCMPGB")) {
                spinUntil(*w, false);
                const QString before = w->RoundScore()->caption();
                QTest::mouseClick(w->Letter(c.unicode() - 64), Qt::LeftButton);
                if (w->RoundScore()->caption() > before && ++found == 3) break;
            }
            save(w, "main-during-round.png");
            spinUntil(*w, true);
            save(w, "main-after-bankrupt.png");
            while (w->GameActive()) {
                guess = solution(*w);
                QTest::mouseClick(w->GuessBut(), Qt::LeftButton);
            }
        },
        [&guess](QWidget* box) {
            if (qobject_cast<IBox*>(box))
                pressButton(box, guess);
            else
                pressDefault(box);
        });
    if (!w) return 1;
    hscfrm scores(w);
    scores.show();
    save(&scores, "high-scores.png");
    scores.close();
    QString page;
    TakeMark(Link().sreadpkv("sau:quit"), page);
    TakeMark(Link().sreadpkv("sau:beglist"), page);
    program().LastReply = page;
    PuzList list(w);
    list.show();
    list.Plist()->setCurrentRow(3);
    save(&list, "puzzle-list.png");
    TakeMark(Link().swrtdpkv("sau:edit", -1, GetField(list.entries()[3], 0)), page);
    program().LastReply = page;
    EditPuz editor(&list, false);
    editor.show();
    save(&editor, "puzzle-editor.png");
    editor.hide();
    list.hide();
    host.stop();
    return 0;
}
