// The About box's text, logo and placement.
#include "About.h"

#include "forms.h"
#include "hostclient/hostlink.h"
#include "program.h"
#include "units.h"
#include "wheel.h"

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>

namespace {
// Used for both the layout in the constructor and the drawing in paintEvent(), so the text and the
// button move together when it changes.
constexpr int TOP_UNITS = 250;
// Counted from 1 in widths of the digit 0, so the text starts 14 digit widths from the left edge.
constexpr int TEXT_COLUMN = 15;
constexpr int VALUE_COLUMN = 22;

// Pads the label to 22 - 15 = 7 characters, so "File:" gets two blanks. A longer label isn't cut
// and pushes its value right.
QString withValue(const QString& label, const QString& value) {
    return label.leftJustified(VALUE_COLUMN - TEXT_COLUMN) + value;
}
} // namespace

QStringList AboutLines(const QString& version, const QString& agentVersion,
                       const QString& programPath) {
    QStringList lines{TITLE + QStringLiteral(" - Version ") + version,
                      QStringLiteral("Agent Version: ") + agentVersion, QString(),
                      QString(30, QLatin1Char('_')), QString()};
    const QFileInfo file(programPath);
    // isFile() also turns away directories. Without the file's facts the list has five lines, with
    // them eight.
    if (!programPath.isEmpty() && file.isFile() && file.isReadable()) {
        lines << withValue(QStringLiteral("File:"), file.fileName())
              << withValue(QStringLiteral("Date:"),
                           QLocale::c().toString(file.lastModified(), "yyyy-MM-dd hh:mm"))
              << withValue(QStringLiteral("Size:"),
                           QString::number(file.size()) + QStringLiteral(" Bytes"));
    }
    return lines;
}

About::About(QWidget* parent)
    : QDialog(parent), picLogo_(new QLabel(this)), OKBut_(new QPushButton(tr("OK"), this)) {
    setObjectName(QStringLiteral("About"));
    setWindowTitle(QStringLiteral("About ") + TITLE);
    picLogo_->setPixmap(WheelPicture(1));
    picLogo_->setGeometry(UnitsToPxX(240), UnitsToPxY(TOP_UNITS), WHEEL_SIZE_PX, WHEEL_SIZE_PX);
    OKBut_->setDefault(true);
    QObject::connect(OKBut_, &QPushButton::clicked, this, &QDialog::accept);
    const QString agent = Link().sreadpkv(QStringLiteral("s:agentver ") + APP_NAME);
    lines_ = AboutLines(program().VersionText, agent, QApplication::applicationFilePath());
    const QFontMetrics metrics(font());
    const int charWidth = metrics.horizontalAdvance(QLatin1Char('0'));
    int textWidth = 0;
    for (const QString& line : lines_)
        textWidth = qMax(textWidth, metrics.horizontalAdvance(line));
    // Left margin, widest line, then 360 units of space on the right.
    const int width = charWidth * (TEXT_COLUMN - 1) + textWidth + UnitsToPxX(360);
    // The extra line height leaves a gap between the text and the button: eight lines take up nine
    // heights.
    const int textBottom = UnitsToPxY(TOP_UNITS) + metrics.height() * int(lines_.size() + 1);
    // The button needs its final size before its width is used to centre it.
    OKBut_->adjustSize();
    OKBut_->move((width - OKBut_->width()) / 2, textBottom);
    setFixedSize(width, textBottom + OKBut_->height() + UnitsToPxY(240));
    CenterForm(this);
    TrimSystemMenu(this, 1);
}

// The left edge and line height must be worked out as in the constructor, which sized the fixed
// window from them.
void About::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFontMetrics metrics(font());
    const int left = metrics.horizontalAdvance(QLatin1Char('0')) * (TEXT_COLUMN - 1);
    // drawText() takes the baseline, so the ascent is added to put the top of the first line at
    // TOP_UNITS.
    int y = UnitsToPxY(TOP_UNITS) + metrics.ascent();
    for (const QString& line : lines_) {
        painter.drawText(left, y, line);
        y += metrics.height();
    }
}
