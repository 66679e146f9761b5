// Host profiles: the small key = value files in the host client's home directory that say where
// and as whom to connect.
#pragma once
#include <QString>
#include <optional>

struct Profile {
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 5151;
    QString user;
    std::optional<QString> password; // none: the sign-in dialog asks
    int timeoutMs = 30000;           // how long a synchronous command waits for its reply
};

struct ProfileResult {
    std::optional<Profile> profile;
    QString error; // why there is no profile, naming the line
};

constexpr qsizetype MAX_PROFILE_SIZE = 4096;
constexpr qsizetype MAX_USER_LENGTH = 29;
constexpr qsizetype MAX_PASSWORD_LENGTH = 128;

// Parses the text of a profile: "key = value" lines, "#" comments, blank lines. Keys are host,
// port, user, password, timeout; "user" is required; unknown keys and bad values are errors.
ProfileResult parseProfile(const QString& text);

// Reads <home>/<name>.profile. A password in a file that others may read is ignored (with a
// warning on standard error) and asked for instead.
ProfileResult loadProfile(const QString& home, const QString& name);
