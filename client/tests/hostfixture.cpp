// Starting and stopping the real host for the client's tests.
#include "hostfixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <csignal>

namespace {

// Runs a real bbshost process in a scratch directory for the tests. The first addUser or start
// calls writeSeed, which copies the shipped data, applies the chosen options and puzzles and
// writes the configuration. start then seeds the data, launches the host and reads its log until
// both ports are known, and useProfile needs the link port found there. Options and puzzles
// therefore have to be set before the first addUser, and profiles written after start.
QString binaryDir() {
    return qEnvironmentVariable("ZINNOW_BINARY_DIR");
}
QString sourceDir() {
    return qEnvironmentVariable("ZINNOW_SOURCE_DIR");
}
QString bbshost() {
    return binaryDir() + "/bin/bbshost";
}
QString module() {
    return binaryDir() + "/lib/libtravek.so";
}

} // namespace

HostFixture::HostFixture() = default;

HostFixture::~HostFixture() {
    // The destructor's body runs before the members are destroyed, so the host has been killed
    // when dir_ removes the directory it works in.
    kill();
}

QString HostFixture::missing() {
    if (!QFile::exists(bbshost())) return "bbshost is not built";
    if (!QFile::exists(module())) return "the module libtravek.so is not built";
    return {};
}

bool HostFixture::writeSeed() {
    const QString seed = dir_.path() + "/seed";
    QDir().mkpath(seed);
    for (const QString& name : QDir(sourceDir() + "/data").entryList(QDir::Files)) {
        QFile::copy(sourceDir() + "/data/" + name, seed + "/" + name);
        // QFile::copy takes over the permissions of the source, so a copy of a read-only file
        // could not be opened for writing below.
        QFile::setPermissions(seed + "/" + name, QFile::ReadOwner | QFile::WriteOwner);
    }
    if (!options_.isEmpty()) {
        QFile mcv(seed + "/TRAVEK.MCV");
        mcv.open(QIODevice::ReadOnly);
        // Latin-1 maps each byte to one character and back, so the parts of the file that are not
        // replaced come out unchanged.
        QString text = QString::fromLatin1(mcv.readAll());
        mcv.close();
        for (auto it = options_.cbegin(); it != options_.cend(); ++it) {
            // Matches a line's number and option name and then the braces up to the first closing
            // one. The name goes into the pattern as it is, so it must hold no regular expression
            // characters.
            const QRegularExpression entry("(\\n\\d+\\s+" + it.key() + "\\s+)\\{[^}]*\\}");
            // Group 1 puts number and name back: with the value "2", a line "12 WHEEL_SLOTS {24}"
            // becomes "12 WHEEL_SLOTS {2}".
            text.replace(entry, "\\1{" + it.value() + "}");
        }
        mcv.open(QIODevice::WriteOnly | QIODevice::Truncate);
        mcv.write(text.toLatin1());
    }
    if (!puzzles_.isEmpty()) {
        // Replaces the whole shipped list. Each line has the number from 1, the phrase, the
        // category and four zeros, separated by tabs.
        QFile list(seed + "/puzzles.txt");
        list.open(QIODevice::WriteOnly | QIODevice::Truncate);
        for (int i = 0; i < puzzles_.size(); ++i)
            list.write(QString("%1\t%2\t%3\t0\t0\t0\t0\n")
                           .arg(i + 1)
                           .arg(puzzles_[i].phrase, puzzles_[i].category)
                           .toLatin1());
    }
    QFile toml(config());
    toml.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // Ports 0: the host takes free ones and names them in its log, so no other program can take
    // them between a probe and the host's bind.
    toml.write(QString("[telnet]\naddress = \"127.0.0.1\"\nport = 0\n"
                       "[link]\naddress = \"127.0.0.1\"\nport = 0\n[ssh]\nport = 0\n"
                       "[web]\nport = 0\n"
                       "[host]\ndata_dir = \"%1/data\"\nseed_dir = \"%2\"\nfixed_time = 4242\n"
                       "[sessions]\nfailure_delay_ms = 0\nhash_workers = 1\n"
                       "[[modules]]\npath = \"%3\"\ninit = \"_INIT__ZINNOW\"\n")
                   .arg(dir_.path(), seed, module())
                   .toUtf8());
    return true;
}

bool HostFixture::runCommand(const QStringList& args, const QByteArray& input) {
    if (const QString why = missing(); !why.isEmpty()) {
        error_ = why;
        return false;
    }
    QProcess p;
    p.setWorkingDirectory(dir_.path());
    p.start(bbshost(), QStringList{"--config", config()} + args);
    p.write(input);
    // Closing the channel gives the command an end of input after the password line, so it does
    // not wait for more.
    p.closeWriteChannel();
    // After a timeout the function returns with the command still running, and the destructor of p
    // kills it.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        error_ = args.join(' ') + ": " + QString::fromUtf8(p.readAllStandardError());
        return false;
    }
    return true;
}

bool HostFixture::addUser(const QString& name, const QString& password, bool sysop,
                          const QStringList& keys) {
    // The configuration is the last file writeSeed creates, so its presence tells that the seed
    // files are there. Further accounts leave them as they are.
    if (!QFile::exists(config())) writeSeed();
    QStringList args{"user", "add", name, "--no-ansi"};
    if (sysop) args << "--sysop";
    if (!keys.isEmpty()) args << "--keys" << keys.join(',');
    return runCommand(args, password.toUtf8() + "\n");
}

bool HostFixture::start() {
    if (const QString why = missing(); !why.isEmpty()) {
        error_ = why;
        return false;
    }
    if (!dir_.isValid()) {
        error_ = "no scratch directory: " + dir_.errorString();
        return false;
    }
    if (!QFile::exists(config())) writeSeed();
    // Runs to its end before the host starts, so the data files are in place when it serves.
    if (!runCommand({"data", "seed"}, {})) return false;
    host_ = std::make_unique<QProcess>();
    host_->setWorkingDirectory(dir_.path());
    // Both output streams go into one, so log() finds the port lines whichever of them the host
    // writes to.
    host_->setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("BBSHOST_SYSOP_PASSWORD", "sysop-not-used-here");
    // Turns off only the leak report at exit when the host is built with AddressSanitizer; memory
    // errors are still reported.
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    host_->setProcessEnvironment(env);
    host_->start(bbshost(), {"--config", config(), "serve"});
    if (!host_->waitForStarted(10000)) {
        error_ = "bbshost did not start";
        return false;
    }
    static const QRegularExpression telnet("telnet listening on [0-9.]+:([0-9]+)");
    static const QRegularExpression link("client link listening on [0-9.]+:([0-9]+)");
    for (QDeadlineTimer until(30000); !until.hasExpired();) {
        const QString text = log();
        const QRegularExpressionMatch t = telnet.match(text), l = link.match(text);
        // The port lines alone are not enough: the host must also have said that it started. The
        // output may arrive in pieces, so the whole log is searched on each pass.
        if (text.contains("host started") && t.hasMatch() && l.hasMatch()) {
            telnetPort_ = quint16(t.captured(1).toUInt());
            linkPort_ = quint16(l.captured(1).toUInt());
            return true;
        }
        // A host that has exited will print nothing more, so the loop does not sit out its 30
        // seconds; the error text then carries its log.
        if (host_->state() != QProcess::Running) break;
        // Returns early when output arrives and after 200 ms at the latest, so the state above is
        // looked at often.
        host_->waitForReadyRead(int(std::min<qint64>(until.remainingTime(), 200)));
    }
    error_ = "bbshost did not come up: " + log();
    return false;
}

void HostFixture::useProfile(const QString& user, const QString& password) {
    QDir().mkpath(home());
    QFile profile(home() + "/default.profile");
    profile.open(QIODevice::WriteOnly | QIODevice::Truncate);
    profile.write(QString("host = 127.0.0.1\nport = %1\nuser = %2\npassword = %3\ntimeout = 20\n")
                      .arg(linkPort_)
                      .arg(user, password)
                      .toUtf8());
    profile.close();
    // The file holds the password in plain text, so access is left to the owner alone.
    profile.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // Changes the environment of the test process itself, in which the client code runs too.
    qputenv("HOSTLINK_HOME", home().toUtf8());
}

// A host stopped by pause(true) does not act on SIGTERM until it continues, so call pause(false)
// first or the wait runs its full 10 seconds. The leading :: picks the system call, which the
// member kill would hide.
void HostFixture::stop() {
    if (!host_ || host_->state() != QProcess::Running) return;
    ::kill(pid_t(host_->processId()), SIGTERM);
    host_->waitForFinished(10000);
}

void HostFixture::pause(bool on) {
    // processId is 0 when no process runs, and signalling process 0 reaches the caller's whole
    // group, so without this check the tests could stop themselves.
    if (host_ && host_->state() == QProcess::Running)
        ::kill(pid_t(host_->processId()), on ? SIGSTOP : SIGCONT);
}

void HostFixture::kill() {
    if (!host_ || host_->state() != QProcess::Running) return;
    // SIGKILL also ends a paused host, so the destructor needs no pause(false) before it.
    host_->kill();
    host_->waitForFinished(5000);
}

QString HostFixture::log() const {
    // readAll gives only the output that came since the last call, so the pieces are collected in
    // log_. It is mutable because this method is const.
    if (host_) log_ += host_->readAll();
    return QString::fromUtf8(log_);
}
