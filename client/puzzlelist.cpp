// Entry order, search and page reading of the puzzle list.
#include "puzzlelist.h"

#include "fields.h"
#include "hostclient/cp437.h"

#include <cstring>

namespace {

// Keeps the puzzle list in order, searches it and splits received pages into entries.
// CompareEntries compares the CP437 bytes from sortKey, with a to z raised to capitals, and both
// SortedIndex and FindItem do a binary search with it, so they need a list already sorted in that
// order. PageEntries turns each category and phrase pair into an entry that starts with the
// phrase, which is therefore what the order depends on first.
QByteArray sortKey(const QString& text) {
    QByteArray bytes = toCp437(text);
    for (char& c : bytes)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return bytes;
}

} // namespace

int CompareEntries(const QString& a, const QString& b) {
    const QByteArray ka = sortKey(a), kb = sortKey(b);
    // memcmp compares bytes as unsigned, so CP437 characters from 0x80 up sort after ASCII; plain
    // char could be signed and put them first.
    const int c = std::memcmp(ka.constData(), kb.constData(), size_t(qMin(ka.size(), kb.size())));
    if (c != 0) return c < 0 ? -1 : 1;
    return ka.size() < kb.size() ? -1 : ka.size() > kb.size() ? 1 : 0;
}

qsizetype SortedIndex(const QStringList& entries, const QString& entry) {
    qsizetype lo = 0, hi = entries.size();
    while (lo < hi) {
        const qsizetype mid = (lo + hi) / 2;
        if (CompareEntries(entries[mid], entry) <= 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

int FindItem(const QStringList& entries, const QString& text) {
    qsizetype lo = 0, hi = entries.size();
    while (lo < hi) {
        const qsizetype mid = lo + (hi - lo) / 2;
        if (CompareEntries(entries[mid].left(text.size()), text) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return int(lo);
}

bool NearEnd(int index, int count) {
    // With 20 entries, index 12 is the first that counts as near the end.
    return index + 8 >= count;
}

QStringList PageEntries(const QString& page) {
    QStringList entries;
    for (int i = 0;; i += 2) {
        const QString category = GetField(page, i);
        const QString phrase = GetField(page, i + 1);
        // Only a pair with both fields empty ends the page; one with a single empty field is still
        // an entry.
        if (category.isEmpty() && phrase.isEmpty()) break;
        entries.append(phrase + QLatin1Char('\t') + category);
    }
    return entries;
}
