// The message box's text rules, apart from any window: cutting long texts and wrapping them to
// lines of a given width in window units.
#pragma once
#include <QString>
#include <QStringList>
#include <functional>

constexpr int MESSAGE_LINE_UNITS = 6900;

// Texts over 255 characters: cut to 255 when those hold no blank, else to at most 1,024.
QString CutMessage(const QString& text);

using MeasureUnits = std::function<int(const QString&)>;

// Wraps one paragraph: repeatedly the longest front part no wider than lineWidth, shortened to
// its last blank when it has one (the blank is dropped); the rest loses its leading blanks.
// A single character wider than the line still makes a line of its own.
QStringList WrapParagraph(const QString& text, const MeasureUnits& width, int lineWidth);

// Line breaks in a message (CR, LF, CR LF or CR CR, as the host folds them) end a paragraph.
QStringList MessageParagraphs(const QString& text);

// The lines of a whole message; screenLineWidth is the screen width less the margins, used for
// paragraphs without a blank.
QStringList WrapMessage(const QString& text, const MeasureUnits& width, int screenLineWidth);
