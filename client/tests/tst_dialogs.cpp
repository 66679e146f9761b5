// The message box, the input box and the balloon tip's placement.
#include "BHelp.h"
#include "IBox.h"
#include "balloon.h"
#include "frmMBox.h"
#include "messagelayout.h"
#include "support.h"
#include "units.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {

// Builds the message box, the input box and the balloon placement directly and checks their
// layout, keys and results. Most message box tests construct a frmMBox and read its lines, buttons
// and code without running it modally. The input box is run through InputDialog, which blocks, so
// answeringDialogs() has to answer it from a timer. Sizes are given in window units and turned
// into pixels for comparing, which is why several checks leave a little room for rounding.
QStringList captions(const frmMBox& box) {
    QStringList out;
    for (QPushButton* b : box.buttons())
        out << b->text();
    return out;
}

// Turns a pixel width into window units, the measure in which MESSAGE_LINE_UNITS is given.
int widthOf(const QString& s, const QFontMetrics& m) {
    return PxToUnitsX(m.horizontalAdvance(s));
}

} // namespace

// Most tests take their cases from a _data slot; resetProgram() runs before each case, and no
// modal box may be left after it.
class Dialogs : public QObject {
    Q_OBJECT
  private slots:
    void init() { resetProgram(); }
    void cleanup() { QVERIFY(!QApplication::activeModalWidget()); }

    void buttonSets_data();
    void buttonSets();
    void layoutInWindowUnits_data();
    void layoutInWindowUnits();
    void longTextWithoutBlanksIsCut();
    void longTextWithBlanksIsWrappedAtBlanks();
    void lineBreaksStartNewLines();
    void keysPressButtons_data();
    void keysPressButtons();
    void boxWithoutCancelIgnoresEscAndClose();
    void closingThroughTheWindowMenuGivesCancel();
    void inputBoxAnswers_data();
    void inputBoxAnswers();
    void inputBoxKeepsItsLimit();
    void balloonPlacement_data();
    void balloonPlacement();
};

// The low flag bits choose the set of buttons and the MB_DEFBUTTON bits the default among them. A
// default beyond the set, as the third of a single OK, falls back to the first button.
void Dialogs::buttonSets_data() {
    QTest::addColumn<int>("flags");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("defaultButton");
    QTest::newRow("OK") << int(MB_OKONLY) << QStringList{"OK"} << "OK";
    QTest::newRow("OK with 0x200 keeps OK")
        << int(MB_OKONLY | MB_DEFBUTTON3) << QStringList{"OK"} << "OK";
    QTest::newRow("OK Cancel, second")
        << int(MB_OKCANCEL | MB_DEFBUTTON2) << QStringList{"OK", "Cancel"} << "Cancel";
    QTest::newRow("Abort Retry Ignore, third")
        << int(MB_ABORTRETRYIGNORE | MB_DEFBUTTON3) << QStringList{"&Abort", "&Retry", "&Ignore"}
        << "&Ignore";
    QTest::newRow("Yes No Cancel")
        << int(MB_YESNOCANCEL) << QStringList{"&Yes", "&No", "Cancel"} << "&Yes";
    QTest::newRow("Yes No with 0x100")
        << int(MB_YESNO | MB_DEFBUTTON2) << QStringList{"&Yes", "&No"} << "&No";
    QTest::newRow("Retry Cancel") << int(MB_RETRYCANCEL) << QStringList{"&Retry", "Cancel"}
                                  << "&Retry";
}

void Dialogs::buttonSets() {
    QFETCH(int, flags);
    QFETCH(QStringList, buttons);
    QFETCH(QString, defaultButton);
    // The icon bit is added to each case to show that it does not disturb the choice of buttons.
    // No title is given, and the box then uses the program's name.
    frmMBox box("Question?", flags | MB_ICONQUESTION, QString());
    QCOMPARE(captions(box), buttons);
    QCOMPARE(box.defaultButton()->text(), defaultButton);
    QVERIFY(box.defaultButton()->isDefault());
    QCOMPARE(box.windowTitle(), QString("Zinnow!"));
}

// The minimum widths are the buttons, their gaps and the margins: two buttons need 2 * 900 + 300 +
// 2 * 270 = 2640 units, three need 3 * 900 + 2 * 270 + 2 * 270 = 3780. A single button has wider
// margins, 900 + 2 * 570 = 2040.
void Dialogs::layoutInWindowUnits_data() {
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("minimumWidth");
    QTest::addColumn<int>("gap");
    QTest::newRow("one button") << int(MB_OKONLY) << 2040 << 0;
    QTest::newRow("two buttons") << int(MB_YESNO) << 2640 << 300;
    QTest::newRow("three buttons") << int(MB_YESNOCANCEL) << 3780 << 270;
}

void Dialogs::layoutInWindowUnits() {
    QFETCH(int, flags);
    QFETCH(int, minimumWidth);
    QFETCH(int, gap);
    frmMBox box("Hi", flags, "T");
    // The 15 units leave room for what is lost when units become whole pixels.
    QVERIFY(PxToUnitsX(box.width()) >= minimumWidth - 15);
    const auto& buttons = box.buttons();
    for (QPushButton* b : buttons) {
        QCOMPARE(b->width(), UnitsToPxX(900));
        QCOMPARE(b->height(), UnitsToPxY(420));
        QCOMPARE(b->y(), buttons.first()->y());
    }
    // QRect::right() is the last pixel inside the button, one less than x plus width, hence the
    // further 1. A button at 10 that is 60 wide has right() 69; with the next one at 90 the gap is
    // 90 - 69 - 1 = 20.
    if (buttons.size() > 1)
        QCOMPARE(buttons[1]->x() - buttons[0]->geometry().right() - 1, UnitsToPxX(gap));
    // One row centred in the window, which ends 120 units below it.
    const int left = buttons.first()->x();
    const int right = box.width() - buttons.last()->geometry().right() - 1;
    // An odd number of spare pixels cannot be halved evenly, so the margins may differ slightly.
    QVERIFY(qAbs(left - right) <= 2);
    QVERIFY(qAbs(box.height() - buttons.first()->geometry().bottom() - 1 - UnitsToPxY(120)) <= 1);
}

void Dialogs::longTextWithoutBlanksIsCut() {
    frmMBox box(QString(300, 'x'), MB_OKONLY, "T");
    // The lines are joined with nothing between them, since a break inside an unbroken run drops
    // no character. What remains is the first 255 of the 300.
    QCOMPARE(box.lines().join(QString()), QString(255, 'x'));
}

void Dialogs::longTextWithBlanksIsWrappedAtBlanks() {
    QString text;
    // Ten words of 6 characters and fifty of 7, blanks included, make 410, or 409 once trimmed.
    // That is well over 255, so the test also shows that text with blanks is not cut there.
    for (int i = 0; i < 60; ++i)
        text += QStringLiteral("word%1 ").arg(i);
    frmMBox box(text.trimmed(), MB_OKONLY | MB_ICONEXCLAMATION, "T");
    QVERIFY(box.lines().size() > 1);
    const QFontMetrics metrics(box.font());
    for (const QString& line : box.lines()) {
        // Measured with the box's own font, since another font would give other widths.
        QVERIFY2(widthOf(line, metrics) <= MESSAGE_LINE_UNITS, qPrintable(line));
        QVERIFY(!line.startsWith(' ') && !line.endsWith(' '));
    }
    // The blank at each break is dropped, so joining the lines with one blank must give back the
    // whole text.
    QCOMPARE(box.lines().join(' '), text.trimmed());
}

void Dialogs::lineBreaksStartNewLines() {
    // The host folds CR LF into CR CR; that is one line break, not two.
    frmMBox box("Okay to delete record 3?\r\r\"HELLO\"", MB_OKCANCEL, "T");
    QCOMPARE(box.lines(), (QStringList{"Okay to delete record 3?", "\"HELLO\""}));
}

// Letters press the button whose caption marks them with "&". Enter follows the default, so with
// MB_DEFBUTTON2 it answers No, and Esc counts as Cancel where the set has one.
void Dialogs::keysPressButtons_data() {
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("result");
    QTest::newRow("y is Yes") << int(MB_YESNO) << int(Qt::Key_Y) << int(MB_YES);
    QTest::newRow("n is No") << int(MB_YESNOCANCEL) << int(Qt::Key_N) << int(MB_NO);
    QTest::newRow("i is Ignore") << int(MB_ABORTRETRYIGNORE) << int(Qt::Key_I) << int(MB_IGNORE);
    QTest::newRow("Enter is the default")
        << int(MB_YESNO | MB_DEFBUTTON2) << int(Qt::Key_Return) << int(MB_NO);
    QTest::newRow("Esc is Cancel") << int(MB_RETRYCANCEL) << int(Qt::Key_Escape) << int(MB_CANCEL);
}

void Dialogs::keysPressButtons() {
    QFETCH(int, flags);
    QFETCH(int, key);
    QFETCH(int, result);
    frmMBox box("Well?", flags, "T");
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // The key goes to the box itself and without Alt, so the plain letter has to be enough.
    QTest::keyClick(&box, Qt::Key(key));
    QVERIFY(!box.isVisible());
    // The box was only shown, not run modally, so the answer is read from code() after it has
    // hidden itself.
    QCOMPARE(box.code(), result);
}

// With OK alone there is no answer that Esc or closing could stand for, so the box stays up and
// its title bar offers no close button. Only the button ends it.
void Dialogs::boxWithoutCancelIgnoresEscAndClose() {
    frmMBox box("Only OK.", MB_OKONLY, "T");
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QTest::keyClick(&box, Qt::Key_Escape);
    box.close();
    QVERIFY(box.isVisible());
    QVERIFY(!(box.windowFlags() & Qt::WindowCloseButtonHint));
    box.buttons().first()->click();
    QVERIFY(!box.isVisible());
    QCOMPARE(box.code(), int(MB_OK));
}

// Closing is allowed here because the set has a Cancel, and the caller gets the same code as from
// that button.
void Dialogs::closingThroughTheWindowMenuGivesCancel() {
    frmMBox box("Close me", MB_YESNOCANCEL, "T");
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    box.close();
    QVERIFY(!box.isVisible());
    QCOMPARE(box.code(), int(MB_CANCEL));
}

void Dialogs::inputBoxAnswers_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("answer");
    QTest::newRow("OK") << "ok"
                        << "HELLO THERE";
    QTest::newRow("Cancel") << "cancel"
                            << "";
    QTest::newRow("Esc") << "esc"
                         << "";
    QTest::newRow("window menu") << "close"
                                 << "";
}

void Dialogs::inputBoxAnswers() {
    QFETCH(QString, how);
    QFETCH(QString, answer);
    // A start value no answer can equal: if InputDialog failed to return, an empty string here
    // would pass for Cancel.
    QString got = "unset";
    answeringDialogs([&] { got = InputDialog("Enter your guess:", "Zinnow!", "", 75); },
                     [&](QWidget* w) {
                         auto* box = qobject_cast<IBox*>(w);
                         // The text is filled in before every way out, so the cancelling cases
                         // prove that typed text is thrown away.
                         box->response()->setText("HELLO THERE");
                         if (how == "ok") box->okButton()->click();
                         if (how == "cancel") box->cancelButton()->click();
                         if (how == "esc") QTest::keyClick(box, Qt::Key_Escape);
                         if (how == "close") box->close();
                     });
    QCOMPARE(got, answer);
}

void Dialogs::inputBoxKeepsItsLimit() {
    IBox box("Prompt", "Title", "", 5);
    // Sent as key presses, so the limit is met as it is in typing: the sixth letter and those
    // after it are dropped.
    QTest::keyClicks(box.response(), "ABCDEFGH");
    QCOMPARE(box.response()->text(), QString("ABCDE"));
}

// The tip is 100 by 30. At y = 10 it has no room above the control but still fits beside it; at y
// = 0 it does not fit there either and goes below. At x = 60 it cannot reach out to the left, but
// centred it starts at 60 + 8 - 50 = 18 and fits.
void Dialogs::balloonPlacement_data() {
    QTest::addColumn<QRect>("control");
    QTest::addColumn<int>("placement");
    QTest::newRow("room above") << QRect(300, 300, 16, 23) << 1;
    QTest::newRow("near the top: to the left") << QRect(300, 10, 16, 23) << 4;
    QTest::newRow("at the top: below") << QRect(300, 0, 16, 23) << 6;
    QTest::newRow("top-left corner: below, right") << QRect(0, 0, 16, 23) << 8;
    QTest::newRow("left edge, room above: centred above") << QRect(60, 300, 16, 23) << 2;
}

void Dialogs::balloonPlacement() {
    QFETCH(QRect, control);
    QFETCH(int, placement);
    const QSize tip(100, 30);
    const QRect screen(0, 0, 800, 600);
    // Placement 1 is asked for each time; another number in the result means that it did not fit.
    const int chosen = ChooseBalloonPlacement(1, control, tip, screen);
    QCOMPARE(chosen, placement);
    const QRect at(BalloonPosition(chosen, control, tip, BALLOON_GAP_PX), tip);
    // Whatever the number, the tip must lie wholly on the screen and leave the control uncovered.
    QVERIFY(screen.contains(at));
    QVERIFY(!at.intersects(control));
}

QTEST_MAIN(Dialogs)
#include "tst_dialogs.moc"
