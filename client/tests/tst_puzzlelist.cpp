// The puzzle list's order, search and pages, apart from the window.
#include "puzzlelist.h"

#include <QtTest>

namespace {
const QStringList ENTRIES = {"APPLE PIE\tFOOD", "BANANA\tFOOD",      "BANANA SPLIT\tFOOD",
                             "CHERRY\tFOOD",    "DATE NIGHT\tEVENT", "EGG ROLL\tFOOD",
                             "FIG TREE\tTHING", "GRAPE\tFOOD",       "HONEYDEW\tFOOD",
                             "ICE CREAM\tFOOD", "JAM\tFOOD"};
}

class PuzzleEntries : public QObject {
    Q_OBJECT
  private slots:
    void orderFollowsTheHostWithoutCase();
    void sortedIndexKeepsOrder();
    void findItem_data();
    void findItem();
    void nearEnd();
    void pageEntriesStopAtTheEmptyPair();
};

void PuzzleEntries::orderFollowsTheHostWithoutCase() {
    // A phrase sorts before a longer one that begins with it (TAB is below the blank).
    QVERIFY(CompareEntries("BANANA\tFOOD", "BANANA SPLIT\tFOOD") < 0);
    QVERIFY(CompareEntries("banana\tfood", "BANANA\tFOOD") == 0);
    // Byte order, not a folded one: "_" (0x5F) sorts after the capitals as the host has it.
    QVERIFY(CompareEntries("A_B\tX", "AZB\tX") > 0);
}

void PuzzleEntries::sortedIndexKeepsOrder() {
    QCOMPARE(SortedIndex(ENTRIES, "AARDVARK\tANIMAL"), 0);
    QCOMPARE(SortedIndex(ENTRIES, "BANANA BREAD\tFOOD"), 2);
    QCOMPARE(SortedIndex(ENTRIES, "ZEBRA\tANIMAL"), ENTRIES.size());
}

void PuzzleEntries::findItem_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("index");
    QTest::newRow("prefix of an entry") << "CHE" << 3;
    QTest::newRow("small letters") << "grape" << 7;
    // An exact phrase finds its own entry, not the one before it.
    QTest::newRow("whole phrase") << "BANANA SPLIT" << 2;
    QTest::newRow("phrase that others begin with") << "BANANA" << 1;
    QTest::newRow("between two entries") << "BANANAS" << 3;
    QTest::newRow("beyond the last: past the end") << "ZZZ" << 11;
    QTest::newRow("before the first") << "A" << 0;
}

void PuzzleEntries::findItem() {
    QFETCH(QString, text);
    QFETCH(int, index);
    QCOMPARE(FindItem(ENTRIES, text), index);
}

void PuzzleEntries::nearEnd() {
    QVERIFY(!NearEnd(1, 10));
    QVERIFY(NearEnd(2, 10));
    QVERIFY(NearEnd(0, 0));
}

void PuzzleEntries::pageEntriesStopAtTheEmptyPair() {
    QCOMPARE(PageEntries("FOOD\tAPPLE PIE\tTHING\tFIG TREE\t"),
             (QStringList{"APPLE PIE\tFOOD", "FIG TREE\tTHING"}));
    QCOMPARE(PageEntries(QString()), QStringList());
    // A pair with only one side still counts; only two empty fields end the page.
    QCOMPARE(PageEntries("\tLONELY\t\t\tLATER"), (QStringList{"LONELY\t"}));
}

QTEST_MAIN(PuzzleEntries)
#include "tst_puzzlelist.moc"
