// Field access and small text helpers shared by every window.
#include "fields.h"

#include <QStringList>

// Cuts TAB-separated replies into fields and tidies or tests short texts. The functions keep no
// state between calls and don't depend on one another.
QString GetField(const QString& text, int n) {
    if (n < 0) return {};
    qsizetype start = 0;
    for (int i = 0; i < n; ++i) {
        const qsizetype tab = text.indexOf(QLatin1Char('\t'), start);
        if (tab < 0) return {};
        start = tab + 1;
    }
    const qsizetype end = text.indexOf(QLatin1Char('\t'), start);
    // A length of -1 takes the rest of the text, which serves the last field, as no TAB follows
    // it.
    return text.mid(start, end < 0 ? -1 : end - start);
}

int FieldCount(const QString& text) {
    return int(text.count(QLatin1Char('\t'))) + 1;
}

QString CollapseSpaces(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        // Skips a blank at the start or after a kept one, so at most one is left at the end to
        // chop.
        if (c == QLatin1Char(' ') && (out.isEmpty() || out.back() == QLatin1Char(' '))) continue;
        out.append(c);
    }
    if (out.endsWith(QLatin1Char(' '))) out.chop(1);
    return out;
}

QString PadNumber(qint64 number, int width) {
    // The sign is added after the padding, so -5 with width 3 gives "-005".
    const QString digits = QString::number(number < 0 ? -number : number);
    const QString padded = digits.rightJustified(width, QLatin1Char('0'));
    return number < 0 ? QLatin1Char('-') + padded : padded;
}

bool IsLetter(const QString& text) {
    return text.size() == 1 && text[0] >= QLatin1Char('A') && text[0] <= QLatin1Char('Z');
}

bool IsVowel(const QString& text) {
    return QStringLiteral("AEIOU").contains(text);
}

bool TakeMark(const QString& reply, QString& rest) {
    if (!reply.startsWith(REPLY_MARK)) {
        rest = reply;
        return false;
    }
    rest = reply.mid(1);
    return true;
}
