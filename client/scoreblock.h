// The high-score block as the server sends it, turned into the lines the window prints.
#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

constexpr int SCORE_BLOCK_SIZE = 340;
constexpr int SCORE_ENTRIES = 10;
constexpr int SCORE_NAMES_OFFSET = 40;

// The header: "User-ID" at column 2, "Score" at column 38 (columns count from 1).
QString HighScoreHeader();
// Ten lines: for a positive score the name at column 2 with a blank and dots to 30 characters,
// then for every entry the score right-aligned in 10 characters at column 33. A block shorter
// than 340 bytes counts as zero-filled.
QStringList HighScoreLines(const QByteArray& block);
