// The two message wrappers every window uses.
#pragma once
#include <QString>

// A message with an OK button and the stop icon, titled "Zinnow!".
void ErrorBox(const QString& text);
// The same with the exclamation icon.
void WarnBox(const QString& text);
