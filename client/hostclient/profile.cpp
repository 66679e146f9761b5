// Reading and checking host profiles.
#include "hostclient/profile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>

namespace {

using Setter = bool (*)(Profile&, const QString&);

// Like the other setters, this stores the value first and then says whether it is valid. That is
// enough because parseProfile discards the whole profile on false.
bool setHost(Profile& p, const QString& v) {
    p.host = v;
    return !v.isEmpty() && v.size() <= 255;
}

// The range is tested on the full number, not the narrowed one: 70000 would be stored as 4464, but
// the result is false.
bool setPort(Profile& p, const QString& v) {
    bool ok = false;
    const uint port = v.toUInt(&ok);
    p.port = quint16(port);
    return ok && port >= 1 && port <= 65535;
}

bool setUser(Profile& p, const QString& v) {
    p.user = v;
    return !v.isEmpty() && v.size() <= MAX_USER_LENGTH;
}

// An empty value is accepted and counts as a password, so "password =" signs in with an empty one
// and no dialog appears.
bool setPassword(Profile& p, const QString& v) {
    p.password = v;
    return v.size() <= MAX_PASSWORD_LENGTH;
}

bool setTimeout(Profile& p, const QString& v) {
    bool ok = false;
    const int seconds = v.toInt(&ok);
    p.timeoutMs = seconds * 1000;
    return ok && seconds >= 1 && seconds <= 600;
}

struct Key {
    const char* name;
    Setter set;
};

// A new key needs only a setter and a row here; parseProfile looks names up in this table, with
// case significant.
constexpr Key KEYS[] = {{"host", setHost},
                        {"port", setPort},
                        {"user", setUser},
                        {"password", setPassword},
                        {"timeout", setTimeout}};

} // namespace

// Stops at the first bad line. A key given twice keeps its last value, and trimming also removes
// the carriage return of Windows line ends.
ProfileResult parseProfile(const QString& text) {
    Profile profile;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const QString where = QStringLiteral("line %1: ").arg(i + 1);
        if (eq < 0) return {std::nullopt, where + QStringLiteral("expected key = value")};
        const QString key = line.left(eq).trimmed();
        // Only the first "=" separates, so "password = a=b" gives "a=b".
        const QString value = line.mid(eq + 1).trimmed();
        const Key* found = nullptr;
        for (const Key& k : KEYS)
            if (key == QLatin1String(k.name)) found = &k;
        if (!found) return {std::nullopt, where + QStringLiteral("unknown key \"%1\"").arg(key)};
        if (!found->set(profile, value))
            return {std::nullopt, where + QStringLiteral("bad value for %1").arg(key)};
    }
    // The user is the one required field because the others have defaults or, like the password,
    // may be missing.
    if (profile.user.isEmpty()) return {std::nullopt, QStringLiteral("no user given")};
    return {profile, {}};
}

ProfileResult loadProfile(const QString& home, const QString& name) {
    const QString path = home + QLatin1Char('/') + name + QStringLiteral(".profile");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, path + QStringLiteral(": cannot be read")};
    // Reading one byte past the limit tells a full file from an oversized one: 4096 bytes pass,
    // 4097 fail, and no more is ever read.
    const QByteArray bytes = file.read(MAX_PROFILE_SIZE + 1);
    if (bytes.size() > MAX_PROFILE_SIZE)
        return {std::nullopt, path + QStringLiteral(": longer than 4096 bytes")};
    ProfileResult result = parseProfile(QString::fromUtf8(bytes));
    if (!result.profile) {
        result.error = path + QStringLiteral(": ") + result.error;
        return result;
    }
    // Group access counts too, and either bit is enough: mode 0640 drops the password, 0600 keeps
    // it. Without one, signIn prompts.
    const auto others = QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (result.profile->password && (QFileInfo(path).permissions() & others)) {
        std::fprintf(stderr, "%s: readable by others, so its password is not used\n",
                     qPrintable(path));
        result.profile->password.reset();
    }
    return result;
}
