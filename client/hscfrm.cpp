// Fetching the score block once, sizing the window by its font and drawing the table.
#include "hscfrm.h"

#include "forms.h"
#include "hostclient/hostlink.h"
#include "program.h"
#include "scoreblock.h"
#include "units.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPushButton>

namespace {
// Shows the score table as text rows on a dialog of fixed size. The constructor reads the block
// from the link once and passes it to setBlock, which rebuilds lines_. paintEvent draws from
// lines_ alone, so a repaint does not go back to the host, and an entry's index there is also its
// row on the screen.
constexpr int TEXT_LINES = 20;
constexpr int WIDTH_CHARS = 45;
} // namespace

hscfrm::hscfrm(QWidget* parent) : QDialog(parent), OKBut_(new QPushButton(tr("OK"), this)) {
    setObjectName(QStringLiteral("hscfrm"));
    setWindowTitle(tr("High Scores"));
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    OKBut_->setObjectName(QStringLiteral("OKBut"));
    OKBut_->setDefault(true);
    QObject::connect(OKBut_, &QPushButton::clicked, this, &QDialog::accept);
    const QFontMetrics metrics(font());
    // Both sizes come from the font's metrics, so the fixed-pitch font has to be set before this
    // point.
    setFixedSize(metrics.horizontalAdvance(QString(WIDTH_CHARS, QLatin1Char('@'))),
                 metrics.height() * TEXT_LINES);
    OKBut_->adjustSize();
    OKBut_->move((width() - OKBut_->width()) / 2, height() - OKBut_->height() * 3 / 2);
    setBlock(Link().sreadpk(QStringLiteral("sau:high scores"), SCORE_BLOCK_SIZE));
    CenterForm(this);
    TrimSystemMenu(this, 1);
}

void hscfrm::setBlock(const QByteArray& block) {
    lines_.clear();
    // Rows 0 to 3 are a blank, the header, the place where paintEvent draws the rule, and a blank;
    // the ten scores fill rows 4 to 13.
    lines_ << QString() << HighScoreHeader() << QString() << QString() << HighScoreLines(block);
    update();
}

void hscfrm::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    const QFontMetrics metrics(font());
    for (int i = 0; i < lines_.size(); ++i) {
        const int top = i * metrics.height();
        if (i == 2) {
            const int y = top + metrics.height() / 2;
            painter.drawLine(UnitsToPxX(50), y, width() - UnitsToPxX(50), y);
            continue;
        }
        painter.drawText(0, top + metrics.ascent(), lines_[i]);
    }
}
