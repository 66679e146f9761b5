// The client's two conversions, as Qt texts, over the CP437 table it shares with the host.
#include "hostclient/cp437.h"

#include "wire/cp437.h"

QString fromCp437(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size());
    for (char c : bytes)
        text.append(QChar(char16_t(cp437_to_unicode(static_cast<unsigned char>(c)))));
    return text;
}

QByteArray toCp437(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    // A UTF-16 unit at a time: half of a surrogate pair has no CP437 form either.
    for (QChar ch : text) {
        const int byte = unicode_to_cp437(ch.unicode());
        bytes.append(byte < 0 ? '?' : char(byte));
    }
    return bytes;
}
