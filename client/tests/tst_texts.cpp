// The client's text routines, version and help names, units, centring and CP437.
#include "fields.h"
#include "forms.h"
#include "hostclient/cp437.h"
#include "program.h"
#include "units.h"

#include <QtTest>

// Checks the client's text, unit, placing and character-set routines by calling them directly,
// without opening a window. Most tests are table driven: Qt Test runs the function ending in _data
// first, then calls the test of the same name once for each row, and QFETCH picks up the columns
// by name. A column's name and type must therefore agree in both functions. The tests share no
// state and can run in any order.
class TextRoutines : public QObject {
    Q_OBJECT
  private slots:
    void getField_data();
    void getField();
    void fieldCount();
    void collapseSpaces_data();
    void collapseSpaces();
    void padNumber_data();
    void padNumber();
    void versionText_data();
    void versionText();
    void helpFileName();
    void unitsAtNinetySixDpi();
    void centredPosition_data();
    void centredPosition();
    void cp437KeepsControlBytesAndMapsTheUpperHalf();
};

// Fields are counted from 0. An index outside the text, below or above, gives an empty string,
// just as an empty field does, so a caller can't tell the two apart.
void TextRoutines::getField_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("field");
    QTest::newRow("first") << "A\tB" << 0 << "A";
    QTest::newRow("second") << "A\tB" << 1 << "B";
    QTest::newRow("past the end") << "A\tB" << 2 << "";
    QTest::newRow("empty middle") << "A\t\tC" << 1 << "";
    QTest::newRow("trailing tab") << "A\t" << 1 << "";
    QTest::newRow("negative") << "A" << -1 << "";
}

void TextRoutines::getField() {
    QFETCH(QString, text);
    QFETCH(int, n);
    QFETCH(QString, field);
    QCOMPARE(GetField(text, n), field);
}

// The count is the number of TABs plus one: empty text still has one empty field, and a TAB at the
// end opens another.
void TextRoutines::fieldCount() {
    QCOMPARE(FieldCount(QString()), 1);
    QCOMPARE(FieldCount("A\tB\t"), 3);
}

void TextRoutines::collapseSpaces_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("collapsed");
    QTest::newRow("three between") << "ONE   TWO"
                                   << "ONE TWO";
    // Blanks at the ends go altogether, while a run between words shrinks to one.
    QTest::newRow("ends") << "  ONE TWO  "
                          << "ONE TWO";
    QTest::newRow("only blanks") << "    "
                                 << "";
    QTest::newRow("many runs") << "A  B    C"
                               << "A B C";
}

void TextRoutines::collapseSpaces() {
    QFETCH(QString, text);
    QFETCH(QString, collapsed);
    QCOMPARE(CollapseSpaces(text), collapsed);
}

// The width counts digits only, so the sign comes on top: -250 at width 10 gives eleven
// characters. A number longer than the width is not cut.
void TextRoutines::padNumber_data() {
    QTest::addColumn<qint64>("number");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("padded");
    QTest::newRow("zero") << qint64(0) << 10 << "0000000000";
    QTest::newRow("round") << qint64(3) << 1 << "3";
    QTest::newRow("negative") << qint64(-250) << 10 << "-0000000250";
    QTest::newRow("wider than width") << qint64(12345) << 3 << "12345";
}

void TextRoutines::padNumber() {
    QFETCH(qint64, number);
    QFETCH(int, width);
    QFETCH(QString, padded);
    QCOMPARE(PadNumber(number, width), padded);
}

// The version is read from the last three characters, "401" giving 4.01. Unless there are three
// and they are digits, the result is 0.00.
void TextRoutines::versionText_data() {
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("version");
    QTest::newRow("digits") << "travk401"
                            << "4.01";
    QTest::newRow("one two three") << "prog123"
                                   << "1.23";
    QTest::newRow("letters") << "travkabc"
                             << "0.00";
    QTest::newRow("partly digits") << "travk4x1"
                                   << "0.00";
    QTest::newRow("short") << "41"
                           << "0.00";
}

void TextRoutines::versionText() {
    QFETCH(QString, base);
    QFETCH(QString, version);
    QCOMPARE(VersionText(base), version);
}

// Of these cases only the first takes over the program's own name. With no program path, or with
// zinnow.hlp, the name comes back as it was.
void TextRoutines::helpFileName() {
    QCOMPARE(HelpFileName("travk000.hlp", "/opt/zinnow/travk401"), QString("travk401.hlp"));
    QCOMPARE(HelpFileName("travk000.hlp", QString()), QString("travk000.hlp"));
    QCOMPARE(HelpFileName("zinnow.hlp", "/opt/travk401"), QString("zinnow.hlp"));
}

void TextRoutines::unitsAtNinetySixDpi() {
    // The offscreen platform reports 96 dots per inch: 15 units to the pixel.
    QCOMPARE(PxToUnitsX(30), 450);
    QCOMPARE(PxToUnitsY(40), 600);
    QCOMPARE(UnitsToPxX(6900), 460);
}

// The window is centred on the area and then pushed back onto the 800 by 600 screen. Near the
// right edge, centring gives x = 700 + (100 - 300) / 2 = 600, but a window 300 wide must start at
// 500 or less to fit.
void TextRoutines::centredPosition_data() {
    QTest::addColumn<QRect>("window");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QPoint>("place");
    const QRect screen(0, 0, 800, 600);
    QTest::newRow("screen") << QRect(0, 0, 200, 100) << screen << QPoint(300, 250);
    QTest::newRow("owner") << QRect(0, 0, 100, 100) << QRect(100, 100, 300, 300)
                           << QPoint(200, 200);
    QTest::newRow("owner off the left")
        << QRect(0, 0, 300, 100) << QRect(-200, 0, 200, 100) << QPoint(0, 0);
    QTest::newRow("owner near the right edge")
        << QRect(0, 0, 300, 100) << QRect(700, 100, 100, 100) << QPoint(500, 100);
}

void TextRoutines::centredPosition() {
    QFETCH(QRect, window);
    QFETCH(QRect, area);
    QFETCH(QPoint, place);
    QCOMPARE(CenteredPosition(window, area, QRect(0, 0, 800, 600)), place);
}

void TextRoutines::cp437KeepsControlBytesAndMapsTheUpperHalf() {
    // The literal is split because a hex escape takes in as many hex digits as follow: "\x01A"
    // would be read as a single character.
    const QByteArray bytes("\x01"
                           "A\t\x82\xE1\xFE",
                           6);
    const QString text = fromCp437(bytes);
    QCOMPARE(text, QString::fromUtf8("\x01"
                                     "A\t\xC3\xA9\xC3\x9F\xE2\x96\xA0"));
    QCOMPARE(toCp437(text), bytes);
    // The euro sign has no place in CP437, so it turns into a question mark.
    QCOMPARE(toCp437(QString::fromUtf8("\xE2\x82\xAC")), QByteArray("?"));
    // Every byte comes back from its character, and an emoji is two "?" (one per UTF-16 half).
    QByteArray all(256, '\0');
    for (int b = 0; b < 256; ++b)
        all[b] = char(b);
    // This holds only if no two bytes share a character in the table.
    QCOMPARE(toCp437(fromCp437(all)), all);
    QCOMPARE(toCp437(QString::fromUtf8("\xF0\x9F\x98\x80")), QByteArray("??"));
}

QTEST_MAIN(TextRoutines)
#include "tst_texts.moc"
