// The help viewer and the key-word search.
#include "help.h"

#include "boxes.h"
#include "program.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

// Shows the help text in one reusable browser window, either at once or after a key-word search.
// ShowHelp reads the file anew on each call; for a search it gives the links found by HelpKeywords
// to a HelpSearch dialog and scrolls the viewer to the chosen anchor. The viewer pointer is shared
// between calls and becomes null once the window is deleted.
QPointer<QTextBrowser> viewer;

QString readHelp(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // Reads at most 1048576 bytes. A failed open and an empty file both give an empty text, which
    // ShowHelp reports the same way.
    return QString::fromUtf8(file.read(1 << 20));
}

QTextBrowser* openViewer(const QString& html) {
    if (!viewer) {
        viewer = new QTextBrowser;
        // Closing deletes the window, which clears viewer, so the next call builds a new one.
        viewer->setAttribute(Qt::WA_DeleteOnClose);
        viewer->setWindowTitle(TITLE + QStringLiteral(" Help"));
        viewer->resize(560, 480);
        viewer->setOpenLinks(true);
    }
    viewer->setHtml(html);
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
    return viewer;
}

} // namespace

QVector<HelpKeyword> HelpKeywords(const QString& html) {
    QVector<HelpKeyword> words;
    const qsizetype start = html.indexOf(QStringLiteral("<a name=\"index\">"));
    if (start < 0) return words;
    const qsizetype end = html.indexOf(QStringLiteral("</ul>"), start);
    // Without a closing list tag the search runs to the end of the text.
    const QString list = html.mid(start, end < 0 ? -1 : end - start);
    // The first group is the anchor without its "#", the second the visible word. A link whose
    // text contains another tag is not matched.
    static const QRegularExpression link(QStringLiteral("<a href=\"#([^\"]+)\">([^<]+)</a>"));
    for (auto it = link.globalMatch(list); it.hasNext();) {
        const auto m = it.next();
        words.append({m.captured(2).trimmed(), m.captured(1)});
    }
    return words;
}

HelpSearch::HelpSearch(const QVector<HelpKeyword>& keywords, const QString& start, QWidget* parent)
    : QDialog(parent), key_(new QLineEdit(start, this)), list_(new QListWidget(this)),
      keywords_(keywords) {
    setWindowTitle(tr("Search"));
    // Rows are added in the order of keywords_, so a row number is also an index into it; follow
    // and chosenAnchor depend on this.
    for (const HelpKeyword& k : keywords_)
        list_->addItem(k.word);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    QObject::connect(key_, &QLineEdit::textChanged, this, &HelpSearch::follow);
    QObject::connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Type a word, or select one from the list:"), this));
    layout->addWidget(key_);
    layout->addWidget(list_);
    layout->addWidget(buttons);
    // The start text was set before textChanged was connected, so the first selection has to be
    // made here.
    follow(start);
}

// Selects the first word that begins with the typed text, in either case. An empty text matches
// the first word; when nothing matches, the selection stays as it was.
void HelpSearch::follow(const QString& typed) {
    for (qsizetype i = 0; i < keywords_.size(); ++i) {
        if (keywords_[i].word.startsWith(typed, Qt::CaseInsensitive)) {
            list_->setCurrentRow(int(i));
            return;
        }
    }
}

QString HelpSearch::chosenAnchor() const {
    const int row = list_->currentRow();
    // The current row is -1 when nothing is selected, which gives an empty anchor, and ShowHelp
    // then opens nothing.
    return row >= 0 && row < keywords_.size() ? keywords_[row].anchor : QString();
}

void ShowHelp(int command, const QString& topic) {
    const QString path = program().HelpFile;
    const QString html = readHelp(path);
    if (html.isEmpty()) {
        WarnBox(QStringLiteral("Cannot open the help file ") + QFileInfo(path).fileName());
        return;
    }
    // Any command other than the key-word search opens the text without scrolling to an anchor.
    if (command != HELP_PARTIALKEY) {
        openViewer(html);
        return;
    }
    HelpSearch search(HelpKeywords(html), topic, nullptr);
    if (search.exec() != QDialog::Accepted || search.chosenAnchor().isEmpty()) return;
    // The text is loaded first because the anchor is looked up in the loaded document.
    openViewer(html)->scrollToAnchor(search.chosenAnchor());
}

QTextBrowser* HelpViewer() {
    return viewer;
}
