// Reading the scores and names of the block and laying them out in columns.
#include "scoreblock.h"

#include "fields.h"
#include "hostclient/cp437.h"

namespace {

// Turns the raw score block into text rows for a fixed-pitch font. HighScoreLines fills the block
// up to its full size, takes the scores from its front and the names from the text behind them,
// and pairs the two by index. atColumn pads a line up to the column where the next piece starts,
// for the rows and the header alike.
constexpr int NAME_COLUMN = 2;
constexpr int SCORE_COLUMN = 33;
constexpr int NAME_FIELD = 30;
constexpr int MAX_NAME = 29;

qint32 scoreAt(const QByteArray& block, int i) {
    quint32 v = 0;
    for (int b = 0; b < 4; ++b)
        v |= quint32(quint8(block[4 * i + b])) << (8 * b);
    return qint32(v);
}

QString atColumn(QString line, int column, const QString& text) {
    // Columns count from 1, so text at column 33 follows 32 characters. The name part fills
    // columns 2 to 31, and this padding leaves column 32 blank.
    line = line.leftJustified(column - 1, QLatin1Char(' '));
    return line + text;
}

} // namespace

QString HighScoreHeader() {
    return atColumn(atColumn({}, NAME_COLUMN, QStringLiteral("User-ID")), 38,
                    QStringLiteral("Score"));
}

QStringList HighScoreLines(const QByteArray& received) {
    QByteArray block = received.left(SCORE_BLOCK_SIZE);
    // The zeros let scoreAt read its 40 bytes without a length check; the cut above keeps the
    // count from going negative.
    block.append(QByteArray(SCORE_BLOCK_SIZE - block.size(), '\0'));
    QByteArray nameBytes = block.mid(SCORE_NAMES_OFFSET);
    const qsizetype end = nameBytes.indexOf('\0');
    if (end >= 0) nameBytes.truncate(end);
    const QString names = fromCp437(nameBytes);
    QStringList lines;
    for (int i = 0; i < SCORE_ENTRIES; ++i) {
        const qint32 score = scoreAt(block, i);
        QString line;
        if (score > 0) {
            const QString name = GetField(names, i).left(MAX_NAME);
            // A name of the full 29 characters plus this blank fills the 30 exactly, without dots.
            const QString entry = name + QLatin1Char(' ');
            line = atColumn(line, NAME_COLUMN, entry.leftJustified(NAME_FIELD, QLatin1Char('.')));
        }
        line = atColumn(line, SCORE_COLUMN, QString::number(score).rightJustified(10));
        lines.append(line);
    }
    return lines;
}
