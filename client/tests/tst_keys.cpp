// Keys and placement of the windows without a host: no two controls of a window, nor two items
// of a menu, answer the same Alt key, and the main window first shows centred on its screen.
#include "About.h"
#include "EditPuz.h"
#include "IBox.h"
#include "PuzList.h"
#include "frmMBox.h"
#include "hostclient/signindialog.h"
#include "hscfrm.h"
#include "support.h"
#include "znw.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QtTest>
#include <memory>

namespace {

// The key after a single '&', as a capital; null when the text has none.
QChar mnemonicOf(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&') continue;
        if (text[i + 1] == '&') {
            ++i;
            continue;
        }
        return text[i + 1].toUpper();
    }
    return {};
}

// "key: first, second" for every key that more than one of the texts claims.
QStringList clashesOf(const QString& scope, const QStringList& texts) {
    QMap<QChar, QStringList> owners;
    for (const QString& text : texts)
        if (const QChar key = mnemonicOf(text); !key.isNull()) owners[key] << text;
    QStringList clashes;
    for (auto it = owners.begin(); it != owners.end(); ++it)
        if (it.value().size() > 1)
            clashes << scope + ": Alt+" + it.key() + " for " + it.value().join(", ");
    return clashes;
}

// A window's controls and its menu bar's titles share the Alt keys, hidden or disabled ones
// included (they still take the key); each menu's items are a scope of their own.
QStringList clashesIn(QWidget* window) {
    QStringList texts;
    QStringList clashes;
    if (auto* main = qobject_cast<QMainWindow*>(window)) {
        for (QAction* action : main->menuBar()->actions())
            texts << action->text();
        for (QMenu* menu : main->menuBar()->findChildren<QMenu*>()) {
            QStringList items;
            for (QAction* action : menu->actions())
                items << action->text();
            clashes << clashesOf(window->objectName() + "/" + menu->title(), items);
        }
    }
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
        if (button->window() == window) texts << button->text();
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->window() == window && label->buddy()) texts << label->text();
    return clashes << clashesOf(window->metaObject()->className(), texts);
}

} // namespace

class Keys : public QObject {
    Q_OBJECT
  private slots:
    void init() { resetProgram(); }
    void cleanup() { QVERIFY(!QApplication::activeModalWidget()); }

    void clashesAreFound();
    void noWindowHasClashingAccelerators();
    void mainWindowShowsCentred();
};

void Keys::clashesAreFound() {
    QCOMPARE(clashesOf("w", {"&Sysop", "&Spin", "S&ysop", "a && b", "&Guess"}),
             QStringList{"w: Alt+S for &Sysop, &Spin"});
}

void Keys::noWindowHasClashingAccelerators() {
    std::vector<std::unique_ptr<QWidget>> windows;
    windows.emplace_back(new znw);
    auto* list = new PuzList;
    windows.emplace_back(list);
    windows.emplace_back(new EditPuz(list, true));
    windows.emplace_back(new EditPuz(list, false));
    windows.emplace_back(new hscfrm);
    windows.emplace_back(new About);
    windows.emplace_back(new IBox("Prompt", "Title", "", 10));
    for (int set = MB_OKONLY; set <= MB_RETRYCANCEL; ++set)
        windows.emplace_back(new frmMBox("Text", set, "Title"));
    windows.emplace_back(new SignInDialog("host", "USER", "problem"));
    QStringList clashes;
    for (const auto& window : windows)
        clashes << clashesIn(window.get());
    QVERIFY2(clashes.isEmpty(), qPrintable(clashes.join("\n")));
    // The editors go before the list that owns them.
    windows[3].reset();
    windows[2].reset();
}

void Keys::mainWindowShowsCentred() {
    znw w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QRect screen = w.screen()->geometry();
    const QPoint off = w.frameGeometry().center() - screen.center();
    QVERIFY2(qAbs(off.x()) <= 2 && qAbs(off.y()) <= 2,
             qPrintable(QString("%1,%2 off the centre").arg(off.x()).arg(off.y())));
    QVERIFY(w.width() >= w.minimumSizeHint().width());
}

QTEST_MAIN(Keys)
#include "tst_keys.moc"
