// Dialog answering for tests: a short timer looks for the modal box on top and answers it.
#include "support.h"

#include "IBox.h"
#include "frmMBox.h"
#include "program.h"
#include "sounds.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace {
int endCode = -1;
}

QStringList answeringDialogs(const std::function<void()>& step,
                             const std::function<void(QWidget*)>& answer) {
    QStringList seen;
    QPointer<QWidget> last;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == last || !modal->isVisible()) return;
        if (!qobject_cast<frmMBox*>(modal) && !qobject_cast<IBox*>(modal)) return;
        last = modal;
        if (auto* box = qobject_cast<frmMBox*>(modal)) seen.append(box->lines().join(' '));
        answer(modal);
        last = nullptr;
    });
    timer.start();
    step();
    timer.stop();
    return seen;
}

void pressButton(QWidget* box, const QString& caption) {
    if (auto* input = qobject_cast<IBox*>(box)) {
        input->response()->setText(caption);
        input->okButton()->click();
        return;
    }
    for (QPushButton* b : box->findChildren<QPushButton*>())
        if (b->text() == caption) {
            b->click();
            return;
        }
}

void pressDefault(QWidget* box) {
    if (auto* input = qobject_cast<IBox*>(box)) {
        input->cancelButton()->click();
        return;
    }
    if (auto* m = qobject_cast<frmMBox*>(box)) m->defaultButton()->click();
}

void resetProgram() {
    Program& p = program();
    p.StartingUp = false;
    p.LastReply.clear();
    p.PuzzleTotal = 0;
    p.Ended = false;
    p.LossReported = false;
    endCode = -1;
    p.endProgram = [](int code) { endCode = code; };
    Sounds::instance().setSilent(true);
}

int endedWith() {
    return endCode;
}
