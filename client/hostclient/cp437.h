// Conversion between the host's CP437 bytes and the client's Unicode texts.
#pragma once
#include <QByteArray>
#include <QString>

// Bytes below 0x80 stay the same code points (control bytes such as the reply mark included);
// the upper half maps to its CP437 characters.
QString fromCp437(const QByteArray& bytes);
// Characters CP437 cannot hold become "?".
QByteArray toCp437(const QString& text);
