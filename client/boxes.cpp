// ErrorBox and WarnBox on top of the message box.
#include "boxes.h"

#include "frmMBox.h"

void ErrorBox(const QString& text) {
    MessageDialog(text, MB_OKONLY | MB_ICONSTOP, QStringLiteral("Zinnow!"));
}

void WarnBox(const QString& text) {
    MessageDialog(text, MB_OKONLY | MB_ICONEXCLAMATION, QStringLiteral("Zinnow!"));
}
