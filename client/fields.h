// Text routines of the client: reply fields, blanks, padded numbers and letter tests.
#pragma once
#include <QString>

constexpr QChar REPLY_MARK = QChar(0x01);

// Field n (from 0) of a TAB-separated text; empty when the text has fewer fields.
QString GetField(const QString& text, int n);
// The number of TABs plus 1 (so 1 for the empty text).
int FieldCount(const QString& text);
// Blanks removed at both ends and every run of blanks inside reduced to one.
QString CollapseSpaces(const QString& text);
// The number in decimal with leading zeros to width; a minus sign goes before the zeros.
QString PadNumber(qint64 number, int width);
// A single character from "A" to "Z".
bool IsLetter(const QString& text);
// A text found in "AEIOU" (so also the empty text and runs such as "EI").
bool IsVowel(const QString& text);
// Whether a reply carries data (begins with the reply mark); strips the mark into rest.
bool TakeMark(const QString& reply, QString& rest);
