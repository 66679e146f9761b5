// The program's shared state and routines: start-up in its order, the rights check, and the
// ways the program ends.
#pragma once
#include <QString>
#include <functional>

class CallBack;
class HostLink;
class znw;

inline const QString APP_NAME = QStringLiteral("TRAVEK");
inline const QString TITLE = QStringLiteral("Zinnow!");
inline const QString HELP_FILE = QStringLiteral("travk000.hlp");

// Bits of the keys word of "sau:keys". Access is the play key: a user whose packets pass the
// host's client-key test and who may start games. The sysop bit is the host's sysop flag, the
// only one whose commands the server takes from the Sysop menu.
constexpr quint16 KEY_SYSOP = 0x0001;
constexpr quint16 KEY_ACCESS = 0x0002;

inline const QString NO_ACCESS = QStringLiteral("Sorry, you don't have access to this service");
inline const QString LOST_CONNECTION = QStringLiteral("Lost connection with server");

struct Program {
    bool StartingUp = false;
    QString VersionText = QStringLiteral("0.00");
    QString LastReply;
    qint32 PuzzleTotal = 0;
    QString ProgramDir; // where the program file, its sounds and its help live
    QString HelpFile;   // full path, as SetHelpFile made it
    quint16 Keys = 0;
    HostLink* link = nullptr;
    bool Ended = false;
    bool LossReported = false;
    // How the program ends (exit code); tests put their own here.
    std::function<void(int)> endProgram;
};

Program& program();
HostLink& Link();

// "1.23" for a base name ending in the digits 1, 2, 3; "0.00" otherwise.
QString VersionText(const QString& baseName);
// The configured help name with "000." and what follows replaced by the last three characters
// of the program's base name and ".hlp"; unchanged when it has no "000." or the path is empty.
QString HelpFileName(const QString& configured, const QString& programPath);
void SetHelpFile(const QString& programPath);

// homedir, its TRAVEK folder as the current directory, then regapp; false when homedir is empty,
// the folder cannot be made, or regapp fails (then why, when given, says which).
bool RegisterApp(const QString& name, CallBack* callback, QString* why = nullptr);
// connect with "default"; false (after the reason in a box and QuitProgram) when it fails.
bool ConnectHost();
// The whole start-up; the main window shown, or null when the program has ended.
znw* StartUp(const QString& programPath);
// freeup, unrapp, then the end at once.
void QuitProgram(int code = 0);
// freeup, "Lost connection with server", unrapp, the end. Only the first call acts.
void ConnectionLost();
