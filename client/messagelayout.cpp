// Cutting and wrapping message texts.
#include "messagelayout.h"

namespace {

// Shortens long messages and breaks texts into lines. WrapMessage splits a text into paragraphs
// and hands each to WrapParagraph, which takes the front part found by longestFit, cuts it at a
// blank if it can and goes on with the rest. Widths come from the caller's measuring function, and
// the search relies on a longer front part not measuring narrower.
constexpr qsizetype SHORT_LIMIT = 255;
constexpr qsizetype LONG_LIMIT = 1024;

// Binary search over the length. The result is at least 1 even if one character is too wide, so
// WrapParagraph moves forward on each pass.
qsizetype longestFit(const QString& text, const MeasureUnits& width, int lineWidth) {
    qsizetype lo = 1, hi = text.size();
    while (lo < hi) {
        // Rounded up: with lo 3 and hi 4, rounding down would give 3 again and the loop would not
        // end.
        const qsizetype mid = (lo + hi + 1) / 2;
        if (width(text.left(mid)) <= lineWidth)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

QString dropLeadingBlanks(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text[i] == QLatin1Char(' '))
        ++i;
    return text.mid(i);
}

} // namespace

QString CutMessage(const QString& text) {
    if (text.size() <= SHORT_LIMIT) return text;
    if (!text.left(SHORT_LIMIT).contains(QLatin1Char(' '))) return text.left(SHORT_LIMIT);
    return text.left(LONG_LIMIT);
}

QStringList WrapParagraph(const QString& text, const MeasureUnits& width, int lineWidth) {
    QStringList lines;
    QString rest = text;
    while (!rest.isEmpty()) {
        if (width(rest) <= lineWidth) {
            lines.append(rest);
            break;
        }
        qsizetype take = longestFit(rest, width, lineWidth);
        const qsizetype blank = rest.left(take).lastIndexOf(QLatin1Char(' '));
        // A blank at index 0 does not count, as cutting there would add an empty line.
        if (blank > 0) {
            lines.append(rest.left(blank));
            rest = dropLeadingBlanks(rest.mid(blank + 1));
        } else {
            lines.append(rest.left(take));
            rest = dropLeadingBlanks(rest.mid(take));
        }
    }
    // An empty paragraph still gives one empty line, which keeps the blank lines of a message.
    if (lines.isEmpty()) lines.append(QString());
    return lines;
}

QStringList MessageParagraphs(const QString& text) {
    QString t = text;
    // The pairs go first; if single CRs were replaced before them, one CR LF would become two
    // breaks.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QStringLiteral("\r\r"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t.split(QLatin1Char('\n'));
}

QStringList WrapMessage(const QString& text, const MeasureUnits& width, int screenLineWidth) {
    QStringList lines;
    for (const QString& paragraph : MessageParagraphs(text)) {
        const bool blanks = paragraph.contains(QLatin1Char(' '));
        const int lineWidth = blanks ? MESSAGE_LINE_UNITS : screenLineWidth;
        lines.append(WrapParagraph(paragraph, width, lineWidth));
    }
    return lines;
}
