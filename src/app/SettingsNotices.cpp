/*
 * Stacks coloured message bands about the settings and history files in one column, driven by
 * three signals of the Store. addBand() builds the common part and returns the band; the callers
 * then append their buttons to its row layout, with the dismiss button last. Kept-file notices add
 * up, while a save failure or history note replaces the band before it. The widget shows itself
 * with the first band and hides when the column is empty, so it takes no room above the content.
 */
#include "app/SettingsNotices.h"

#include "app/FileManager.h"
#include "widgets/Band.h"
#include "widgets/Icons.h"
#include "widgets/Style.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A path as the user knows it: the home folder as "~".
QString shownPath(const QString& path)
{
    // With the home folder /home/u, /home/u/a.json becomes ~/a.json. The slash in the test keeps
    // /home/u2/a.json as it is, and a home of "/" is left alone because it would match nearly any
    // path.
    const QString home = QDir::homePath();
    if (home != QLatin1String("/") && path.startsWith(home + u'/'))
        return u'~' + path.mid(home.size());
    return path;
}

QString fileName(const QString& path)
{
    // Without a slash lastIndexOf() gives -1, so mid(0) returns the whole text.
    return path.mid(path.lastIndexOf(u'/') + 1);
}

} // namespace

SettingsNotices::SettingsNotices(Store* store, QWidget* parent)
    : QWidget(parent), m_store(store), m_column(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("settingsNotices"));
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    connect(store, &Store::settingsKept, this, &SettingsNotices::showKept);
    connect(store, &Store::saveFailureChanged, this, &SettingsNotices::showFailure);
    connect(store, &Store::historyChanged, this, &SettingsNotices::showHistory);
    setVisible(false);
}

// Reads the bands in the column from top to bottom. A band already taken out is not listed, even
// while it still waits for deletion.
QStringList SettingsNotices::texts() const
{
    QStringList out;
    for (int i = 0; i < m_column->count(); ++i)
        if (QWidget* band = m_column->itemAt(i)->widget())
            if (auto* text = band->findChild<QLabel*>(QStringLiteral("noticeText")))
                out << text->text();
    return out;
}

// The row must stay a QHBoxLayout, since the callers cast to it. The object name "noticeText" is
// relied on too: texts() and showHistory() find the label by it.
QWidget* SettingsNotices::addBand(const QString& name, const QString& text, const QString& tip,
                                  bool error)
{
    const QColor colour = error ? Style::red() : Style::orange();
    auto* band = new Band(colour, this, true);
    band->setObjectName(name);
    auto* row = new QHBoxLayout(band);
    row->setContentsMargins(10, 6, 6, 6);
    row->setSpacing(8);
    auto* icon = new QLabel(band);
    const int px = fontMetrics().height();
    icon->setPixmap(
        Icons::symbol(QStringLiteral("exclamationmark.triangle.fill"), colour).pixmap(px, px));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* label = new QLabel(text, band);
    label->setObjectName(QStringLiteral("noticeText"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setToolTip(tip);
    // The stretch gives the text all spare width and so keeps buttons added later at the right
    // edge.
    row->addWidget(label, 1);
    m_column->addWidget(band);
    setVisible(true);
    return band;
}

void SettingsNotices::showKept(Store::Settings file, const QString& copy)
{
    const bool projects = file == Store::Settings::Projects;
    const QString text =
        QStringLiteral("Your %1 file could not be read and was kept as %2")
            .arg(projects ? QStringLiteral("projects") : QStringLiteral("price table"),
                 fileName(copy));
    QWidget* band = addBand(QStringLiteral("keptNotice"), text, shownPath(copy), false);
    auto* row = static_cast<QHBoxLayout*>(band->layout());
    auto* show = new QPushButton(QStringLiteral("Show File"), band);
    show->setObjectName(QStringLiteral("showKept"));
    connect(show, &QPushButton::clicked, this, [copy] { FileManager::reveal(copy); });
    row->addWidget(show, 0, Qt::AlignVCenter);
    addDismiss(band);
}

void SettingsNotices::addDismiss(QWidget* band)
{
    auto* close = new QToolButton(band);
    close->setObjectName(QStringLiteral("dismissNotice"));
    close->setText(QStringLiteral("\u00D7"));
    close->setAutoRaise(true);
    close->setToolTip(QStringLiteral("Dismiss"));
    // The button is a child of the band it closes, so the band is deleted later, not within the
    // button's own signal. Taking it out of the column first makes the count right at once. With
    // the band as context, the connection ends with it.
    connect(close, &QToolButton::clicked, band, [this, band] {
        m_column->removeWidget(band);
        band->deleteLater();
        setVisible(m_column->count() > 0);
    });
    static_cast<QHBoxLayout*>(band->layout())->addWidget(close, 0, Qt::AlignVCenter);
}

// Each file has a slot, 0 for projects and 1 for the price table, so a new failure replaces the
// old band of the same file. There is no dismiss button: the band goes when the Store reports no
// failure any more.
void SettingsNotices::showFailure(Store::Settings file)
{
    const int slot = file == Store::Settings::Projects ? 0 : 1;
    if (QWidget* old = m_failures[slot]) {
        m_column->removeWidget(old);
        old->deleteLater();
    }
    const std::optional<Store::SaveFailure> failure = m_store->saveFailure(file);
    if (failure) {
        const QString lasts = file == Store::Settings::Projects
                                  ? QStringLiteral("The added and removed folders last only "
                                                   "until Cobaltrow quits.")
                                  : QStringLiteral("The price changes last only until Cobaltrow "
                                                   "quits.");
        // The three texts go in with one arg() call, so a "%2" inside a path is not taken for a
        // placeholder.
        const QString text = QStringLiteral("Could not save %1: %2. %3")
                                 .arg(shownPath(failure->path), failure->reason, lasts);
        QWidget* band = addBand(QStringLiteral("saveFailedNotice"), text, failure->path, true);
        auto* retry = new QPushButton(QStringLiteral("Try Again"), band);
        retry->setObjectName(QStringLiteral("retrySave"));
        // A retry may signal a changed failure during the click and so replace this very band;
        // deleteLater() above keeps the button alive until the click is done.
        connect(retry, &QPushButton::clicked, m_store, &Store::retrySaves);
        static_cast<QHBoxLayout*>(band->layout())->addWidget(retry, 0, Qt::AlignVCenter);
        m_failures[slot] = band;
    }
    setVisible(m_column->count() > 0);
}

void SettingsNotices::showHistory()
{
    const QString& note = m_store->historyNote();
    if (m_history) {
        // The same note again leaves its band in place, instead of moving it to the end of the
        // column.
        if (m_history->findChild<QLabel*>(QStringLiteral("noticeText"))->text() == note)
            return;
        m_column->removeWidget(m_history);
        m_history->deleteLater();
    }
    if (!note.isEmpty()) {
        QWidget* band =
            addBand(QStringLiteral("historyNotice"), note, m_store->historyAside(), false);
        auto* row = static_cast<QHBoxLayout*>(band->layout());
        if (!m_store->historyAside().isEmpty()) {
            // A copy for the lambda, so the button opens the file this note was about even if the
            // Store's value changes later.
            const QString aside = m_store->historyAside();
            auto* show = new QPushButton(QStringLiteral("Show File"), band);
            show->setObjectName(QStringLiteral("showAside"));
            connect(show, &QPushButton::clicked, this, [aside] { FileManager::reveal(aside); });
            row->addWidget(show, 0, Qt::AlignVCenter);
        }
        addDismiss(band);
        m_history = band;
    }
    setVisible(m_column->count() > 0);
}
