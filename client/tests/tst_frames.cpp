// The client-link frames against byte strings: what the client sends and how it decodes.
#include "hostclient/frame.h"

#include <QtTest>

using frames::FrameDecoder;
using frames::Kind;

namespace {

// Checks the frames of the client link byte by byte, with no socket involved. The first tests
// compare encoded frames with written-out bytes, which fixes the layout; the others feed a
// FrameDecoder whole, split and faulty input and look at the status of next(). The decoder is fed
// first and then asked until it has no complete frame left. Once it has reported Bad it stays so,
// whatever is fed afterwards.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// The encoder serves for host kinds as well, so these tests lean on the layout that
// clientFramesHaveTheirLayout checks.
QByteArray hostFrame(Kind kind, const QByteArray& payload) {
    return frames::encodeFrame(kind, payload);
}

} // namespace

class Frames : public QObject {
    Q_OBJECT
  private slots:
    void clientFramesHaveTheirLayout();
    void tooLongCommandsMakeNoFrame();
    void decodesSplitAtEveryPosition();
    void refusesBadFrames_data();
    void refusesBadFrames();
    void holdsNoMoreThanOneFrame();
};

// A frame is a four-byte length, high byte first, then the kind and the payload. The length leaves
// out its own four bytes: "SAM", a zero byte and "pw" are 6, plus the kind 7.
void Frames::clientFramesHaveTheirLayout() {
    QCOMPARE(frames::loginFrame("SAM", "pw"),
             bytes({0, 0, 0, 7, 0x01, 'S', 'A', 'M', 0, 'p', 'w'}));
    QCOMPARE(frames::commandFrame(0x01020304, "sau:keys"),
             bytes({0, 0, 0, 13, 0x04, 1, 2, 3, 4, 's', 'a', 'u', ':', 'k', 'e', 'y', 's'}));
    // The command has a two-byte length of its own, because data follows it: 1 kind + 4 id + 2 + 8
    // command + 2 data = 17.
    QCOMPARE(frames::dataFrame(7, "sau:edit", "AB"),
             bytes({0,   0,   0,   17,  0x05, 0,   0,   0,   7,   0,  8,
                    's', 'a', 'u', ':', 'e',  'd', 'i', 't', 'A', 'B'}));
    QCOMPARE(frames::encodeFrame(Kind::Bye, {}), bytes({0, 0, 0, 1, 0x06}));
}

// A command that does not fit gives an empty array instead of a shortened frame. The longest one
// allowed has 65531 bytes: with 4 for the id and 1 for the kind it reaches exactly 65536.
void Frames::tooLongCommandsMakeNoFrame() {
    QVERIFY(frames::dataFrame(1, QByteArray(70000, 'x'), {}).isEmpty());
    QVERIFY(frames::commandFrame(1, QByteArray(65536, 'x')).isEmpty());
    QVERIFY(!frames::commandFrame(1, QByteArray(65531, 'x')).isEmpty());
}

void Frames::decodesSplitAtEveryPosition() {
    const QByteArray stream = hostFrame(Kind::ReplyText, bytes({0, 0, 0, 9, 1, 'X'})) +
                              hostFrame(Kind::Refused, bytes({0, 0, 0, 10})) +
                              hostFrame(Kind::Event, "Session shutdown");
    // The frames take 11 + 9 + 21 = 41 bytes. The cut runs from 0 to 41 inclusive, so one part may
    // also be empty.
    for (int cut = 0; cut <= stream.size(); ++cut) {
        FrameDecoder decoder;
        QList<frames::Frame> got;
        frames::Frame frame;
        for (const QByteArray& part : {stream.left(cut), stream.mid(cut)}) {
            decoder.feed(part);
            // One feed can complete several frames, so next() is called until it has no more to
            // give.
            while (decoder.next(frame) == FrameDecoder::Status::Good)
                got.append(frame);
        }
        QVERIFY(!decoder.failed());
        QCOMPARE(got.size(), 3);
        QCOMPARE(got[0].kind, Kind::ReplyText);
        QCOMPARE(got[0].payload, bytes({0, 0, 0, 9, 1, 'X'}));
        QCOMPARE(got[1].kind, Kind::Refused);
        QCOMPARE(got[2].payload, QByteArray("Session shutdown"));
    }
}

// Each row is refused at the earliest byte that shows the fault. The length 0, 1, 0, 1 is 65537,
// one over the limit. A reply of length 3 has 2 bytes where the id needs 4; a refusal of length 6
// has one byte after its id.
void Frames::refusesBadFrames_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::newRow("length 0") << bytes({0, 0, 0, 0, 0x85});
    // A bad length is judged on its four bytes: a host that sends nothing more must not hold
    // the client waiting.
    QTest::newRow("length 0, its four bytes alone") << bytes({0, 0, 0, 0});
    QTest::newRow("length over 65536, its four bytes alone") << bytes({0, 1, 0, 1});
    QTest::newRow("unknown kind, before its body") << bytes({0, 0, 0, 50, 0x42});
    QTest::newRow("client kind from the host") << bytes({0, 0, 0, 1, 0x04});
    QTest::newRow("reply without request id") << bytes({0, 0, 0, 3, 0x85, 0, 0});
    QTest::newRow("refusal with extra bytes") << bytes({0, 0, 0, 6, 0x87, 0, 0, 0, 1, 9});
}

void Frames::refusesBadFrames() {
    QFETCH(QByteArray, input);
    FrameDecoder decoder;
    decoder.feed(input);
    frames::Frame frame;
    QCOMPARE(decoder.next(frame), FrameDecoder::Status::Bad);
    QVERIFY(decoder.failed());
    // A good frame must not revive the decoder: after a bad one it is no longer known where the
    // next frame starts.
    decoder.feed(hostFrame(Kind::Event, "Connection down"));
    QCOMPARE(decoder.next(frame), FrameDecoder::Status::Bad); // failed for good
}

void Frames::holdsNoMoreThanOneFrame() {
    // The largest frame is accepted whole; nothing is allocated from a length alone.
    FrameDecoder decoder;
    // 65535 bytes of payload and the kind make 65536, the longest frame allowed.
    QByteArray big = hostFrame(Kind::ReplyBinary, QByteArray(65535, 'z'));
    decoder.feed(big.left(4));
    frames::Frame frame;
    QCOMPARE(decoder.next(frame), FrameDecoder::Status::NeedMore);
    // Only the four length bytes are held while the rest is awaited.
    QCOMPARE(decoder.buffered(), 4);
    decoder.feed(big.mid(4));
    QCOMPARE(decoder.next(frame), FrameDecoder::Status::Good);
    QCOMPARE(frame.payload.size(), 65535);
    QCOMPARE(decoder.buffered(), 0);
}

QTEST_MAIN(Frames)
#include "tst_frames.moc"
