// The high-score window's lines from the binary block.
#include "hscfrm.h"
#include "scoreblock.h"
#include "support.h"

#include <QPushButton>
#include <QtTest>

namespace {

// Builds a reply block by hand: ten 32-bit scores, low byte first, then the names. A score of 500
// (0x1F4) becomes the bytes F4 01 00 00. At most ten scores fit into the 40 bytes, and places not
// given stay zero.
QByteArray block(const QList<qint32>& scores, const QByteArray& names) {
    QByteArray b(40, '\0');
    for (int i = 0; i < scores.size(); ++i)
        for (int k = 0; k < 4; ++k)
            b[4 * i + k] = char((quint32(scores[i]) >> (8 * k)) & 0xFF);
    return b + names;
}

} // namespace

class Scores : public QObject {
    Q_OBJECT
  private slots:
    // Qt Test calls this before each test function and again before each data row.
    void init() { resetProgram(); }
    void emptyTableShowsTenZeros();
    void namesAreDottedToThirtyCharacters_data();
    void namesAreDottedToThirtyCharacters();
    void scoresStayRightAligned();
    void headerColumns();
    void windowWithoutReplyShowsTheEmptyTable();
};

void Scores::emptyTableShowsTenZeros() {
    const QStringList lines = HighScoreLines(QByteArray(40, '\0'));
    QCOMPARE(lines.size(), 10);
    for (const QString& line : lines)
        QCOMPARE(line, QString(41, ' ') + '0');
}

// The name column is 30 characters wide: the name, one blank, then dots. Ten letters leave 19 dots
// (10 + 1 + 19 = 30), while 29 letters leave room for the blank alone.
void Scores::namesAreDottedToThirtyCharacters_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("29 characters") << QString(29, 'N') << QString(29, 'N') + ' ';
    QTest::newRow("10 characters") << "TENLETTERS"
                                   << "TENLETTERS " + QString(19, '.');
    QTest::newRow("1 character") << "X"
                                 << "X " + QString(28, '.');
}

void Scores::namesAreDottedToThirtyCharacters() {
    QFETCH(QString, name);
    QFETCH(QString, shown);
    const QStringList lines = HighScoreLines(block({500}, name.toLatin1() + '\t'));
    // Column 0 is blank, the name takes columns 1 to 30, and the score ends in column 41, so
    // mid(32) is its ten-character field.
    QCOMPARE(lines[0].mid(1, 30), shown);
    QCOMPARE(lines[0].mid(32), QString("       500"));
    QCOMPARE(lines[1], QString(41, ' ') + '0');
}

void Scores::scoresStayRightAligned() {
    // 2147483647 is the largest signed 32-bit value and fills the ten score columns exactly.
    const QStringList lines = HighScoreLines(block({2147483647, 12, 0}, "AL\tBO\tCY\t"));
    QCOMPARE(lines[0], " AL " + QString(27, '.') + " 2147483647");
    QCOMPARE(lines[1], " BO " + QString(27, '.') + "         12");
    QCOMPARE(lines[2], QString(41, ' ') + '0'); // a score of 0 shows no name
}

void Scores::headerColumns() {
    const QString header = HighScoreHeader();
    QCOMPARE(header.indexOf("User-ID"), 1);
    // "Score" starts at 37 and so ends in column 41, above the last digit of the scores.
    QCOMPARE(header.indexOf("Score"), 37);
}

void Scores::windowWithoutReplyShowsTheEmptyTable() {
    hscfrm window; // not connected: the request fails and the block stays zero
    QCOMPARE(window.windowTitle(), QString("High Scores"));
    QCOMPARE(window.lines().size(), 14);
    // Four lines stand above the table, so the ten score lines begin at index 4.
    QCOMPARE(window.lines().mid(4), HighScoreLines(QByteArray(40, '\0')));
    QVERIFY(window.OKBut()->geometry().center().x() - window.width() / 2 <= 1);
}

QTEST_MAIN(Scores)
#include "tst_scores.moc"
