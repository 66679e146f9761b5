// A real bbshost on loopback for the client's tests: a scratch directory with its own
// configuration, seed files, accounts and the host client's home with a profile.
#pragma once
#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

struct ScratchPuzzle {
    QString phrase;
    QString category;
};

class HostFixture {
  public:
    HostFixture();
    ~HostFixture();

    // Empty when bbshost and the module are built; otherwise why start() fails.
    static QString missing();

    // Before start: options of the message file by name ("WHEEL_SLOTS" -> "1"), and the
    // puzzles (none: the shipped list).
    void setOption(const QString& name, const QString& value) { options_[name] = value; }
    void setPuzzles(const QList<ScratchPuzzle>& puzzles) { puzzles_ = puzzles; }
    // Adds an account (before or after start).
    bool addUser(const QString& name, const QString& password, bool sysop,
                 const QStringList& keys = {});
    // Seeds the data files, starts the host and reads the ports it took from its log; false
    // with the reason in error().
    bool start();
    // Writes the profile "default" for this user and points HOSTLINK_HOME at it.
    void useProfile(const QString& user, const QString& password);
    void stop();         // SIGTERM: the host says "Session shutdown" and exits
    void kill();         // SIGKILL: the connection just drops
    void pause(bool on); // SIGSTOP / SIGCONT: replies wait meanwhile
    QString error() const { return error_; }
    QString log() const; // everything the host printed so far
    QString home() const { return dir_.path() + "/hostlink"; }

  private:
    bool runCommand(const QStringList& args, const QByteArray& input);
    bool writeSeed();
    QString config() const { return dir_.path() + "/bbshost.toml"; }

    QTemporaryDir dir_;
    std::unique_ptr<QProcess> host_;
    QMap<QString, QString> options_;
    QList<ScratchPuzzle> puzzles_;
    quint16 telnetPort_ = 0, linkPort_ = 0;
    QString error_;
    mutable QByteArray log_;
};
