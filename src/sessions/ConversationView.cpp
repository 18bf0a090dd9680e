/*
 * Shows one session's conversation with a header, a find bar, landmark jumps and a Markdown
 * export, or the kept texts when the transcript is gone. openAt stores the session and the wanted
 * line, then either shows the kept texts or has the model read the transcript, and the model's
 * opened signal later scrolls to that line. Searches, landmark lookups and kept texts also arrive
 * later, so the view holds generation counters and pending values that tell which results still
 * count. Matches and landmarks are held as model locations and turned into row numbers just before
 * the list scrolls, since folding can move rows.
 */
#include "sessions/ConversationView.h"

#include "catalogue/Cost.h"
#include "catalogue/Store.h"
#include "process/WhenFinished.h"
#include "sessions/ConversationList.h"
#include "sessions/Format.h"
#include "sessions/ResumeCommand.h"
#include "sessions/SessionTableModel.h"
#include "widgets/Band.h"
#include "widgets/ElidedLabel.h"
#include "widgets/Icons.h"
#include "widgets/Style.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSaveFile>
#include <QShortcut>
#include <QStyle>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using Conversation::Kind;

namespace {

// One source shared by all views. As a static inside a function it is built on first use, so it
// can be set before any view exists. Until then it is an empty function, which showArchived checks
// for before calling it.
KeptMessagesSource& keptSource()
{
    static KeptMessagesSource source;
    return source;
}

} // namespace

void ConversationView::setKeptMessagesSource(KeptMessagesSource source)
{
    keptSource() = std::move(source);
}

// The layout runs from top to bottom: header, divider, find bar, archived band, then the kept
// texts and the list. The last two have the same stretch because at most one of them is shown at a
// time, and that one takes the remaining height.
ConversationView::ConversationView(Store* store, QWidget* parent)
    : QWidget(parent), m_store(store), m_model(new ConversationModel(this)),
      m_list(new ConversationList(this)), m_back(new QToolButton(this)),
      m_exportMarkdown(new QToolButton(this)), m_exportStatus(new QLabel(this)),
      m_archivedBand(new Band(Style::orange(), this, true)),
      m_archivedText(new QLabel(m_archivedBand)), m_kept(new QTextBrowser(this)),
      m_title(new ElidedLabel(this)), m_totals(new QLabel(this)), m_findBar(new QWidget(this)),
      m_find(new QLineEdit(m_findBar)), m_count(new QLabel(m_findBar)),
      m_findDelay(new QTimer(this))
{
    setObjectName(QStringLiteral("ConversationView"));
    m_model->setPrices(store->prices());
    m_list->setModel(m_model);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* head = new QVBoxLayout;
    head->setContentsMargins(10, 8, 10, 8);
    head->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    m_back->setObjectName(QStringLiteral("back"));
    m_back->setText(tr("Back"));
    m_back->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
    m_back->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_back->setAutoRaise(true);
    m_back->setToolTip(tr("Back to the sessions (Esc)"));
    top->addWidget(m_back);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setFont(Style::title(font(), 1.1));
    m_title->setElideMode(Qt::ElideRight);
    m_title->setMinimumWidth(50);
    top->addWidget(m_title, 1);
    // Jumps through a long conversation, and the way back into it in a terminal.
    auto tool = [&](const char* name, QStyle::StandardPixmap icon, const QString& text,
                    const QString& tip) {
        auto* b = new QToolButton(this);
        b->setObjectName(QLatin1String(name));
        if (text.isEmpty())
            b->setIcon(style()->standardIcon(icon));
        else
            b->setText(text);
        b->setToolTip(tip);
        b->setAutoRaise(true);
        // A click must not take the keyboard focus from the list, or the keys that the list passes
        // up to this view would start from a button instead.
        b->setFocusPolicy(Qt::NoFocus);
        top->addWidget(b);
        return b;
    };
    using L = ConversationModel::Landmark;
    connect(
        tool("previousPrompt", QStyle::SP_ArrowUp, tr("\u25b2 Prompt"), tr("Previous prompt (P)")),
        &QToolButton::clicked, this, [this] { jump(L::Prompt, -1); });
    connect(tool("nextPrompt", QStyle::SP_ArrowDown, tr("\u25bc Prompt"), tr("Next prompt (N)")),
            &QToolButton::clicked, this, [this] { jump(L::Prompt, 1); });
    connect(tool("previousError", QStyle::SP_ArrowUp, tr("\u25b2 Error"),
                 tr("Previous error (Shift+E)")),
            &QToolButton::clicked, this, [this] { jump(L::Error, -1); });
    connect(tool("nextError", QStyle::SP_ArrowDown, tr("\u25bc Error"), tr("Next error (E)")),
            &QToolButton::clicked, this, [this] { jump(L::Error, 1); });
    connect(tool("copyResume", QStyle::SP_DialogSaveButton, tr("Copy Resume Command"),
                 tr("Copies the command that takes this session up again in a terminal")),
            &QToolButton::clicked, this, &ConversationView::copyResumeCommand);
    m_exportMarkdown->setObjectName(QStringLiteral("exportMarkdown"));
    m_exportMarkdown->setText(tr("Export as Markdown\u2026"));
    m_exportMarkdown->setAutoRaise(true);
    m_exportMarkdown->setFocusPolicy(Qt::NoFocus);
    top->addWidget(m_exportMarkdown);
    head->addLayout(top);
    m_totals->setObjectName(QStringLiteral("totals"));
    // Model names come from the session's data, so the label shows them literally instead of
    // looking for markup in them.
    m_totals->setTextFormat(Qt::PlainText);
    m_totals->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Style::makeSecondary(m_totals);
    m_totals->setFont(Style::tabularFigures(font()));
    head->addWidget(m_totals);
    m_exportStatus->setObjectName(QStringLiteral("exportStatus"));
    m_exportStatus->setTextFormat(Qt::PlainText);
    m_exportStatus->setWordWrap(true);
    m_exportStatus->hide();
    head->addWidget(m_exportStatus);
    layout->addLayout(head);
    layout->addWidget(Style::divider(this));

    m_findBar->setObjectName(QStringLiteral("findBar"));
    auto* find = new QHBoxLayout(m_findBar);
    find->setContentsMargins(10, 4, 10, 4);
    m_find->setObjectName(QStringLiteral("findField"));
    m_find->setPlaceholderText(tr("Find in this session"));
    m_find->setClearButtonEnabled(true);
    // The filter sees Enter, Shift+Enter and Escape before the field does; see eventFilter.
    m_find->installEventFilter(this);
    find->addWidget(m_find, 1);
    m_count->setObjectName(QStringLiteral("findCount"));
    Style::makeSecondary(m_count);
    find->addWidget(m_count);
    auto* previous = new QToolButton(m_findBar);
    previous->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
    previous->setToolTip(tr("Previous match (Shift+Enter)"));
    previous->setAutoRaise(true);
    auto* next = new QToolButton(m_findBar);
    next->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    next->setToolTip(tr("Next match (Enter)"));
    next->setAutoRaise(true);
    auto* done = new QToolButton(m_findBar);
    done->setText(tr("Done"));
    done->setAutoRaise(true);
    find->addWidget(previous);
    find->addWidget(next);
    find->addWidget(done);
    m_findBar->hide();
    layout->addWidget(m_findBar);

    // An archived session: a band, then the texts the index kept.
    m_archivedBand->setObjectName(QStringLiteral("archivedBand"));
    auto* band = new QHBoxLayout(m_archivedBand);
    band->setContentsMargins(10, 6, 10, 6);
    band->setSpacing(8);
    auto* icon = new QLabel(m_archivedBand);
    const int px = fontMetrics().height();
    icon->setPixmap(Icons::symbol(QStringLiteral("archivebox")).pixmap(px, px));
    band->addWidget(icon, 0, Qt::AlignTop);
    m_archivedText->setObjectName(QStringLiteral("archivedText"));
    m_archivedText->setTextFormat(Qt::PlainText);
    m_archivedText->setWordWrap(true);
    band->addWidget(m_archivedText, 1);
    m_archivedBand->hide();
    layout->addWidget(m_archivedBand);
    m_kept->setObjectName(QStringLiteral("keptMessages"));
    m_kept->setFrameShape(QFrame::NoFrame);
    // A click on a link must not make the browser load its target in place of the kept texts.
    m_kept->setOpenLinks(false);
    m_kept->hide();
    layout->addWidget(m_kept, 1);
    layout->addWidget(m_list, 1);

    // Each change of the text restarts the timer, so typing a word runs one search, 200 ms after
    // the last keystroke, and not one for each letter.
    m_findDelay->setSingleShot(true);
    m_findDelay->setInterval(200);
    connect(m_findDelay, &QTimer::timeout, this, &ConversationView::startFind);
    connect(m_find, &QLineEdit::textChanged, this, [this] { m_findDelay->start(); });
    connect(previous, &QToolButton::clicked, this, &ConversationView::findPrevious);
    connect(next, &QToolButton::clicked, this, &ConversationView::findNext);
    connect(done, &QToolButton::clicked, this, &ConversationView::hideFind);
    connect(m_back, &QToolButton::clicked, this, &ConversationView::backRequested);
    connect(m_exportMarkdown, &QToolButton::clicked, this, &ConversationView::chooseMarkdownExport);
    // Leaving the conversation closes its find bar, highlights and all.
    connect(this, &ConversationView::backRequested, this, [this] {
        // isHidden tells whether the bar itself was hidden, whatever its parents are. isVisible
        // would also be false while the whole view is off screen, and the find would then stay
        // open.
        if (!m_findBar->isHidden())
            hideFind();
    });
    connect(m_model, &ConversationModel::landmarksFound, this, [this] {
        // The exchange empties the pending jump before running it, so it runs once, and a request
        // that jump stores anew is not wiped afterwards.
        if (const auto pending = std::exchange(m_pendingJump, std::nullopt))
            jump(pending->first, pending->second);
    });

    auto* findKey = new QShortcut(QKeySequence::Find, this);
    // Limits the key to when the focus is in this view or one of its children, so that other parts
    // of the window can use the same key.
    findKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(findKey, &QShortcut::activated, this, &ConversationView::showFind);

    // Both the model and the header work with prices, so both have to be brought up to date.
    connect(store, &Store::pricesChanged, this, [this] {
        m_model->setPrices(m_store->prices());
        updateHeader();
    });
    connect(store, &Store::sessionsChanged, this, &ConversationView::storeChanged);
    // Second half of openAt, run once the model has read the transcript and can map file lines to
    // rows. A line of 0 means the session was opened without a target, and an empty pending file
    // means the line is in the session's own transcript.
    connect(m_model, &ConversationModel::opened, this, [this] {
        if (m_pendingLine > 0) {
            const int row = m_model->rowOfFileLine(
                m_pendingFile.isEmpty() ? m_session.file : m_pendingFile, m_pendingLine);
            // A negative row means that no row stands for that line; the list then stays where it
            // is.
            if (row >= 0) {
                m_list->showRow(row, 0);
                if (!m_pendingWords.isEmpty())
                    m_list->setHitWords(m_pendingWords, m_model->locationOf(row));
            }
        }
        // Cleared even if the line was not found, so that a later opened signal does not scroll to
        // an old target.
        m_pendingLine = 0;
        m_pendingFile.clear();
        m_pendingWords.clear();
        if (!m_find->text().isEmpty())
            startFind();
    });
}

// Returns while the dialog is still open. The export starts from fileSelected, so cancelling does
// nothing, and the dialog deletes itself on closing. A name typed without a suffix gets one:
// "notes" becomes "notes.md".
void ConversationView::chooseMarkdownExport()
{
    auto* dialog = new QFileDialog(this, tr("Export as Markdown"));
    dialog->setObjectName(QStringLiteral("markdownDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setNameFilters({tr("Markdown (*.md)")});
    dialog->setDefaultSuffix(QStringLiteral("md"));
    dialog->selectFile(m_session.id + QStringLiteral(".md"));
    connect(dialog, &QFileDialog::fileSelected, this,
            [this](const QString& path) { exportMarkdown(path); });
    dialog->open();
}

// The title is the first line of the first prompt, or the session's id if there is no prompt. The
// model delivers the text later, and the file is opened only then. The message of an earlier
// failure is hidden at the start, so what shows belongs to this export.
void ConversationView::exportMarkdown(const QString& path)
{
    const QString title =
        m_session.firstPrompt.isEmpty() ? m_session.id : m_session.firstPrompt.section(u'\n', 0, 0);
    m_exportStatus->hide();
    whenFinished(this, m_model->markdown(title), [this, path](const QString& text) {
        // QSaveFile writes to a temporary file and puts it in place at commit, so a failed export
        // leaves an existing file at the path as it was. A short write counts as a failure too,
        // and skips the commit.
        QSaveFile file(path);
        const QByteArray bytes = text.toUtf8();
        const bool ok =
            file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
        if (!ok) {
            // Both values go into one arg call, so a path that itself contains "%2" is not filled
            // in with the error text.
            m_exportStatus->setText(tr("Could not export to %1: %2").arg(path, file.errorString()));
            m_exportStatus->show();
        }
        Q_EMIT exported(ok);
    });
}

void ConversationView::open(const Session& session)
{
    openAt(session, 0);
}

// Resets everything that belonged to the last session before the new one loads. The pending line,
// file and words have to be set before the model's open, because the handler of its opened signal
// reads them.
void ConversationView::openAt(const Session& session, qint64 line, const QString& file,
                              const QStringList& words)
{
    m_session = session;
    // Another session starts without the find of the last one.
    if (!m_findBar->isHidden())
        hideFind();
    m_matches.clear();
    m_currentMatch = -1;
    m_count->clear();
    m_list->setHighlight(QString(), nullptr);
    m_pendingJump.reset();
    // Row numbers of the last session mean nothing in this one, so the next jump starts from the
    // top row.
    m_lastJump = -1;
    m_pendingLine = line;
    m_pendingFile = file;
    m_pendingWords = words;
    // Times carry their day when the session runs over more than one.
    auto day = [](Instant t) { return QDateTime::fromMSecsSinceEpoch(qint64(t * 1000.0)).date(); };
    // An end before the start, such as an unset one, counts as the start and gives a single day. A
    // session from 23:50 to 00:10 shows dates although it took only twenty minutes.
    m_list->setShowDates(day(session.start) != day(std::max(session.start, session.end)));
    m_list->scrollToTop();
    updateHeader();
    // There is no transcript to read here, so this path returns before the model is asked to open
    // one.
    if (session.archived) {
        showArchived();
        return;
    }
    m_archivedBand->hide();
    m_kept->hide();
    m_list->show();
    m_exportMarkdown->setEnabled(true);
    m_model->open(session.file, session.agent, session.otherFiles, session.id);
    m_list->setFocus();
}

// Swaps the list for the kept texts and asks the source for them. The band shows a waiting text
// until show replaces it, either with the texts or with word that none were kept. keptShown is
// emitted in both cases.
void ConversationView::showArchived()
{
    m_list->hide();
    m_kept->clear();
    m_kept->show();
    m_archivedBand->show();
    m_exportMarkdown->setEnabled(false);
    m_archivedText->setText(tr("The transcript was deleted; looking for the messages' texts "
                               "that Cobaltrow kept\u2026"));
    // Each call takes a new number and show compares it with the latest, so a slow answer for one
    // archived session cannot replace the texts of another opened after it.
    const quint64 generation = ++m_keptGeneration;
    // The project the session is listed under.
    QString project;
    // The store's sessions are grouped by project, and the outer loop ends once a project is
    // found. If no group holds this session, the source is given an empty project.
    for (auto it = m_store->sessions().cbegin();
         it != m_store->sessions().cend() && project.isEmpty(); ++it)
        for (const Session& s : *it)
            if (s.file == m_session.file && s.id == m_session.id)
                project = it.key();
    auto show = [this, generation](const QList<KeptMessage>& kept) {
        if (generation != m_keptGeneration)
            return;
        if (kept.isEmpty()) {
            m_archivedText->setText(
                tr("The transcript was deleted, and its messages were not kept."));
            m_kept->hide();
        } else {
            m_archivedText->setText(tr("The transcript was deleted; these are the messages' "
                                       "texts that Cobaltrow kept."));
            QString html;
            QString file;
            for (const KeptMessage& m : kept) {
                // A heading is added whenever the file changes from one message to the next, so
                // messages in files a, a, b give two headings. Messages of one file have to be
                // adjacent, or its heading repeats. Only the part after the last slash is shown,
                // or the whole name if it has no slash.
                if (m.file != file) {
                    file = m.file;
                    html += QStringLiteral("<h4>%1</h4>")
                                .arg(file.mid(file.lastIndexOf(u'/') + 1).toHtmlEscaped());
                }
                // The text is escaped before its line breaks become tags; the other way round the
                // tags would be escaped and show as text. Passing both values in one arg call
                // keeps a "%1" or "%2" inside a message from being replaced.
                html += QStringLiteral("<p><small>%1</small><br>%2</p>")
                            .arg(tr("line %1").arg(m.line),
                                 m.text.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>")));
            }
            m_kept->setHtml(html);
        }
        Q_EMIT keptShown();
    };
    // Without a source the empty answer is queued, not given at once, so keptShown comes after
    // openAt has returned and a caller can still connect to it.
    if (!keptSource()) {
        QMetaObject::invokeMethod(
            this, [show] { show({}); }, Qt::QueuedConnection);
        return;
    }
    whenFinished(this, keptSource()(project, m_session), show);
}

// Takes over the store's fresh copy of the open session, then updates the header and reloads the
// messages. If the store no longer lists the session, the copy held here stays in use. An empty
// file means that nothing has been opened yet.
void ConversationView::storeChanged()
{
    if (m_session.file.isEmpty())
        return;
    for (const QList<Session>& list : m_store->sessions())
        for (const Session& s : list)
            // OpenCode's sessions share their database: its id tells them apart.
            if (s.file == m_session.file &&
                (m_session.agent != QLatin1String("opencode") || s.id == m_session.id)) {
                m_session = s;
                break;
            }
    updateHeader();
    // Read before the reload, while the list still shows the old rows. A list that is at its end
    // and scrolled down follows new messages; one whose top row is 0 does not, so a short
    // conversation that fits on the screen stays at its start.
    const bool wasAtEnd = m_list->atEnd() && m_list->topRow() > 0;
    // The guard makes the connection last for one reload: deleting it disconnects the lambda. It
    // uses deleteLater because the lambda is still running as the guard's connection at that
    // moment.
    auto* guard = new QObject(this);
    connect(m_model, &ConversationModel::reloaded, guard, [this, wasAtEnd, guard](bool) {
        if (wasAtEnd)
            m_list->scrollToEnd();
        guard->deleteLater();
    });
    m_model->reload();
}

// Rebuilds the title and totals from m_session and the store's current prices, so it has to run
// after either of them changes. simplified() turns a prompt of several lines into one, as the
// title has a single line.
void ConversationView::updateHeader()
{
    const Session& s = m_session;
    const QString title = s.firstPrompt.isEmpty() ? s.id : s.firstPrompt.simplified();
    m_title->setFullText(title);
    m_title->setToolTip(title + u'\n' + s.file);
    const SessionTotals totals = sessionTotals(s, m_store->prices());
    // An unpriced model's share is the "default" row's estimate, marked as
    // the Sessions table marks it.
    const QString cost =
        (totals.unpriced ? QStringLiteral("\u2248 ") : QString()) + fmtDollars(totals.cost);
    QStringList lines;
    // A session whose end lies before its start shows a duration of zero, not a negative one.
    // Cached tokens written and read are added into one figure in the model lines below.
    lines << tr("%1 \u00b7 %2 \u00b7 %3 \u00b7 input %4 \u00b7 output %5 \u00b7 cache %6 "
                "\u00b7 %7 estimated")
                 .arg(fmtStart(s.start), fmtDuration(std::max(0.0, s.end - s.start)),
                      fmtCount(s.turns, tr("turn"), tr("turns")), fmtTokens(totals.input),
                      fmtTokens(totals.output), fmtTokens(totals.cache), cost);
    // One line per model, in the order the models first answered.
    for (const ModelCost& m : modelCosts(s, m_store->prices()))
        lines << tr("%1: %2 \u00b7 input %3 \u00b7 output %4 \u00b7 cache %5 \u00b7 %6")
                     .arg(m.model.isEmpty() ? tr("(no model)") : m.model,
                          fmtCount(m.records, tr("message"), tr("messages")), fmtTokens(m.input),
                          fmtTokens(m.output), fmtTokens(addSaturating(m.cacheWrite, m.cacheRead)),
                          (m.unpriced ? QStringLiteral("\u2248 ") : QString()) +
                              fmtDollars(m.cost));
    m_totals->setText(lines.join(u'\n'));
    m_totals->setToolTip(SessionTableModel::costTooltip(s, m_store->prices()));
}

QString ConversationView::resumeCommand() const
{
    // The leading colons pick the free function; without them the name would find this method,
    // which takes no arguments.
    return ::resumeCommand(m_session, m_folder);
}

void ConversationView::copyResumeCommand() const
{
    const QString command = resumeCommand();
    // With no command to offer, the clipboard keeps what it held.
    if (!command.isEmpty())
        QGuiApplication::clipboard()->setText(command);
}

// Moves to the nearest landmark in the direction of step. If the landmarks are unknown it stores
// the request, starts the lookup and returns; landmarksFound then calls it again. Only the latest
// request is stored, so several presses during the lookup give one jump.
void ConversationView::jump(ConversationModel::Landmark kind, int step)
{
    if (!m_model->landmarksKnown()) {
        m_pendingJump = {{kind, step}};
        m_model->findLandmarks();
        return;
    }
    // From the row the last jump went to while it is still on screen (near
    // the end the list cannot put it at the top), else from the top row.
    const int from =
        m_lastJump >= 0 && m_lastJump < m_model->rowCount() && m_list->rowRect(m_lastJump).isValid()
            ? m_lastJump
            : m_list->topRow();
    const std::optional<ConversationModel::Match> to = m_model->landmark(kind, from, step);
    // The list and m_lastJump stay as they were, so a jump the other way starts from the same
    // place.
    if (!to) {
        Q_EMIT jumped(false);
        return;
    }
    // Into a folded group or piece: open it first.
    if (m_model->isCollapsed(to->at.source))
        m_model->setCollapsed(to->at.source, false);
    // Asked for only after unfolding, which can add rows and so change the numbers.
    const int row = m_model->rowOf(to->at);
    // Only a tool result is opened here; a landmark in a message of another kind is shown as it
    // stands. The row and message index are checked before use, since the row may be null.
    if (!m_list->isExpanded(row, to->message)) {
        const ConversationRowPtr r = m_model->row(row);
        if (r && to->message < int(r->messages.size()) &&
            r->messages[size_t(to->message)].kind == Kind::ToolResult)
            m_list->setExpanded(row, to->message, true);
    }
    m_list->showRow(row);
    m_lastJump = row;
    Q_EMIT jumped(true);
}

// The field keeps its text while the bar is hidden. It is selected here so that typing replaces
// it, and searched again because hideFind dropped the matches.
void ConversationView::showFind()
{
    m_findBar->show();
    m_find->setFocus(Qt::ShortcutFocusReason);
    m_find->selectAll();
    if (!m_find->text().isEmpty())
        startFind();
}

// Raising the generation discards a search still under way, and stopping the timer cancels one not
// yet started. Otherwise either could bring the highlights back after the bar has closed.
void ConversationView::hideFind()
{
    m_findBar->hide();
    m_findDelay->stop();
    ++m_findGeneration;
    m_matches.clear();
    m_currentMatch = -1;
    m_list->setHighlight(QString(), nullptr);
    m_list->setFocus();
}

// Starts a search for the field's text and, when it finishes, goes to a match near the current
// position. Each call raises the generation, even for an empty field, so only the results of the
// latest search are used.
void ConversationView::startFind()
{
    const QString needle = m_find->text();
    const quint64 generation = ++m_findGeneration;
    if (needle.isEmpty()) {
        m_matches.clear();
        m_currentMatch = -1;
        m_count->clear();
        m_list->setHighlight(QString(), nullptr);
        return;
    }
    whenFinished(this, m_model->find(needle),
                 [this, generation, needle](QList<ConversationModel::Match> found) {
                     if (generation != m_findGeneration)
                         return;
                     m_matches = std::move(found);
                     m_currentMatch = -1;
                     // Marks the matches without a current one; goToMatch then sets it. With no
                     // matches this stays the final state.
                     m_list->setHighlight(needle, nullptr);
                     if (m_matches.isEmpty()) {
                         m_count->setText(tr("No matches"));
                     } else {
                         // The first match at or below the top of the screen.
                         const ConversationModel::Location top =
                             m_model->locationOf(m_list->topRow());
                         // With matches in rows 3, 10 and 40 and row 12 on top, the loop picks
                         // index 2, the match in row 40. If row 50 is on top, none lies below and
                         // the find wraps to index 0.
                         int first = 0;
                         for (int i = 0; i < m_matches.size(); ++i)
                             if (m_model->rowOf(m_matches[i].at) >= m_model->rowOf(top)) {
                                 first = i;
                                 break;
                             }
                         // The position is used only when the top row belongs to source 0; from a
                         // row of another source the find starts at the first match.
                         if (top.source != 0)
                             first = 0;
                         goToMatch(first);
                     }
                     Q_EMIT findFinished();
                 });
}

// Makes the match current, opens what hides it and scrolls to it. An index outside the range wraps
// around; an empty list of matches is left alone, which also avoids a division by zero.
void ConversationView::goToMatch(int index)
{
    if (m_matches.isEmpty())
        return;
    // The size is added because % keeps the sign in C++: with 5 matches, -1 gives -1, then 4, the
    // last match, while 5 gives 0.
    index = (index % int(m_matches.size()) + int(m_matches.size())) % int(m_matches.size());
    m_currentMatch = index;
    const ConversationModel::Match& match = m_matches[index];
    m_count->setText(tr("%1 of %2").arg(index + 1).arg(m_matches.size()));
    if (m_model->isCollapsed(match.at.source))
        m_model->setCollapsed(match.at.source, false);
    const int row = m_model->rowOf(match.at);
    const ConversationRowPtr r = m_model->row(row);
    if (r && match.message < int(r->messages.size())) {
        const Kind kind = r->messages[size_t(match.message)].kind;
        // Prompts and plain texts are left as they are; a match in a message of another kind could
        // be out of sight until it is expanded. This comes before showRow, so the list scrolls to
        // the row in its expanded form.
        if (kind != Kind::Prompt && kind != Kind::Text && !m_list->isExpanded(row, match.message))
            m_list->setExpanded(row, match.message, true);
    }
    m_list->setHighlight(m_find->text(), &match);
    m_list->showRow(row, match.message);
}

// While the timer runs, the matches belong to the text before the last edit, so Enter searches at
// once instead of stepping through them. It also searches again when there is text but no matches.
void ConversationView::findNext()
{
    if (m_findDelay->isActive() || (m_matches.isEmpty() && !m_find->text().isEmpty())) {
        m_findDelay->stop();
        startFind();
        return;
    }
    goToMatch(m_currentMatch + 1);
}

// Going back from the first match leads to the last one, through the wrap in goToMatch.
void ConversationView::findPrevious()
{
    if (m_findDelay->isActive()) {
        m_findDelay->stop();
        startFind();
        return;
    }
    goToMatch(m_currentMatch - 1);
}

void ConversationView::keyPressEvent(QKeyEvent* event)
{
    // Keys the list and the fields leave alone come here.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // The first Escape closes an open find bar, and the next one leaves the conversation.
        if (m_findBar->isVisible())
            hideFind();
        else
            Q_EMIT backRequested();
        event->accept();
        return;
    }
    using L = ConversationModel::Landmark;
    // The keypad flag is dropped as it says only where the key sits. Ctrl, Alt and Meta remain and
    // lead to the base class, as do Shift+N and Shift+P.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (mods == Qt::NoModifier || mods == Qt::ShiftModifier) {
        const bool shift = mods == Qt::ShiftModifier;
        switch (event->key()) {
        case Qt::Key_N:
            if (!shift) {
                jump(L::Prompt, 1);
                event->accept();
                return;
            }
            break;
        case Qt::Key_P:
            if (!shift) {
                jump(L::Prompt, -1);
                event->accept();
                return;
            }
            break;
        case Qt::Key_E:
            jump(L::Error, shift ? -1 : 1);
            event->accept();
            return;
        default:
            break;
        }
    }
    QWidget::keyPressEvent(event);
}

// Returning true keeps the key from the field and from keyPressEvent, so Escape in the field
// closes the bar without also leaving the conversation. Other keys reach the field, where N, P and
// E are ordinary letters.
bool ConversationView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_find && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            hideFind();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (key->modifiers() & Qt::ShiftModifier)
                findPrevious();
            else
                findNext();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
