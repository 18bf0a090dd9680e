/*
 * Builds a two-pane editing tab over a ContextEditor, which holds the selection, the text and the
 * save state; the widgets only mirror it. What the user does goes to it through select(),
 * setText() and save(), and its signals come back to the methods that redraw. Both directions
 * share m_syncing, raised while code changes a widget so that the change is not taken for the
 * user's. Questions are asked in window-modal boxes that do not block: the answer arrives in a
 * handler after the asking method has returned, so each handler checks that its question still
 * stands. askBeforeClosing() works on the shared drafts instead of one view.
 */
#include "context/ContextView.h"

#include "context/ContextCompare.h"
#include "context/ContextDrafts.h"
#include "context/ContextEditor.h"
#include "context/ContextFileList.h"
#include "widgets/Band.h"
#include "widgets/ElidedLabel.h"
#include "widgets/EmptyState.h"
#include "widgets/Icons.h"
#include "widgets/Style.h"

#include <QDir>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// The file list: a click on a section heading or a note leaves the selection
// as it is; a click beside the rows clears it.
class FileListView : public QListView {
public:
    using QListView::QListView;

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override
    {
        // Headings and notes are valid indexes without the selectable flag, so NoUpdate keeps the
        // open file open. An invalid index goes on to the base class.
        if (index.isValid() && !(index.flags() & Qt::ItemIsSelectable))
            return QItemSelectionModel::NoUpdate;
        return QListView::selectionCommand(index, event);
    }
};

// Works on a copy, so the widget's own font stays as it is. The weight is set either way: a bold
// base font comes back regular unless `bold` is passed.
QFont scaled(QFont font, qreal factor, bool bold = false)
{
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}

// A path as the user knows it: the home folder as "~".
QString shownPath(const QString& path)
{
    const QString home = QDir::homePath();
    // The slash keeps "/home/u2" from matching the home folder "/home/u". The home folder itself
    // is returned in full.
    if (home != QLatin1String("/") && path.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

QString fileName(const QString& path)
{
    // Without a slash lastIndexOf() gives -1, so the cut starts at 0 and the whole text is
    // returned.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

// The state and the list model are made before the widgets because the list view and the
// connections below need them. The header is refreshed last, as that touches widgets from all over
// this constructor.
ContextView::ContextView(const Project& project, QWidget* parent)
    : QWidget(parent), m_state(new ContextEditor(project, this)), m_files(new ContextFileList(this))
{
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName(QStringLiteral("contextSplit"));
    // Dragging the divider stops at the minimum widths set below instead of hiding a side.
    split->setChildrenCollapsible(false);
    outer->addWidget(split);

    // Left: the files, by scope.
    m_list = new FileListView(split);
    m_list->setObjectName(QStringLiteral("fileList"));
    m_list->setModel(m_files);
    m_list->setItemDelegate(new ContextFileDelegate(m_list));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The view asks for the size of each row instead of using the first row's for all.
    m_list->setUniformItemSizes(false);
    m_list->setMinimumWidth(220);
    m_list->setMaximumWidth(360);
    split->addWidget(m_list);

    // Right: the empty state, or the editor with its header.
    m_pane = new QStackedWidget(split);
    m_pane->setMinimumWidth(400);
    split->addWidget(m_pane);
    // Extra width goes to the right pane; the list keeps its own when the window grows.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({260, 740});

    m_empty = new EmptyState(QStringLiteral("doc.text"), QStringLiteral("No file selected"),
                             QStringLiteral("Choose a CLAUDE.md, AGENTS.md, GEMINI.md or Cursor "
                                            "rules file to edit."),
                             m_pane);
    // Added first, so this is page 0 of the stack and the editor page added further down is page
    // 1. refreshHeader() switches by these numbers, so the order matters.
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
    // Names come from the disk; as plain text, one that contains tags is shown literally.
    label->setTextFormat(Qt::PlainText);
    label->setFont(scaled(font(), 1.0, true));
    // With Ignored the text's width is no demand on the layout, so a long name or link target
    // cannot push the window wider.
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

    // Why the file cannot be edited, when it cannot.
    m_readOnlyBand = new Band(Style::gray(), page);
    m_readOnlyBand->setObjectName(QStringLiteral("readOnlyBand"));
    auto* readOnlyRow = new QHBoxLayout(m_readOnlyBand);
    readOnlyRow->setContentsMargins(8, 8, 8, 8);
    readOnlyRow->setSpacing(6);
    const QFont callout = scaled(font(), 0.95);
    // One line of the callout text, so the icons in both bands are as tall as the words beside
    // them.
    const int iconPx = QFontMetrics(callout).height();
    auto* readOnlyIcon = new QLabel(m_readOnlyBand);
    readOnlyIcon->setPixmap(
        Icons::symbol(QStringLiteral("doc.plaintext"), palette().color(QPalette::WindowText))
            .pixmap(iconPx, iconPx));
    readOnlyRow->addWidget(readOnlyIcon);
    m_readOnlyText = new QLabel(m_readOnlyBand);
    m_readOnlyText->setObjectName(QStringLiteral("readOnlyNote"));
    m_readOnlyText->setTextFormat(Qt::PlainText);
    m_readOnlyText->setFont(callout);
    m_readOnlyText->setWordWrap(true);
    readOnlyRow->addWidget(m_readOnlyText, 1);
    column->addWidget(m_readOnlyBand);

    m_band = new Band(Style::orange(), page);
    m_band->setObjectName(QStringLiteral("longWarning"));
    auto* bandRow = new QHBoxLayout(m_band);
    bandRow->setContentsMargins(8, 8, 8, 8);
    bandRow->setSpacing(6);
    auto* bandIcon = new QLabel(m_band);
    bandIcon->setPixmap(
        Icons::symbol(QStringLiteral("exclamationmark.triangle.fill"), Style::orange())
            .pixmap(iconPx, iconPx));
    bandIcon->setObjectName(QStringLiteral("longWarningIcon"));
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
    // The distance is in pixels and measured with the editor's own font, so the font has to be set
    // first. With a space 8 pixels wide a tab stop comes every 32.
    m_edit->setTabStopDistance(QFontMetricsF(m_edit->font()).horizontalAdvance(QLatin1Char(' ')) *
                               4);
    column->addWidget(m_edit, 1);
    m_pane->addWidget(page);

    // From the state to the widgets. Several signals share refreshHeader() because it reads
    // everything again and need not know what changed.
    connect(m_state, &ContextEditor::filesChanged, this, &ContextView::showFiles);
    connect(m_state, &ContextEditor::selectedChanged, this, &ContextView::showSelection);
    connect(m_state, &ContextEditor::loaded, this, &ContextView::showLoadedText);
    connect(m_state, &ContextEditor::textChanged, this, &ContextView::refreshHeader);
    connect(m_state, &ContextEditor::savedChanged, this, &ContextView::refreshHeader);
    connect(m_state, &ContextEditor::statusChanged, this, &ContextView::refreshHeader);
    connect(m_state, &ContextEditor::draftsChanged, this, &ContextView::showUnsaved);
    connect(m_state, &ContextEditor::conflictChanged, this, &ContextView::askAboutConflict);
    connect(m_state, &ContextEditor::linkConfirmationNeeded, this, &ContextView::askAboutLink);
    // From the list to the state. Selections made by showFiles() and showSelection() also arrive
    // here and are dropped by the flag; otherwise refilling the list could deselect the open file.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_syncing)
            return;
        const QModelIndexList rows = m_list->selectionModel()->selectedIndexes();
        if (rows.isEmpty()) {
            // A cleared selection is no file; edits stay in the drafts.
            m_state->select(std::nullopt);
            return;
        }
        // Single selection leaves one index at most, so the first is the chosen file.
        m_state->select(rows.first().data(ContextFileList::PathRole).toString());
    });
    // Also fires when showLoadedText() fills the editor; takeEditedText() tells the two apart by
    // m_syncing.
    connect(m_edit, &QPlainTextEdit::textChanged, this, &ContextView::takeEditedText);
    connect(m_save, &QPushButton::clicked, this, &ContextView::saveCurrent);
    // Ctrl+S anywhere in the window while this tab is on screen; it saves only
    // when the button is enabled.
    auto* shortcut = new QShortcut(QKeySequence::Save, this);
    shortcut->setObjectName(QStringLiteral("saveShortcut"));
    connect(shortcut, &QShortcut::activated, this, &ContextView::saveCurrent);

    // Puts the header and the visible page in step with the state once, without waiting for a
    // first signal.
    refreshHeader();
}

// Touches no widget: the display follows through the signals connected in the constructor.
void ContextView::setProject(const Project& project)
{
    m_state->setProject(project);
}

// The first showing is not spontaneous either, so it scans too; the constructor makes no scan()
// call of its own.
void ContextView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window coming back from being minimised is no return to the tab:
    // nothing is rescanned.
    if (!event->spontaneous())
        m_state->scan();
}

// Refills the model, then puts back what hangs on its rows: the unsaved marks and the selection,
// which are looked up again by path because row numbers may have shifted.
void ContextView::showFiles()
{
    // The old value is put back afterwards instead of false, so a call made while another method
    // is syncing does not lower the flag too early.
    const bool wasSyncing = m_syncing;
    m_syncing = true;
    // The last argument carries the project's path only when its folder was not found; otherwise
    // it is empty.
    m_files->setFiles(m_state->files(), QDir::homePath(),
                      m_state->folderFound() ? QString() : m_state->project().path);
    m_syncing = wasSyncing;
    showUnsaved();
    showSelection();
    refreshHeader();
}

void ContextView::showSelection()
{
    const bool wasSyncing = m_syncing;
    m_syncing = true;
    // No selected file and a file that is not in the list both end as -1. The highlight is then
    // cleared, but the state keeps its selection, since m_syncing stops the change from travelling
    // back.
    const int row = m_state->selected() ? m_files->rowOf(*m_state->selected()) : -1;
    if (row < 0) {
        m_list->clearSelection();
    } else {
        const QModelIndex index = m_files->index(row);
        // Moves the current index along with the selection, so the arrow keys go on from this row.
        m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        m_list->scrollTo(index);
    }
    m_syncing = wasSyncing;
}

// Replaces the editor's content with the state's text. The flag must be up before setPlainText(),
// whose textChanged signal would otherwise hand the freshly loaded text back as an edit.
void ContextView::showLoadedText()
{
    const bool wasSyncing = m_syncing;
    m_syncing = true;
    // The text passes through m_breaks both ways: load() here and apply() in takeEditedText(), so
    // a load has to come before the edits made on it. setPlainText() also clears the undo history,
    // so undo cannot bring back the previous file's text.
    m_edit->setPlainText(m_breaks.load(m_state->text()));
    // A file that cannot be edited is shown, never taken back from here.
    m_edit->setReadOnly(m_state->isReadOnly());
    // Wrapping a line of a million characters takes many seconds to lay out.
    m_edit->setLineWrapMode(m_state->hasLongLines() ? QPlainTextEdit::NoWrap
                                                    : QPlainTextEdit::WidgetWidth);
    m_syncing = wasSyncing;
    refreshHeader();
}

void ContextView::takeEditedText()
{
    if (m_syncing)
        return;
    // toRawText() keeps non-breaking spaces, which toPlainText() would turn into ordinary ones. It
    // marks paragraph ends with U+2029 instead of a newline, and that is the form apply()
    // receives.
    m_state->setText(m_breaks.apply(m_edit->document()->toRawText()));
}

// Redraws everything around the text from the state's getters and keeps nothing itself, so it may
// be called at any time and in any order with the other methods.
void ContextView::refreshHeader()
{
    const std::optional<ContextFile> file = m_state->current();
    m_pane->setCurrentIndex(file ? 1 : 0);
    m_save->setEnabled(m_state->canSave());
    // The empty page is in front now, so the header's labels can keep their old contents unseen.
    if (!file)
        return;
    // The member is declared as a QLabel, but the constructor stores an ElidedLabel in it, so the
    // cast holds as long as that does.
    auto* label = static_cast<ElidedLabel*>(m_label);
    if (m_state->linkShown().isEmpty()) {
        label->setFullText(file->label());
    } else {
        label->setFullText(file->label() + QStringLiteral(" \u2192 ") + m_state->linkShown());
        // The label has the short form of the target; the tooltip pairs the file's path with
        // linkTarget().
        label->setToolTip(file->path + QStringLiteral(" \u2192 ") + m_state->linkTarget());
    }
    // Only exactly one is singular: 0 gives "0 words", 1 gives "1 word", and 1 in a partly read
    // file "1 word in the first MiB".
    const bool one = m_state->words() == 1;
    m_words->setText(QString::number(m_state->words()) +
                     (m_state->isPartial()
                          ? (one ? QStringLiteral(" word in the first MiB")
                                 : QStringLiteral(" words in the first MiB"))
                          : (one ? QStringLiteral(" word") : QStringLiteral(" words"))));
    // Starts from the view's palette each time, so the orange of a long file does not stay on for
    // the next one.
    QPalette wordsPalette = palette();
    wordsPalette.setColor(QPalette::WindowText, m_state->isLong()
                                                    ? Style::orange()
                                                    : palette().color(QPalette::PlaceholderText));
    m_words->setPalette(wordsPalette);
    // The last save's outcome; after an edit, that there are unsaved changes.
    QString status = m_state->status().value_or(QString());
    // A status text wins over the unsaved note. With neither, the label is hidden and takes no
    // room in the row.
    if (status.isEmpty() && m_state->hasUnsavedEdits())
        status = QStringLiteral("Unsaved changes");
    m_status->setVisible(!status.isEmpty());
    m_status->setText(status);
    QPalette statusPalette = palette();
    statusPalette.setColor(QPalette::WindowText, palette().color(QPalette::PlaceholderText));
    m_status->setPalette(statusPalette);
    m_band->setVisible(m_state->isLong());
    m_readOnlyBand->setVisible(m_state->isReadOnly());
    m_readOnlyText->setText(m_state->readOnlyNote());
}

// The shortcut gets here even while the button is disabled, so canSave() is asked again.
void ContextView::saveCurrent()
{
    const std::optional<ContextFile> file = m_state->current();
    if (file && m_state->canSave())
        m_state->save(*file);
}

void ContextView::showUnsaved()
{
    // Kept in a variable because begin() and end() must come from the same list. The whole set is
    // handed over each time, so a path whose draft is gone loses its mark.
    const QStringList paths = m_state->drafts()->paths();
    m_files->setUnsaved(QSet<QString>(paths.begin(), paths.end()));
}

// Runs on each change of the conflict and again when a comparison ends without an answer. With no
// conflict left it closes what is open; the handlers then find that conflict() no longer matches
// their path and do nothing.
void ContextView::askAboutConflict()
{
    const std::optional<QString> path = m_state->conflict();
    if (!path) {
        if (m_conflictBox)
            m_conflictBox->close();
        if (m_compare)
            m_compare->close();
        return;
    }
    // One box at a time: a repeated signal leaves the open one alone. The pointer turns null by
    // itself once the closed box is deleted.
    if (m_conflictBox)
        return;
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("File Changed on Disk"),
                                QStringLiteral("\u201C%1\u201D changed on disk since you started "
                                               "editing it.")
                                    .arg(fileName(*path)),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("conflictBox"));
    box->setInformativeText(
        QStringLiteral("%1\n\nKeep your edits to save them over the new version, which then "
                       "goes to the trash, or reload the file and lose your edits.")
            .arg(shownPath(*path)));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* keep = box->addButton(QStringLiteral("Keep my edits"), QMessageBox::AcceptRole);
    QPushButton* reload =
        box->addButton(QStringLiteral("Reload from disk"), QMessageBox::DestructiveRole);
    QPushButton* compare = box->addButton(QStringLiteral("Compare\u2026"), QMessageBox::ActionRole);
    keep->setObjectName(QStringLiteral("keepEdits"));
    reload->setObjectName(QStringLiteral("reloadFromDisk"));
    compare->setObjectName(QStringLiteral("compareVersions"));
    // Enter and Escape both keep the edits, so losing them takes a deliberate click on the reload
    // button.
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    m_conflictBox = box;
    // The handler runs long after this method has returned, so it holds its own copy of the path.
    const QString asked = *path;
    connect(box, &QMessageBox::finished, this, [this, box, reload, compare, asked] {
        // The question was about `asked`; a later one is asked anew.
        if (m_state->conflict() != asked)
            return;
        // Comparing decides nothing: the conflict stays open in the state until the dialog or a
        // later box answers it. What is neither compare nor reload counts as keeping the edits.
        if (box->clickedButton() == compare)
            compareVersions(asked);
        else if (box->clickedButton() == reload)
            m_state->reloadFromDisk();
        else
            m_state->keepEdits();
    });
    box->open();
}

void ContextView::compareVersions(const QString& path)
{
    if (m_compare)
        return;
    // The disk version is read now, as the dialog opens, and set against the text currently in the
    // editor.
    auto* dialog = new ContextCompare(QStringLiteral("Compare \u201C%1\u201D").arg(fileName(path)),
                                      ContextEditor::diskText(path), m_state->text(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    m_compare = dialog;
    connect(dialog, &QDialog::finished, this, [this, dialog, path] {
        // The conflict may have been settled or moved to another file while the dialog was open;
        // the answer then no longer applies.
        if (m_state->conflict() != path)
            return;
        switch (dialog->answer()) {
        case ContextCompare::KeepEdits:
            m_state->keepEdits();
            break;
        case ContextCompare::ReloadFromDisk:
            m_state->reloadFromDisk();
            break;
        case ContextCompare::NoAnswer:
            // Back to the question, which is still open.
            QMetaObject::invokeMethod(this, &ContextView::askAboutConflict, Qt::QueuedConnection);
            break;
        }
    });
    dialog->open();
}

// Answers the state's request before a save through a link. Nothing is written from here unless
// the user agrees, and then the save is started again from the beginning.
void ContextView::askAboutLink(const QString& path, const QString& target)
{
    auto* box = new QMessageBox(
        QMessageBox::Warning, QStringLiteral("Save Through Link?"),
        QStringLiteral("\u201C%1\u201D is a link to a file outside this project and the agents' "
                       "folders:")
            .arg(fileName(path)),
        QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("linkBox"));
    box->setInformativeText(
        QStringLiteral("%1\n\nSaving writes your text into that file.").arg(target));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* save = box->addButton(QStringLiteral("Save"), QMessageBox::AcceptRole);
    save->setObjectName(QStringLiteral("saveThroughLink"));
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    // Enter and Escape both cancel, so writing to the outside file needs a click on the save
    // button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::finished, this, [this, box, save, path, target] {
        if (box->clickedButton() != save)
            return;
        // The consent is recorded before save() runs, so that the new attempt can find it. It
        // names both the link and its target.
        m_state->confirmLink(path, target);
        const std::optional<ContextFile> file = m_state->current();
        // The selection may have changed while the box was open; another file must not be saved on
        // this answer.
        if (file && file->path == path)
            m_state->save(*file);
    });
    box->open();
}

// False means that the caller must not close now: the box is only opened here, and `close` runs
// later from its handler. The drafts are shared, so edits from other views are listed and handled
// too.
bool ContextView::askBeforeClosing(QWidget* window, const std::function<void()>& close)
{
    ContextDrafts* drafts = ContextDrafts::shared();
    if (drafts->isEmpty())
        return true;
    const QStringList paths = drafts->paths();
    const QString title =
        paths.size() == 1 ? QStringLiteral("Save the changes to \u201C%1\u201D before closing?")
                                .arg(fileName(paths.first()))
                          : QStringLiteral("Save the changes to %1 context files before closing?")
                                .arg(paths.size());
    QStringList lines;
    for (const QString& path : paths) {
        lines << (drafts->changedOnDisk(path)
                      ? QStringLiteral("%1 (changed on disk since; saving replaces that)")
                            .arg(shownPath(path))
                      : shownPath(path));
    }
    const QStringList links = drafts->unconfirmedLinks(QDir::homePath());
    // A flat list of pairs, link then target: four entries are read at 0 and 2. The bound i + 1
    // keeps an unpaired last entry from being read past the end.
    for (qsizetype i = 0; i + 1 < links.size(); i += 2)
        lines << QStringLiteral("%1 is a link: saving writes to %2")
                     .arg(fileName(links[i]), links[i + 1]);
    lines << QString() << QStringLiteral("Your changes are lost if you don't save them.");

    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Unsaved Changes"), title,
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, window);
    box->setObjectName(QStringLiteral("closeBox"));
    box->setInformativeText(lines.join(QLatin1Char('\n')));
    box->setDefaultButton(QMessageBox::Save);
    box->setEscapeButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPointer<QWidget> guard(window);
    // `close` is captured by value because the box outlives this call. The guarded pointer turns
    // null if the window is destroyed first, and then nothing is done.
    QObject::connect(box, &QMessageBox::finished, box, [box, guard, close] {
        if (!guard)
            return;
        const QMessageBox::StandardButton answer = box->standardButton(box->clickedButton());
        ContextDrafts* drafts = ContextDrafts::shared();
        if (answer == QMessageBox::Discard) {
            drafts->discardAll();
        } else if (answer == QMessageBox::Save) {
            const QList<ContextDrafts::Failure> failures = drafts->saveAll();
            // One failure is enough to keep the window open, even if other files were saved. The
            // messages are listed by path, and `close` is not called.
            if (!failures.isEmpty()) {
                QStringList failed;
                for (const ContextDrafts::Failure& f : failures)
                    failed << QStringLiteral("%1: %2").arg(shownPath(f.path), f.message);
                auto* error = new QMessageBox(QMessageBox::Critical, QStringLiteral("Save Failed"),
                                              QStringLiteral("Some context files could not be "
                                                             "saved; the window stays open."),
                                              QMessageBox::Ok, guard);
                error->setObjectName(QStringLiteral("closeSaveFailed"));
                error->setInformativeText(failed.join(QLatin1Char('\n')));
                error->setAttribute(Qt::WA_DeleteOnClose);
                error->setWindowModality(Qt::WindowModal);
                error->open();
                return;
            }
        } else {
            // Cancel and Escape end here: the drafts stay and so does the window.
            return;
        }
        // Reached only after discarding or after a save without failures.
        close();
    });
    box->open();
    return false;
}
