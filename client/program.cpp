// Start-up, the shared state and the end of the program.
#include "program.h"

#include "boxes.h"
#include "hostclient/hostlink.h"
#include "znw.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

// Holds the state shared by the whole client and takes it from start-up to its end. StartUp
// creates the window, registers it with the host client, connects, reads the user's keys and shows
// the window; a failure on the way ends the program. QuitProgram and ConnectionLost release the
// registration in their own order and then meet in endNow, where the Ended flag lets only the
// first call through.
Program& program() {
    static Program state;
    return state;
}

HostLink& Link() {
    Program& p = program();
    if (!p.link) p.link = new HostLink; // lives as long as the program
    return *p.link;
}

QString VersionText(const QString& baseName) {
    const QString tail = baseName.right(3);
    // The size is tested too, because all_of is true for an empty range and right(3) returns
    // shorter names whole. "travk401" gives "4.01".
    const bool digits = tail.size() == 3 &&
                        std::all_of(tail.begin(), tail.end(), [](QChar c) { return c.isDigit(); });
    if (!digits) return QStringLiteral("0.00");
    return tail.left(1) + QLatin1Char('.') + tail.mid(1);
}

QString HelpFileName(const QString& configured, const QString& programPath) {
    const qsizetype at = configured.indexOf(QStringLiteral("000."));
    if (programPath.isEmpty() || at < 0) return configured;
    const QString base = QFileInfo(programPath).completeBaseName();
    if (base.size() < 3) return configured;
    // For "travk000.hlp" and a program named travk401 this gives "travk401.hlp". The three
    // characters need not be digits, unlike in VersionText.
    return configured.left(at) + base.right(3) + QStringLiteral(".hlp");
}

void SetHelpFile(const QString& programPath) {
    Program& p = program();
    p.HelpFile = p.ProgramDir + QLatin1Char('/') + HelpFileName(HELP_FILE, programPath);
}

bool RegisterApp(const QString& name, CallBack* callback, QString* why) {
    QString reason;
    const QString home = Link().homedir();
    const QString work = home + QLatin1Char('/') + name;
    // Tested first: with an empty home, work would be a folder directly under the root, and the
    // next branch would try to create it.
    if (home.isEmpty())
        reason = QStringLiteral("The host client's home directory is missing: %1")
                     .arg(qEnvironmentVariableIsSet("HOSTLINK_HOME")
                              ? qEnvironmentVariable("HOSTLINK_HOME")
                              : QDir::homePath() + QStringLiteral("/.hostlink"));
    else if (!QDir().mkpath(work) || !QDir::setCurrent(work))
        reason = QStringLiteral("Cannot work in %1").arg(work);
    else if (Link().regapp(name, callback) == 0)
        reason = QStringLiteral("Cannot register the application %1").arg(name);
    if (reason.isEmpty()) return true;
    std::fprintf(stderr, "travk: %s\n", qPrintable(reason));
    if (why) *why = reason;
    return false;
}

namespace {

void endNow(int code) {
    Program& p = program();
    if (p.Ended) return;
    // Set before bye and endProgram, so a call that comes back in from either of them returns at
    // the check above.
    p.Ended = true;
    Link().bye();
    // With endProgram set, this function returns, so callers must be ready to go on after the end;
    // StartUp then deletes its window and returns null.
    if (p.endProgram) {
        p.endProgram(code);
        return;
    }
    // _Exit runs no destructors or exit handlers and need not flush the C streams, so they are
    // flushed here.
    std::fflush(nullptr);
    std::_Exit(code);
}

} // namespace

void QuitProgram(int code) {
    if (program().Ended) return;
    Link().freeup();
    Link().unrapp();
    endNow(code);
}

bool ConnectHost() {
    if (Link().connect(QStringLiteral("default"))) return true;
    // Without a window the reason would reach only a terminal the player may not have.
    ErrorBox(Link().lastError());
    QuitProgram(1);
    return false;
}

void ConnectionLost() {
    Program& p = program();
    if (p.Ended || p.LossReported) return;
    // Ended stays false until endNow, so this flag turns away further reports while the box is
    // open.
    p.LossReported = true;
    Link().freeup();
    ErrorBox(LOST_CONNECTION);
    Link().unrapp();
    endNow(1);
}

namespace {

quint16 readKeys() {
    const QByteArray reply = Link().sreadpk(QStringLiteral("sau:keys"), 2);
    quint16 keys = 0;
    // Low byte first: the bytes 02 00 give 0x0002. Missing bytes count as zero, so an empty reply
    // holds no KEY_ACCESS and StartUp refuses the user.
    for (qsizetype i = 0; i < reply.size() && i < 2; ++i)
        keys |= quint16(quint8(reply[i])) << (8 * i);
    return keys;
}

} // namespace

znw* StartUp(const QString& programPath) {
    Program& p = program();
    p.StartingUp = true;
    p.Ended = false;
    p.ProgramDir = QFileInfo(programPath).absolutePath();
    p.VersionText = VersionText(QFileInfo(programPath).completeBaseName());
    // The window has to exist before RegisterApp, which needs its callback.
    auto* window = new znw; // its load runs now, while StartingUp holds
    if (QString why; !RegisterApp(APP_NAME, window->CBK(), &why)) {
        ErrorBox(why);
        delete window;
        // Goes straight to endNow, without the freeup and unrapp of QuitProgram, as the
        // registration did not succeed.
        endNow(1);
        return nullptr;
    }
    SetHelpFile(programPath);
    if (!ConnectHost()) {
        delete window;
        return nullptr;
    }
    p.Keys = readKeys();
    if (!(p.Keys & KEY_ACCESS)) {
        ErrorBox(NO_ACCESS);
        QuitProgram(1);
        delete window;
        return nullptr;
    }
    window->setWindowTitle(TITLE + QStringLiteral("  V") + p.VersionText);
    window->setSysopMenuVisible(p.Keys & KEY_SYSOP);
    p.StartingUp = false;
    window->show();
    return window;
}
