#include "context/ContextView.h"

#include "widgets/ElidedLabel.h"
#include "widgets/EmptyState.h"
#include "widgets/Icons.h"
#include "widgets/Style.h"
#include "context/ContextEditor.h"
#include "context/ContextFileList.h"

#include <QDir>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// The band above the editor that warns about a long file.
class WarningBand : public QWidget {
public:
    explicit WarningBand(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QColor fill = Style::orange();
        fill.setAlphaF(0.12f);
        p.fillRect(rect(), fill);
    }
};

QFont scaled(QFont font, qreal factor, bool bold = false)
{
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}

} // namespace

ContextView::ContextView(const Project& project, QWidget* parent)
    : QWidget(parent), m_state(new ContextEditor(project, this)), m_files(new ContextFileList(this))
{
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName(QStringLiteral("contextSplit"));
    split->setChildrenCollapsible(false);
    outer->addWidget(split);

    // Left: the files, by scope.
    m_list = new QListView(split);
    m_list->setObjectName(QStringLiteral("fileList"));
    m_list->setModel(m_files);
    m_list->setItemDelegate(new ContextFileDelegate(m_list));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setUniformItemSizes(false);
    m_list->setMinimumWidth(220);
    m_list->setMaximumWidth(360);
    split->addWidget(m_list);

    // Right: the empty state, or the editor with its header.
    m_pane = new QStackedWidget(split);
    m_pane->setMinimumWidth(400);
    split->addWidget(m_pane);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({260, 740});

    m_empty = new EmptyState(QStringLiteral("doc.text"), QStringLiteral("No file selected"),
                             QStringLiteral("Choose a CLAUDE.md, AGENTS.md, GEMINI.md or Cursor "
                                            "rules file to edit."),
                             m_pane);
    m_pane->addWidget(m_empty);

    auto* page = new QWidget(m_pane);
    page->setObjectName(QStringLiteral("editorPage"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(page);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(10);
    auto* label = new ElidedLabel(header);
    label->setObjectName(QStringLiteral("fileLabel"));
    label->setTextFormat(Qt::PlainText);
    label->setFont(scaled(font(), 1.0, true));
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_label = label;
    row->addWidget(m_label, 1);
    m_words = new QLabel(header);
    m_words->setObjectName(QStringLiteral("wordCount"));
    row->addWidget(m_words);
    m_status = new QLabel(header);
    m_status->setObjectName(QStringLiteral("saveStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setFont(scaled(font(), 0.85));
    row->addWidget(m_status);
    m_save = new QPushButton(QStringLiteral("Save"), header);
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_save->setToolTip(
        QStringLiteral("Save (%1)")
            .arg(QKeySequence(QKeySequence::Save).toString(QKeySequence::NativeText)));
    row->addWidget(m_save);
    column->addWidget(header);

    m_band = new WarningBand(page);
    m_band->setObjectName(QStringLiteral("longWarning"));
    auto* bandRow = new QHBoxLayout(m_band);
    bandRow->setContentsMargins(8, 8, 8, 8);
    bandRow->setSpacing(6);
    const QFont callout = scaled(font(), 0.95);
    auto* bandIcon = new QLabel(m_band);
    const int iconPx = QFontMetrics(callout).height();
    bandIcon->setPixmap(
        Icons::symbol(QStringLiteral("exclamationmark.triangle.fill")).pixmap(iconPx, iconPx));
    bandRow->addWidget(bandIcon);
    auto* bandText = new QLabel(QStringLiteral("Over 2,000 words — long context files use up "
                                               "tokens in every session. Consider trimming."),
                                m_band);
    bandText->setObjectName(QStringLiteral("longWarningText"));
    bandText->setFont(callout);
    bandText->setWordWrap(true);
    QPalette bandPalette = bandText->palette();
    bandPalette.setColor(QPalette::WindowText, Style::orange());
    bandText->setPalette(bandPalette);
    bandRow->addWidget(bandText, 1);
    column->addWidget(m_band);

    column->addWidget(Style::divider(page));

    m_edit = new QPlainTextEdit(page);
    m_edit->setObjectName(QStringLiteral("editor"));
    m_edit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_edit->setFrameShape(QFrame::NoFrame);
    m_edit->setTabStopDistance(QFontMetricsF(m_edit->font()).horizontalAdvance(QLatin1Char(' ')) *
                               4);
    column->addWidget(m_edit, 1);
    m_pane->addWidget(page);

    connect(m_state, &ContextEditor::filesChanged, this, &ContextView::showFiles);
    connect(m_state, &ContextEditor::selectedChanged, this, &ContextView::showSelection);
    connect(m_state, &ContextEditor::loaded, this, &ContextView::showLoadedText);
    connect(m_state, &ContextEditor::textChanged, this, &ContextView::refreshHeader);
    connect(m_state, &ContextEditor::savedChanged, this, &ContextView::refreshHeader);
    connect(m_state, &ContextEditor::statusChanged, this, &ContextView::refreshHeader);
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_syncing)
            return;
        const QModelIndexList rows = m_list->selectionModel()->selectedIndexes();
        if (rows.isEmpty())
            return;
        m_state->select(rows.first().data(ContextFileList::PathRole).toString());
    });
    connect(m_edit, &QPlainTextEdit::textChanged, this, &ContextView::takeEditedText);
    connect(m_save, &QPushButton::clicked, this, &ContextView::saveCurrent);
    // Ctrl+S anywhere in the window while this tab is on screen; it saves only
    // when the button is enabled.
    auto* shortcut = new QShortcut(QKeySequence::Save, this);
    shortcut->setObjectName(QStringLiteral("saveShortcut"));
    connect(shortcut, &QShortcut::activated, this, &ContextView::saveCurrent);

    refreshHeader();
}

void ContextView::setProject(const Project& project)
{
    m_state->setProject(project);
}

void ContextView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window coming back from being minimised is no return to the tab and
    // must not throw away what the user typed.
    if (!event->spontaneous())
        m_state->scan();
}

void ContextView::showFiles()
{
    const bool wasSyncing = m_syncing;
    m_syncing = true;
    m_files->setFiles(m_state->files(), QDir::homePath());
    m_syncing = wasSyncing;
    showSelection();
    refreshHeader();
}

void ContextView::showSelection()
{
    const bool wasSyncing = m_syncing;
    m_syncing = true;
    const int row = m_state->selected() ? m_files->rowOf(*m_state->selected()) : -1;
    if (row < 0) {
        m_list->clearSelection();
    } else {
        const QModelIndex index = m_files->index(row);
        m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        m_list->scrollTo(index);
    }
    m_syncing = wasSyncing;
}

void ContextView::showLoadedText()
{
    const bool wasSyncing = m_syncing;
    m_syncing = true;
    m_edit->setPlainText(m_breaks.load(m_state->text()));
    m_syncing = wasSyncing;
    refreshHeader();
}

void ContextView::takeEditedText()
{
    if (m_syncing)
        return;
    m_state->setText(m_breaks.apply(m_edit->document()->toRawText()));
}

void ContextView::refreshHeader()
{
    const std::optional<ContextFile> file = m_state->current();
    m_pane->setCurrentIndex(file ? 1 : 0);
    m_save->setEnabled(m_state->canSave());
    if (!file)
        return;
    static_cast<ElidedLabel*>(m_label)->setFullText(file->label());
    m_words->setText(QString::number(m_state->words()) + QStringLiteral(" words"));
    QPalette wordsPalette = palette();
    wordsPalette.setColor(QPalette::WindowText, m_state->isLong()
                                                    ? Style::orange()
                                                    : palette().color(QPalette::PlaceholderText));
    m_words->setPalette(wordsPalette);
    m_status->setVisible(m_state->status().has_value());
    m_status->setText(m_state->status().value_or(QString()));
    QPalette statusPalette = palette();
    statusPalette.setColor(QPalette::WindowText, palette().color(QPalette::PlaceholderText));
    m_status->setPalette(statusPalette);
    m_band->setVisible(m_state->isLong());
}

void ContextView::saveCurrent()
{
    const std::optional<ContextFile> file = m_state->current();
    if (file && m_state->canSave())
        m_state->save(*file);
}
