// The small windows and helpers without a host: help and its index, the About box's lines, the
// editor's input rules, the balloon over a vowel and selection on Tab.
#include "About.h"
#include "BHelp.h"
#include "EditPuz.h"
#include "Panel.h"
#include "PuzList.h"
#include "forms.h"
#include "help.h"
#include "program.h"
#include "sounds.h"
#include "support.h"
#include "znw.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>

namespace {
// The path comes from ZINNOW_SOURCE_DIR, which must name the source tree. Without it the path
// starts at /client and the help tests can't open their file.
QString helpSource() {
    return qEnvironmentVariable("ZINNOW_SOURCE_DIR") + "/client/help/travk.html";
}
} // namespace

// Drives the real windows without a connection. Where a window would read a host reply, the test
// puts the text into program().LastReply before building it, and modal questions are answered
// through answeringDialogs, which hands back the texts that came up.
class Windows : public QObject {
    Q_OBJECT
  private slots:
    // The settings the test writes go to a scratch directory, not the user's.
    void initTestCase() {
        // QSettings::setPath has no effect on QSettings objects that already exist, so it has to
        // run before a test creates one. Qt Test calls initTestCase once, ahead of the tests.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_.path());
    }
    void init() { resetProgram(); }
    // A modal dialog left open would take the input meant for the next test, so the test that left
    // it fails at once.
    void cleanup() { QVERIFY(!QApplication::activeModalWidget()); }

    void helpIndexComesFromTheHelpFile();
    void helpContentsOpenTheViewer();
    void helpSearchFollowsTheTypedWord();
    void aboutLines();
    void editorTakesCapitalsAndTidiesBlanks();
    void editorMovesBetweenLinesAndBeepsAtTheEnds();
    void editorRefusesAnEmptyCategory();
    void listSelectionStaysInsideTheList();
    void balloonOverACallableVowel();
    void soundsMuteAndVolumeAreKept();
    void selectOnTab();

  private:
    // The directory is deleted together with this object, so as a member it lasts for the whole
    // run.
    QTemporaryDir settings_;
};

void Windows::helpIndexComesFromTheHelpFile() {
    QFile file(helpSource());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QVector<HelpKeyword> words = HelpKeywords(QString::fromUtf8(file.readAll()));
    QVERIFY(words.size() > 10);
    QCOMPARE(words.first().word, QString("bankrupt"));
    QCOMPARE(words.first().anchor, QString("spin"));
    // A page without an index gives an empty list.
    QVERIFY(HelpKeywords("<html>no index</html>").isEmpty());
}

void Windows::helpContentsOpenTheViewer() {
    program().HelpFile = helpSource();
    ShowHelp(HELP_CONTENTS, {});
    QTextBrowser* viewer = HelpViewer();
    QVERIFY(viewer && viewer->isVisible());
    QVERIFY(viewer->toPlainText().contains("Spinning the wheel"));
    viewer->close();
    // With a path that can't be opened a message comes up in place of the viewer, and it names the
    // file without its directory.
    program().HelpFile = "/nonexistent/travk401.hlp";
    const QStringList seen = answeringDialogs([] { ShowHelp(HELP_CONTENTS, {}); }, pressDefault);
    QCOMPARE(seen, QStringList{"Cannot open the help file travk401.hlp"});
}

void Windows::helpSearchFollowsTheTypedWord() {
    HelpSearch search({{"bankrupt", "spin"}, {"vowels", "vowels"}, {"spin", "spin"}}, "", nullptr);
    // The search ignores case and matches the start of a word: "VO" finds "vowels".
    QTest::keyClicks(search.keyBox(), "VO");
    QCOMPARE(search.chosenAnchor(), QString("vowels"));
    search.keyBox()->setText("sp");
    QCOMPARE(search.list()->currentRow(), 2);
}

void Windows::aboutLines() {
    const QStringList lines =
        AboutLines("4.01", "1.00", qEnvironmentVariable("ZINNOW_SOURCE_DIR") + "/client/main.cpp");
    QCOMPARE(lines[0], QString("Zinnow! - Version 4.01"));
    QCOMPARE(lines[1], QString("Agent Version: 1.00"));
    QCOMPARE(lines[3], QString(30, '_'));
    QCOMPARE(lines[5], QString("File:  main.cpp"));
    QVERIFY(lines[7].startsWith("Size:  ") && lines[7].endsWith(" Bytes"));
    // For a file that doesn't exist the three lines about it (indexes 5 to 7) are left out, so
    // five remain.
    QCOMPARE(AboutLines("0.00", "1.00", "/nonexistent/travk401").size(), 5);
}

void Windows::editorTakesCapitalsAndTidiesBlanks() {
    program().LastReply = "2\t"; // an empty first page of a list of two
    PuzList list;
    EditPuz editor(&list, true);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    QCOMPARE(editor.windowTitle(), QString("New Puzzle"));
    // The list's reply gives a total of 2, so a new puzzle is numbered 3.
    QCOMPARE(editor.RecLabel()->text(), QString("Record No: 3"));
    QVERIFY(!editor.Dirty());
    editor.PuzText(1)->setFocus();
    // Letters turn into capitals while they are typed, but blanks stay until the line loses the
    // focus. Otherwise the blank between two words would vanish before the second word began.
    QTest::keyClicks(editor.PuzText(1), "  big  red ");
    QCOMPARE(editor.PuzText(1)->text(), QString("  BIG  RED "));
    QVERIFY(editor.Dirty());
    editor.PuzText(2)->setFocus(); // leaving the line tidies it
    QCOMPARE(editor.PuzText(1)->text(), QString("BIG RED"));
    QTest::keyClicks(editor.PuzText(2), "ball");
    QCOMPARE(editor.JoinLines("\t"), QString("BIG RED\tBALL"));
    QCOMPARE(editor.PuzText(2)->maxLength(), 18);
    QCOMPARE(editor.CatText()->maxLength(), 20);
    // Dirty: Cancel asks first; Cancel in the question keeps the editor.
    QStringList seen = answeringDialogs([&] { editor.CancelBut()->click(); },
                                        [](QWidget* b) { pressButton(b, "Cancel"); });
    QCOMPARE(seen, QStringList{"Throw away changes?"});
    QVERIFY(editor.isVisible());
    seen = answeringDialogs([&] { editor.CancelBut()->click(); },
                            [](QWidget* b) { pressButton(b, "OK"); });
    QVERIFY(!editor.isVisible());
}

// Moves with the arrow keys from line to line. The list's reply "0" with no entries is enough to
// build the editor.
void Windows::editorMovesBetweenLinesAndBeepsAtTheEnds() {
    program().LastReply = "0\t";
    PuzList list;
    EditPuz editor(&list, true);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    editor.PuzText(1)->setFocus();
    QTest::keyClick(editor.PuzText(1), Qt::Key_Up); // beeps, stays
    QVERIFY(editor.PuzText(1)->hasFocus());
    QTest::keyClick(editor.PuzText(1), Qt::Key_Down);
    QVERIFY(editor.PuzText(2)->hasFocus());
    QTest::keyClick(editor.PuzText(2), Qt::Key_Return); // dropped: the editor stays open
    QVERIFY(editor.isVisible());
    QVERIFY(editor.PuzText(2)->hasFocus());
    editor.hide();
}

// The category is looked at before the puzzle's lines. Whichever is empty, the editor stays open
// and puts the focus into the field that needs filling.
void Windows::editorRefusesAnEmptyCategory() {
    program().LastReply = "0\t";
    PuzList list;
    EditPuz editor(&list, true);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    editor.CatText()->setText("   ");
    editor.PuzText(1)->setText("SOME WORDS");
    editor.OKBut()->click(); // nothing is sent: the category is empty once tidied
    QVERIFY(editor.isVisible());
    QVERIFY(editor.CatText()->hasFocus());
    editor.CatText()->setText("THING");
    editor.PuzText(1)->clear();
    editor.OKBut()->click();
    QVERIFY(editor.isVisible());
    QVERIFY(editor.PuzText(1)->hasFocus());
    editor.hide();
}

void Windows::listSelectionStaysInsideTheList() {
    // The reply starts with the total, followed by pairs of category and phrase. The list keeps
    // them the other way round, as phrase, TAB, category.
    program().LastReply = "5\tC\tAPPLE\tC\tBERRY\tC\tCHERRY\t"; // three of five loaded
    PuzList list;
    QCOMPARE(list.entries(), (QStringList{"APPLE\tC", "BERRY\tC", "CHERRY\tC"}));
    QCOMPARE(list.selectedIndex(), 0);
    QCOMPARE(list.RecLabel()->text(), QString("Record Number 1 of 5"));
    // An entry that would come last belongs to a page not loaded yet.
    QVERIFY(!list.addLoadedEntry("DATE\tC"));
    QVERIFY(list.addLoadedEntry("BANANA\tC"));
    QCOMPARE(list.entries().size(), 4);
    list.SelectItem(3);
    list.removeEntry(3); // the last entry goes: the selection moves back onto the list
    // Index 3 no longer exists, so the selection is held to the last entry, index 2.
    list.SelectItem(3);
    QCOMPARE(list.selectedIndex(), 2);
    // The entries move up after each removal, so taking out index 0 three times empties the list.
    for (int i = 0; i < 3; ++i)
        list.removeEntry(0);
    list.SelectItem(0);
    QCOMPARE(list.selectedIndex(), -1);
    const QStringList seen =
        answeringDialogs([&] { list.button("DeleteBut")->click(); }, pressDefault);
    QVERIFY(seen.isEmpty()); // nothing selected: nothing asked, nothing sent
}

void Windows::balloonOverACallableVowel() {
    znw w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The fields are round 1, eight wheel values in steps of 100, a vowel price of 250, the
    // category and one board line. ApplyState makes the game active without a host, and since
    // nothing has been spun, vowels may be called and consonants may not.
    w.ApplyState("1\t8\t100\t250\tPHRASE\t\x01\x01");
    QTest::mouseMove(w.Letter(20)); // T: no tip for a consonant
    QVERIFY(BHelp::instance().control() != w.Letter(20));
    QTest::mouseMove(w.Letter(5));
    QCOMPARE(BHelp::instance().control(), w.Letter(5));
    // The balloon puts a blank at both ends and shows the carriage return in the text as a line
    // break.
    QCOMPARE(BHelp::instance().text(), QString(" Vowels cost \n 250 Points! "));
    BHelp::instance().HideBalloon();
}

// Tab must select the second field's text, while focus by mouse must leave it unselected. The QTRY
// macros run the event loop until the condition holds, since the change may come with a later
// event.
void Windows::selectOnTab() {
    QWidget form;
    auto* first = new QLineEdit("one", &form);
    auto* second = new QLineEdit("two words", &form);
    second->move(0, 40);
    SelectOnTab(second);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    first->setFocus();
    QTest::keyClick(first, Qt::Key_Tab);
    QTRY_COMPARE(second->selectedText(), QString("two words"));
    first->setFocus();
    second->setFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(!second->hasSelectedText());
}

void Windows::soundsMuteAndVolumeAreKept() {
    znw w;
    QSignalSpy played(&Sounds::instance(), &Sounds::played);
    w.action("mnuMute")->trigger();
    QVERIFY(Sounds::instance().muted());
    w.findChild<QAction*>("mnuVolume50")->trigger();
    QCOMPARE(Sounds::instance().volume(), 50);
    PlaySound("DING.WAV");
    // The signal counts requests to play, so a test can follow the sounds even while they are
    // muted.
    QCOMPARE(played.size(), 1); // still told, though nothing is heard
    const QSettings stored(QSettings::IniFormat, QSettings::UserScope, "Zinnow", "travk");
    QCOMPARE(stored.value("sound/muted").toBool(), true);
    QCOMPARE(stored.value("sound/volume").toInt(), 50);
    // Sounds::instance() is shared by the whole test program, so mute and volume are put back for
    // whatever test runs next.
    w.action("mnuMute")->trigger();
    w.findChild<QAction*>("mnuVolume100")->trigger();
    QVERIFY(!Sounds::instance().muted());
}

QTEST_MAIN(Windows)
#include "tst_windows.moc"
