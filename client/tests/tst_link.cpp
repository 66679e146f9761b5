// hostlink against a real bbshost: sign-in with the password dialog's hook, refusals as empty
// replies, its own agent version, and asynchronous replies kept out of synchronous waits.
#include "hostclient/hostlink.h"
#include "hostfixture.h"
#include "support.h"

#include <QSignalSpy>
#include <QtTest>
#include <memory>

// Checks what a HostLink gives its callers offline, during sign-in, after a refusal, and when an
// asynchronous reply is due while a synchronous read waits. Each test gets a fresh HostFixture,
// and the online ones add an account and start the host, write a profile, and only then connect.
// Synchronous calls are judged by their return value, asynchronous ones by the CallBack event and
// what the link holds when it arrives.
class Link : public QObject {
    Q_OBJECT
  private slots:
    void init() { host_ = std::make_unique<HostFixture>(); }
    void cleanup() { host_.reset(); }

    void offlineLinkAnswersLocallyOrDenies();
    void signInAsksAgainAfterARefusal();
    void refusedCommandsGiveNothing();
    void asynchronousRepliesWaitForTheSynchronousOne();

  private:
    // The account is added before the start, and a failure there leaves the host unstarted;
    // callers then report the fixture's error().
    bool startHost() { return host_->addUser("PLAYER", "secret-PLAYER", false) && host_->start(); }
    std::unique_ptr<HostFixture> host_;
};

void Link::offlineLinkAnswersLocallyOrDenies() {
    HostLink link;
    CallBack cb;
    QSignalSpy events(&cb, &CallBack::Event);
    QCOMPARE(link.sreadpkv("s:agentver TRAVEK"), HostLink::agentVersion());
    QCOMPARE(link.sreadpkv("sau:keys"), QString());
    QVERIFY(link.sreadpk("sau:keys", 2).isEmpty());
    link.readpk("sau:spin", &cb);
    QVERIFY(events.isEmpty()); // never from inside the call
    // QTRY_COMPARE keeps the event loop running while it retries, which gives the deferred event
    // its chance to arrive.
    QTRY_COMPARE(events.size(), 1);
    QCOMPARE(events[0][0].toInt(), int(LinkEvent::OfflineReadDenied));
    QCOMPARE(events[0][1].toString(), QString("Offline read denied"));
}

void Link::signInAsksAgainAfterARefusal() {
    QVERIFY2(startHost(), qPrintable(host_->error()));
    host_->useProfile("PLAYER", "unused");
    Profile profile = *loadProfile(host_->home(), "default").profile;
    // Without a stored password the link has to ask the prompt, so the "unused" one written above
    // plays no part.
    profile.password.reset();
    HostLink link;
    QStringList problems;
    link.setPasswordPrompt([&](const QString&, const QString& user, const QString& problem) {
        problems << problem;
        // The problem is appended first, so size() is 1 on the first call, which answers "wrong",
        // and 2 on the second, which answers "secret-PLAYER", the password startHost() set.
        return std::optional<QString>(problems.size() == 1 ? "wrong" : "secret-" + user);
    });
    QVERIFY(link.connectWith(profile));
    QCOMPARE(problems.size(), 2);
    QVERIFY(problems[0].isEmpty());
    QVERIFY(!problems[1].isEmpty()); // the host's answer to the wrong password
    QVERIFY(link.runtimeFlags() & 0x00800000);
}

void Link::refusedCommandsGiveNothing() {
    QVERIFY2(startHost(), qPrintable(host_->error()));
    host_->useProfile("PLAYER", "secret-PLAYER");
    HostLink link;
    CallBack cb;
    QVERIFY(link.regapp("TRAVEK", &cb));
    QVERIFY(link.connect("default"));
    QCOMPARE(link.sreadpk("sau:keys", 2).size(), 2);
    QCOMPARE(link.sreadpkv("sau:reset"), QString());         // not a sysop: refused
    // This must come before "sau:new game" below, since the refusal depends on no game being open.
    QVERIFY(link.sreadpk("sau:spin", 4).isEmpty());          // no game: refused
    QCOMPARE(link.swrtdpkv("sau:edit", -1, "X"), QString()); // refused
    QCOMPARE(link.sreadpkv("sau:new game").left(1), QString(QChar(1)));
}

void Link::asynchronousRepliesWaitForTheSynchronousOne() {
    QVERIFY2(startHost(), qPrintable(host_->error()));
    host_->useProfile("PLAYER", "secret-PLAYER");
    HostLink link;
    CallBack cb;
    QVERIFY(link.regapp("TRAVEK", &cb));
    QVERIFY(link.connect("default"));
    QStringList names;
    QByteArray keys;
    QObject::connect(&cb, &CallBack::Event, [&](int, const QString& message) {
        names << link.namdpk() + "|" + message;
        keys = link.cbkrsp(2);
    });
    // This returns without waiting, so its reply is still outstanding when the synchronous read
    // starts.
    link.readpk("sau:keys", &cb);
    const QByteArray scores = link.sreadpk("sau:high scores", 340);
    // The 340 asked for is no exact length: the shorter reply comes back at its own size, without
    // padding.
    QCOMPARE(scores.size(), 40); // an empty table
    QVERIFY(names.isEmpty());    // the earlier reply is announced only after the wait
    QTRY_COMPARE(names, QStringList{"sau:keys|Packet received"});
    QCOMPARE(keys.size(), 2);
    link.wrtdpk("sau:nxtlist", -1, "A", &cb); // refused for a player: an empty "Write ok"
    // The count reaches 2 because a refused write still raises its event; only the empty reply
    // checked below shows the refusal.
    QTRY_COMPARE(names.size(), 2);
    QCOMPARE(names[1], QString("sau:nxtlist|Write ok"));
    QVERIFY(link.cbkrspv().isEmpty());
}

QTEST_MAIN(Link)
#include "tst_link.moc"
