// Host profiles: their lines, their errors, and a password kept out of a file others can read.
#include "hostclient/profile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Checks parseProfile on plain text and loadProfile on files written to a temporary directory.
// Both return a ProfileResult, which holds a profile on success and an error text on refusal. The
// bad texts and the file permissions are tables: Qt Test calls the _data method first, then runs
// the test of the same name once for each row.
class Profiles : public QObject {
    Q_OBJECT
  private slots:
    void parsesSettings();
    void refusesBadProfiles_data();
    void refusesBadProfiles();
    void passwordOfAFileOthersMayReadIsNotUsed_data();
    void passwordOfAFileOthersMayReadIsNotUsed();
    void oversizedFileIsRefused();
};

void Profiles::parsesSettings() {
    // The text mixes a comment, a blank line and uneven spaces around keys and values. Only the
    // first equals sign splits a line, so "password = a = b" yields "a = b".
    const ProfileResult r = parseProfile("# mine\n host = bbs.example \nport=6000\nuser = SAM\n"
                                         "password = a = b\ntimeout = 5\n\n");
    QVERIFY2(r.profile, qPrintable(r.error));
    QCOMPARE(r.profile->host, QString("bbs.example"));
    QCOMPARE(r.profile->port, quint16(6000));
    QCOMPARE(r.profile->user, QString("SAM"));
    QCOMPARE(*r.profile->password, QString("a = b"));
    // The profile gives seconds and the field holds milliseconds: 5 becomes 5000.
    QCOMPARE(r.profile->timeoutMs, 5000);
    const ProfileResult plain = parseProfile("user = SAM");
    QCOMPARE(plain.profile->port, quint16(5151));
    // A missing password is an empty optional, which differs from a password that is present but
    // blank.
    QVERIFY(!plain.profile->password);
}

void Profiles::refusesBadProfiles_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    // A missing key belongs to no single line, so this error has no line number, unlike the
    // others, which count from 1.
    QTest::newRow("no user") << "host = x"
                             << "no user given";
    QTest::newRow("no equals sign") << "user SAM"
                                    << "line 1: expected key = value";
    QTest::newRow("unknown key") << "user = SAM\ncolour = red"
                                 << "line 2: unknown key \"colour\"";
    QTest::newRow("port 0") << "user = SAM\nport = 0"
                            << "line 2: bad value for port";
    // 70000 is above 65535, the most a quint16 port can hold, so it must be refused rather than
    // wrapped to 4464.
    QTest::newRow("port too big") << "user = SAM\nport = 70000"
                                  << "line 2: bad value for port";
    QTest::newRow("user too long") << "user = " + QString(30, 'U') << "line 1: bad value for user";
    QTest::newRow("timeout not a number") << "user = S\ntimeout = soon"
                                          << "line 2: bad value for timeout";
}

void Profiles::refusesBadProfiles() {
    QFETCH(QString, text);
    QFETCH(QString, error);
    const ProfileResult r = parseProfile(text);
    QVERIFY(!r.profile);
    QCOMPARE(r.error, error);
}

void Profiles::passwordOfAFileOthersMayReadIsNotUsed_data() {
    QTest::addColumn<int>("permissions");
    QTest::addColumn<bool>("used");
    // The column is a plain int, so the flags are cast here and turned back into
    // QFile::Permissions by the test.
    QTest::newRow("owner only") << int(QFile::ReadOwner | QFile::WriteOwner) << true;
    QTest::newRow("group may read") << int(QFile::ReadOwner | QFile::ReadGroup) << false;
    QTest::newRow("anyone may read") << int(QFile::ReadOwner | QFile::ReadOther) << false;
}

void Profiles::passwordOfAFileOthersMayReadIsNotUsed() {
    QFETCH(int, permissions);
    QFETCH(bool, used);
    QTemporaryDir home;
    QFile file(home.path() + "/default.profile");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("user = SAM\npassword = secret\n");
    // Closing flushes the buffered text, so loadProfile reads the whole file.
    file.close();
    file.setPermissions(QFile::Permissions(permissions));
    const ProfileResult r = loadProfile(home.path(), "default");
    // Wider read permission costs only the password; the profile itself still loads.
    QVERIFY(r.profile);
    QCOMPARE(r.profile->password.has_value(), used);
}

void Profiles::oversizedFileIsRefused() {
    QTemporaryDir home;
    QFile file(home.path() + "/default.profile");
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file is 11 + 5000 = 5011 bytes. Its first line is a valid profile and the rest one long
    // comment, so only the size can cause the refusal.
    file.write("user = SAM\n" + QByteArray(5000, '#'));
    file.close();
    const ProfileResult r = loadProfile(home.path(), "default");
    QVERIFY(!r.profile);
    QVERIFY(r.error.endsWith("longer than 4096 bytes"));
    // A profile that does not exist also comes back as a result without a profile.
    QVERIFY(!loadProfile(home.path(), "missing").profile);
}

QTEST_MAIN(Profiles)
#include "tst_profile.moc"
