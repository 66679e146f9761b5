// Centring, window menus, selection on Tab and the wait state.
#include "forms.h"

#include <QApplication>
#include <QCursor>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <cstring>

#ifdef ZINNOW_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

// Places windows, trims their title bars, sets the selection in line boxes on focus and runs the
// wait state. CenterForm measures the window and leaves the arithmetic to CenteredPosition.
// TrimSystemMenu and SelectOnTab attach filter objects that act on later events and are deleted
// with the widget that is their parent. The wait state is held in file-level variables, so the
// whole program has one wait at a time.
QPoint CenteredPosition(const QRect& window, const QRect& area, const QRect& screen) {
    int left = area.left() + (area.width() - window.width()) / 2;
    int top = area.top() + (area.height() - window.height()) / 2;
    left = qMax(left, 0);
    top = qMax(top, 0);
    const int overRight = left + window.width() - (screen.left() + screen.width());
    // On a screen 1000 wide that starts at 0, a window 400 wide at 700 is 100 over and moves to
    // 600. A window wider than that screen would land below 0, so it keeps its place.
    if (overRight > 0 && left - overRight > 0) left -= overRight;
    const int overBottom = top + window.height() - (screen.top() + screen.height());
    if (overBottom > 0 && top - overBottom > 0) top -= overBottom;
    return {left, top};
}

void CenterForm(QWidget* window, QWidget* owner) {
    if (!window || window->isMinimized() || window->isMaximized()) return;
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect screenRect = screen->geometry();
    QSize size = window->frameGeometry().size();
    if (size.width() > screenRect.width() || size.height() > screenRect.height()) {
        // resize() takes the size without the frame, so the frame's share is worked out first and
        // subtracted from the limits.
        const QSize frame = size - window->size();
        window->resize(qMin(size.width(), screenRect.width()) - frame.width(),
                       qMin(size.height(), screenRect.height()) - frame.height());
        size = window->frameGeometry().size();
    }
    const QRect area = owner && !owner->isMinimized() ? owner->frameGeometry() : screenRect;
    window->move(CenteredPosition(QRect(QPoint(0, 0), size), area, screenRect));
}

namespace {

// Qt's own window-manager hints on X11 always allow resizing, and without a close button they
// ask for every decoration (maximise too); a window of fixed size says what it allows itself.
class FixedFrame : public QObject {
  public:
    FixedFrame(QWidget* window, bool closable) : QObject(window), closable_(closable) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The native window that setHints needs exists by the time of the Show event. Returning
        // false leaves the event to the window's normal handling.
        if (event->type() == QEvent::Show) setHints(static_cast<QWidget*>(watched));
        return false;
    }

  private:
    void setHints(QWidget* window) const {
#ifdef ZINNOW_HAVE_XCB
        // Other platforms (offscreen among them) may offer the interface without a connection.
        if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11 || !x11->connection() || !window->windowHandle()) return;
        xcb_connection_t* connection = x11->connection();
        const char* name = "_MOTIF_WM_HINTS";
        // Asks the X server for the number of the property name and waits for the answer. The
        // reply is allocated memory that the caller must free, so the atom is copied out first.
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, quint16(std::strlen(name)), name), nullptr);
        if (!reply) return;
        const xcb_atom_t atom = reply->atom;
        std::free(reply);
        enum : quint32{FUNCTIONS = 1, DECORATIONS = 2};
        enum : quint32{MOVE = 4, CLOSE = 32};
        enum : quint32{BORDER = 2, TITLE = 8, MENU = 16};
        // The first value says that the next two are filled in. The second is 36 (4 + 32) for a
        // closable window and 4 for one that can only be moved.
        const quint32 hints[5] = {FUNCTIONS | DECORATIONS, MOVE | (closable_ ? CLOSE : 0u),
                                  BORDER | TITLE | MENU, 0, 0};
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()), atom,
                            atom, 32, 5, hints);
        // Requests are buffered by xcb; this sends the change now.
        xcb_flush(connection);
#else
        (void)window;
        (void)closable_;
#endif
    }

    bool closable_;
};

} // namespace

// setWindowFlags hides a window that is already visible, so this belongs before show().
void TrimSystemMenu(QWidget* window, int style) {
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (style == 1) flags |= Qt::WindowCloseButtonHint;
    window->setWindowFlags(flags);
    window->installEventFilter(new FixedFrame(window, style == 1));
}

namespace {

class TabSelector : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::FocusIn) return false;
        auto* box = qobject_cast<QLineEdit*>(watched);
        if (!box) return false;
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // Shift+Tab arrives as the backtab reason and counts as Tab too; a mouse click does not.
        const bool byTab = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason;
        // After the box's own focus handling, which selects on its own terms.
        QTimer::singleShot(0, box, [box, byTab] {
            // The box is also the timer's context object, so this is not run if the box is deleted
            // first.
            if (byTab)
                box->selectAll();
            else
                box->deselect();
        });
        return false;
    }
};

// These pointers become null when their widget is destroyed, so EndWait can't touch a window or
// control that was deleted during the wait.
QPointer<QWidget> waitWindow;
QPointer<QWidget> waitControl;
bool waiting = false;

} // namespace

void SelectOnTab(QLineEdit* box) {
    box->installEventFilter(new TabSelector(box));
}

void BeginWait() {
    // A second pass would push another override cursor, and the single restore in EndWait would
    // leave it showing.
    if (waiting) return;
    waiting = true;
    waitWindow = QApplication::activeWindow();
    // Read before the window is disabled, because that disables its children too and can take the
    // focus away from the control.
    waitControl = QApplication::focusWidget();
    if (waitWindow) waitWindow->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

// Does nothing when no wait is on, since both pointers are then null and waiting is false. The
// window is enabled before the focus is set because a disabled control can't take it.
void EndWait() {
    if (waitWindow) {
        waitWindow->setEnabled(true);
        waitWindow->activateWindow();
        if (waitControl) waitControl->setFocus();
    }
    waitWindow.clear();
    waitControl.clear();
    if (waiting) QApplication::restoreOverrideCursor();
    waiting = false;
}

bool Waiting() {
    return waiting;
}
