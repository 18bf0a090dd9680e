/*
 * Builds the tab's widgets once and afterwards mirrors the model into them. A click calls the
 * model, the model emits a signal, and the matching handler reads the state back and updates the
 * widgets. Three stacks pick what is visible: the outer page, the file list or its clean
 * placeholder, and the diff, a note or an empty state. The list selection runs in both directions,
 * and m_syncingSelection keeps the model's own updates from coming back as user choices. The two
 * dialogs open and close with the model's pending state as well.
 */
#include "review/ReviewView.h"

#include "review/CommitSheet.h"
#include "review/DiffView.h"
#include "review/FileListModel.h"
#include "review/ReviewModel.h"
#include "review/ReviewStyle.h"
#include "widgets/ElidedLabel.h"
#include "widgets/EmptyState.h"
#include "widgets/Icons.h"
#include "widgets/Style.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The confirmation picks between these two by isUntracked(): an untracked file has no version in
// HEAD to go back to, so it is deleted instead of restored.
const QString untrackedMessage = QStringLiteral(
    "This untracked file will be deleted. The current version will be moved to the trash.");
const QString trackedMessage =
    QStringLiteral("Staged and unstaged changes will be restored from HEAD. The current version "
                   "will be moved to the trash.");

// Colours a button's text (and face) in the active and inactive states only,
// so that a disabled button keeps the style's disabled look.
void colourButton(QPushButton* b, QPalette::ColorRole role, const QColor& c)
{
    QPalette p = b->palette();
    p.setColor(QPalette::Active, role, c);
    p.setColor(QPalette::Inactive, role, c);
    b->setPalette(p);
}

} // namespace

ReviewView::ReviewView(const Project& project, QWidget* parent)
    : QWidget(parent), m_model(new ReviewModel(project, this))
{
    setObjectName(QStringLiteral("ReviewView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    layout->addWidget(m_pages);

    // The path in this text and the next is fixed at construction; setProject() does not rewrite
    // it and relies on the path staying the same.
    m_notRepo = new EmptyState(
        QStringLiteral("arrow.triangle.branch"), tr("Not a Git repository"),
        project.path + tr(" is not inside a Git work tree, so there is nothing to review."), this);
    m_pages->addWidget(m_notRepo);
    m_missing = new EmptyState(QStringLiteral("folder.badge.questionmark"), tr("Folder not found"),
                               project.path + tr(" does not exist. It may have been moved or "
                                                 "deleted."),
                               this);
    m_pages->addWidget(m_missing);
    // Git's reason is set when the status says so.
    m_refused = new EmptyState(QStringLiteral("exclamationmark.triangle.fill"),
                               tr("Git refuses this repository"), QString(), this);
    m_pages->addWidget(m_refused);
    // Has to run before the handlers are connected or called, because they use the widgets it
    // creates without a null check.
    buildRepositoryPage();
    m_pages->setCurrentWidget(m_splitter);

    connect(m_model, &ReviewModel::statusChanged, this, &ReviewView::onStatusChanged);
    connect(m_model, &ReviewModel::selectedChanged, this, &ReviewView::onSelectedChanged);
    connect(m_model, &ReviewModel::diffChanged, this, &ReviewView::onDiffChanged);
    connect(m_model, &ReviewModel::errorChanged, this, &ReviewView::onErrorChanged);
    connect(m_model, &ReviewModel::confirmRejectChanged, this, &ReviewView::onConfirmRejectChanged);
    connect(m_model, &ReviewModel::showCommitChanged, this, &ReviewView::onShowCommitChanged);
    connect(m_model, &ReviewModel::noticeChanged, this, &ReviewView::onNoticeChanged);

    // Signals report changes only, so each handler is called once to bring the widgets in line
    // with the model's initial state. The two dialog handlers are left out because a new model has
    // neither dialog pending.
    onStatusChanged();
    onSelectedChanged();
    onDiffChanged();
    onErrorChanged();
    onNoticeChanged();
}

void ReviewView::buildRepositoryPage()
{
    m_splitter = new QSplitter(Qt::Horizontal, this);
    // Keeps a pane from being dragged down to nothing; it stops at its minimum width.
    m_splitter->setChildrenCollapsible(false);
    m_pages->addWidget(m_splitter);

    // Left: header, divider, the file list or the clean placeholder.
    auto* left = new QWidget(m_splitter);
    left->setMinimumWidth(240);
    left->setMaximumWidth(400);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(0);

    auto* header = new QWidget(left);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(8, 8, 8, 8);
    m_count = new QLabel(header);
    m_count->setObjectName(QStringLiteral("changedCount"));
    QPalette cp = m_count->palette();
    cp.setColor(QPalette::WindowText, Style::secondary(cp));
    m_count->setPalette(cp);
    m_refresh = new QToolButton(header);
    m_refresh->setObjectName(QStringLiteral("refreshButton"));
    m_refresh->setAutoRaise(true);
    m_refresh->setIcon(Icons::symbol(QStringLiteral("arrow.clockwise")));
    m_refresh->setToolTip(tr("Refresh"));
    connect(m_refresh, &QToolButton::clicked, m_model, &ReviewModel::refresh);
    headerLayout->addWidget(m_count);
    headerLayout->addStretch(1);
    headerLayout->addWidget(m_refresh);
    leftLayout->addWidget(header);
    leftLayout->addWidget(Style::divider(left));

    m_listStack = new QStackedWidget(left);
    m_clean = new EmptyState(QStringLiteral("checkmark.circle"), tr("Working tree clean"),
                             tr("No changed files."), m_listStack);
    m_list = new QListView(m_listStack);
    m_list->setObjectName(QStringLiteral("fileList"));
    m_fileModel = new FileListModel(m_list);
    m_list->setModel(m_fileModel);
    m_list->setItemDelegate(new FileDelegate(m_list));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setUniformItemSizes(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setTextElideMode(Qt::ElideLeft);
    // Connected after setModel(), which gives the view a new selection model; a connection made
    // earlier would be to the old one.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ReviewView::onListSelectionChanged);
    m_listStack->addWidget(m_clean);
    m_listStack->addWidget(m_list);
    leftLayout->addWidget(m_listStack, 1);

    // Right: toolbar, divider, the diff area.
    auto* right = new QWidget(m_splitter);
    right->setMinimumWidth(400);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(0);

    auto* toolbar = new QWidget(right);
    auto* tb = new QHBoxLayout(toolbar);
    tb->setContentsMargins(8, 8, 8, 8);
    m_title = new ElidedLabel(toolbar);
    m_title->setObjectName(QStringLiteral("diffTitle"));
    m_title->setFont(ReviewStyle::headline());
    tb->addWidget(m_title, 1);

    m_notice = new QLabel(toolbar);
    m_notice->setObjectName(QStringLiteral("reviewNotice"));
    m_notice->setFont(ReviewStyle::caption());
    // Without this the label guesses the format, and a file name or path that looks like markup
    // would be rendered as rich text. The error label does the same for Git's messages.
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setWordWrap(true);
    m_notice->setMaximumWidth(420);
    m_notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Style::makeSecondary(m_notice);
    tb->addWidget(m_notice);

    m_error = new QLabel(toolbar);
    m_error->setObjectName(QStringLiteral("reviewError"));
    m_error->setFont(ReviewStyle::caption());
    m_error->setWordWrap(true);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_error->setMaximumWidth(320);
    // At most two lines; the full text is in the tooltip.
    m_error->setMaximumHeight(2 * QFontMetrics(m_error->font()).lineSpacing() + 2);
    // The palette is copied, changed and set back, since a widget's own palette can only be read
    // in place.
    QPalette ep = m_error->palette();
    ep.setColor(QPalette::WindowText, Style::red());
    m_error->setPalette(ep);
    tb->addWidget(m_error);

    m_approve = new QPushButton(tr("Approve"), toolbar);
    m_approve->setObjectName(QStringLiteral("approveButton"));
    m_reject = new QPushButton(tr("Reject"), toolbar);
    m_reject->setObjectName(QStringLiteral("rejectButton"));
    colourButton(m_reject, QPalette::ButtonText, Style::red());
    m_commit = new QPushButton(QStringLiteral("Commit\u2026"), toolbar);
    m_commit->setObjectName(QStringLiteral("commitButton"));
    // The selection colours serve as the accent. The first call changes only the Button role, so
    // HighlightedText can still be read from the same palette for the second.
    colourButton(m_commit, QPalette::Button, m_commit->palette().color(QPalette::Highlight));
    colourButton(m_commit, QPalette::ButtonText,
                 m_commit->palette().color(QPalette::HighlightedText));
    for (QPushButton* b : {m_approve, m_reject, m_commit}) {
        b->setAutoDefault(false);
        tb->addWidget(b);
    }
    connect(m_approve, &QPushButton::clicked, m_model, &ReviewModel::approve);
    // Only raises the question; files are touched once the confirmation box has been answered with
    // its discard button.
    connect(m_reject, &QPushButton::clicked, m_model, &ReviewModel::requestReject);
    connect(m_commit, &QPushButton::clicked, this, [this] {
        // The enabled state dates from the last updateButtons(), so the rule is asked again at the
        // moment of the click.
        if (m_model->canCommit())
            m_model->setShowCommit(true);
    });
    rightLayout->addWidget(toolbar);
    rightLayout->addWidget(Style::divider(right));

    m_diffStack = new QStackedWidget(right);
    m_note = new EmptyState(QStringLiteral("doc.plaintext"), QString(), QString(), m_diffStack);
    m_diffView = new DiffView(m_diffStack);
    m_noDiff = new EmptyState(QStringLiteral("doc.text.magnifyingglass"), tr("No diff to show"),
                              tr("Select a changed file to see its diff."), m_diffStack);
    m_diffStack->addWidget(m_note);
    m_diffStack->addWidget(m_diffView);
    m_diffStack->addWidget(m_noDiff);
    rightLayout->addWidget(m_diffStack, 1);

    m_splitter->addWidget(left);
    m_splitter->addWidget(right);
    // Index 0 is the file list and 1 the diff. With stretch 0 and 1, extra width goes to the diff
    // when the window grows, while the list keeps its width. The starting 280 lies within the
    // list's limits of 240 to 400.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({280, 720});
}

void ReviewView::setProject(const Project& project)
{
    m_model->setProject(project);
}

void ReviewView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The first status load waits until the tab is first shown, so creating the view starts no Git
    // work. Later shows keep the loaded state; the flag is never reset.
    if (!m_started) {
        m_started = true;
        m_model->refresh();
    }
}

void ReviewView::onStatusChanged()
{
    if (!m_model->refusal().isEmpty())
        m_refused->setContent(QStringLiteral("exclamationmark.triangle.fill"),
                              tr("Git refuses this repository"), m_model->refusal());
    // The first condition that holds wins: a missing folder hides the rest, and a refusal counts
    // only when isRepo is false. Before the first load isRepo is true and the folder is not marked
    // missing, so the splitter shows rather than a placeholder.
    m_pages->setCurrentWidget(m_model->folderMissing()        ? static_cast<QWidget*>(m_missing)
                              : m_model->isRepo()             ? static_cast<QWidget*>(m_splitter)
                              : !m_model->refusal().isEmpty() ? static_cast<QWidget*>(m_refused)
                                                              : m_notRepo);
    m_count->setText(QString::number(m_model->files().size()) + tr(" changed"));
    // Replacing the rows can disturb the list's selection. Taken for a user's choice, that would
    // overwrite the model's selection, so the handler is muted meanwhile.
    m_syncingSelection = true;
    m_fileModel->setFiles(m_model->files());
    m_syncingSelection = false;
    m_listStack->setCurrentWidget(m_model->files().isEmpty() ? static_cast<QWidget*>(m_clean)
                                                             : m_list);
    // Needed even when the selected path stays the same: selectedChanged is not emitted then, but
    // the file's row and staged state, and with them the buttons, may be different.
    onSelectedChanged();
}

void ReviewView::onSelectedChanged()
{
    const std::optional<GitFile> file = m_model->selectedFile();
    m_title->setFullText(file ? file->path : tr("Select a file"));

    // Mirror the selection in the list without feeding it back.
    m_syncingSelection = true;
    // No selection counts as row -1 and takes the clearing branch below. The same holds for a path
    // the list does not have, which can happen briefly because the model emits statusChanged
    // before it corrects its selection.
    const int row = m_model->selected() ? m_fileModel->rowOf(*m_model->selected()) : -1;
    if (row >= 0) {
        const QModelIndex idx = m_fileModel->index(row);
        m_list->selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect);
        m_list->scrollTo(idx);
    } else {
        m_list->selectionModel()->clear();
    }
    m_syncingSelection = false;
    updateButtons();
}

void ReviewView::onListSelectionChanged()
{
    if (m_syncingSelection)
        return;
    const QModelIndexList rows = m_list->selectionModel()->selectedRows();
    // The bounds check keeps a row beyond the current files from being used as an index. The model
    // gets a path and not a row, because rows shift when the status is reloaded.
    if (rows.isEmpty() || rows.first().row() >= m_fileModel->files().size())
        m_model->setSelected(std::nullopt);
    else
        m_model->setSelected(m_fileModel->files()[rows.first().row()].path);
}

void ReviewView::onDiffChanged()
{
    // A note takes precedence over rows. In the branches without a diff the view's rows are
    // emptied as well, so the hidden view does not hold on to the previous file's diff.
    if (m_model->diffNote()) {
        m_note->setContent(QStringLiteral("doc.plaintext"), *m_model->diffNote(), QString());
        m_diffView->setRows({});
        m_diffStack->setCurrentWidget(m_note);
    } else if (!m_model->diffRows().isEmpty()) {
        m_diffView->setRows(m_model->diffRows());
        m_diffStack->setCurrentWidget(m_diffView);
    } else {
        m_diffView->setRows({});
        m_diffStack->setCurrentWidget(m_noDiff);
    }
}

void ReviewView::onErrorChanged()
{
    const std::optional<QString>& e = m_model->error();
    // Git ends its messages with a line break; it would only take up a line.
    QString shown = e.value_or(QString());
    // A text ending in two line breaks loses both, while breaks inside it stay. The tooltip gets
    // the text unshortened.
    while (shown.endsWith(u'\n'))
        shown.chop(1);
    m_error->setText(shown);
    m_error->setToolTip(e.value_or(QString()));
    // Visibility follows whether there is an error, not whether it has text, so errorText() can
    // tell the states apart by the label being hidden.
    m_error->setVisible(e.has_value());
}

void ReviewView::onNoticeChanged()
{
    // A label with word wrap accepts less width than its text needs, so a minimum is set: the
    // text's width plus 2, capped at the maximum of 420. A text 300 pixels wide gets 302, one of
    // 900 gets 420 and wraps.
    const QString text = m_model->notice().value_or(QString());
    // One line when it fits; a long folder path goes to a second line.
    m_notice->setMinimumWidth(
        std::min(m_notice->fontMetrics().horizontalAdvance(text) + 2, m_notice->maximumWidth()));
    m_notice->setText(text);
    m_notice->setToolTip(m_model->notice().value_or(QString()));
    m_notice->setVisible(m_model->notice().has_value());
}

void ReviewView::updateButtons()
{
    // The tooltips follow the same conditions as the enabled states, so a disabled button tells
    // why. Approve and Reject depend on the selected file, Commit on the whole list, so it can be
    // enabled with nothing selected.
    const std::optional<GitFile> file = m_model->selectedFile();
    m_approve->setEnabled(m_model->canApprove());
    m_approve->setToolTip(!file                   ? tr("Select a file first")
                          : file->isFullyStaged() ? tr("Already staged")
                                                  : tr("Stage this file's changes"));
    m_reject->setEnabled(m_model->canReject());
    m_reject->setToolTip(file ? tr("Discard this file's changes; the current version goes to "
                                   "the trash")
                              : tr("Select a file first"));
    m_commit->setEnabled(m_model->canCommit());
    m_commit->setToolTip(m_model->canCommit() ? tr("Commit the staged files")
                                              : tr("Nothing staged to commit"));
}

void ReviewView::onConfirmRejectChanged()
{
    const std::optional<GitFile> file = m_model->confirmReject();
    if (!file) {
        // The visibility check matters when the box itself was answered: it is already hidden when
        // its finished handler makes the model clear the request, and that leads back here. Only a
        // box still open has to be closed.
        if (m_confirm && m_confirm->isVisible())
            m_confirm->reject();
        return;
    }
    // One box at a time. The QPointer turns null by itself once the box is deleted, which makes
    // room for the next one.
    if (m_confirm)
        return;
    const QString title = tr("Reject changes to ") + file->path + u'?';
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("rejectConfirmation"));
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(file->isUntracked() ? untrackedMessage : trackedMessage);
    QPushButton* discard = box->addButton(tr("Discard Changes"), QMessageBox::DestructiveRole);
    colourButton(discard, QPalette::ButtonText, Style::red());
    box->addButton(QMessageBox::Cancel);
    // Pressing Enter without choosing keeps the changes.
    box->setDefaultButton(QMessageBox::Cancel);
    // The file is captured by value, so the answer applies to the file named in the title even if
    // the selection has changed since.
    connect(box, &QMessageBox::finished, this, [this, box, discard, f = *file] {
        // Escape, Cancel and a close from code all leave something other than the discard button
        // here, so they count as a no.
        const bool confirmed = box->clickedButton() == discard;
        box->deleteLater();
        if (confirmed)
            m_model->reject(f);
        else
            m_model->cancelReject();
    });
    m_confirm = box;
    // Returns at once with the box window-modal; the answer arrives through the finished handler,
    // which is why it is connected before this.
    box->open();
}

void ReviewView::onShowCommitChanged()
{
    if (!m_model->showCommit()) {
        // As with the confirmation, a sheet that closed itself is already hidden when its handler
        // resets the flag and control comes back here.
        if (m_sheet && m_sheet->isVisible())
            m_sheet->reject();
        return;
    }
    if (m_sheet)
        return;
    auto* sheet = new CommitSheet(m_model, m_model->files(), this);
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        sheet->deleteLater();
        // Resets the flag however the sheet was closed; left at true, the next setShowCommit(true)
        // would see no change and open nothing.
        m_model->setShowCommit(false);
    });
    m_sheet = sheet;
    sheet->open();
}

QMessageBox* ReviewView::rejectConfirmation() const
{
    // Null when no box is open, since the box deletes itself after its answer.
    return m_confirm.data();
}
CommitSheet* ReviewView::commitSheet() const
{
    return m_sheet.data();
}

QString ReviewView::titleText() const
{
    // The full text and not the shortened one on screen, so the result does not depend on the
    // pane's width.
    return m_title->fullText();
}
QString ReviewView::headerText() const
{
    return m_count->text();
}
QString ReviewView::noticeText() const
{
    // isHidden() looks at the label's own state. isVisible() would also be false whenever the tab
    // is not on screen, and the text would seem to be missing.
    return m_notice->isHidden() ? QString() : m_notice->text();
}
QString ReviewView::errorText() const
{
    return m_error->isHidden() ? QString() : m_error->text();
}

QString ReviewView::placeholder() const
{
    // The outer pages are asked first, because the diff stack keeps its current page even while
    // another outer page covers it.
    if (m_pages->currentWidget() == m_notRepo)
        return QStringLiteral("not a repository");
    if (m_pages->currentWidget() == m_missing)
        return QStringLiteral("folder not found");
    if (m_pages->currentWidget() == m_refused)
        return QStringLiteral("refused");
    if (m_diffStack->currentWidget() == m_note)
        return QStringLiteral("note");
    // The same empty diff page has two meanings: "clean" when the list shows its placeholder too,
    // "no diff" when files are listed.
    if (m_diffStack->currentWidget() == m_noDiff)
        return m_listStack->currentWidget() == m_clean ? QStringLiteral("clean")
                                                       : QStringLiteral("no diff");
    // The diff itself is showing, so there is no placeholder to name.
    return QString();
}
