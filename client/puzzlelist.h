// The puzzle list's entries apart from any window: their order, the search over them and the
// pages that bring them. An entry is the phrase, TAB, the category.
#pragma once
#include <QString>
#include <QStringList>

// Order of the list: letters compared without case, everything else in the host's byte order,
// so that the list agrees with the order in which the server sends its pages.
int CompareEntries(const QString& a, const QString& b);
// Where an entry goes to keep the list sorted (after equal ones).
qsizetype SortedIndex(const QStringList& entries, const QString& entry);
// The first loaded entry whose beginning does not sort before the text (compared over the text's
// length); the number of entries when every entry sorts before it.
int FindItem(const QStringList& entries, const QString& text);
// Whether an index is within 8 entries of the loaded end.
bool NearEnd(int index, int count);
// The entries of a page: fields in pairs (category, phrase) up to the first pair of two empty
// fields.
QStringList PageEntries(const QString& page);
