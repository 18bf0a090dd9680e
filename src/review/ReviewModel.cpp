/*
 * Loads a repository's status and the selected file's diff on background tasks and turns the
 * results into state changes and signals on the model's thread. A refresh leads to applyStatus(),
 * which settles the selection and then starts loadDiff(). The approve, reject and successful
 * commit paths end in another refresh(), so the file states shown come from Git rather than from a
 * local guess. The two generation counters decide which result still counts, and m_pending decides
 * when settled() is emitted.
 */
#include "review/ReviewModel.h"

#include "review/GitActions.h"
#include "review/GitRunner.h"
#include "review/RejectCopy.h"

#include <QFutureWatcher>
#include <QTimer>
#include <QtConcurrent>

namespace {

// Runs `work` on the global pool and hands its result to `apply` on the
// receiver's thread. The watcher belongs to the receiver, so nothing arrives
// after the receiver is gone.
template <typename Work, typename Apply>
void runInBackground(QObject* receiver, Work work, Apply apply)
{
    using Result = std::invoke_result_t<Work>;
    auto* watcher = new QFutureWatcher<Result>(receiver);
    QObject::connect(watcher, &QFutureWatcherBase::finished, receiver, [watcher, apply]() mutable {
        apply(watcher->result());
        watcher->deleteLater();
    });
    // Started last, so the finished handler is already connected when a very short task ends.
    watcher->setFuture(QtConcurrent::run(std::move(work)));
}

} // namespace

ReviewModel::ReviewModel(const Project& project, QObject* parent)
    : QObject(parent), m_project(project), m_top(project.path), m_noticeTimer(new QTimer(this))
{
    m_noticeTimer->setSingleShot(true);
    m_noticeTimer->setInterval(6000);
    connect(m_noticeTimer, &QTimer::timeout, this, [this] { setNotice(std::nullopt); });
}

ReviewModel::~ReviewModel()
{
    // The running task holds its own reference to the flag, so it can still read it after the
    // model is gone.
    if (m_cancelCommit)
        m_cancelCommit->store(true);
}

void ReviewModel::setNoticeDuration(int ms)
{
    m_noticeTimer->setInterval(ms);
}

void ReviewModel::setNotice(const std::optional<QString>& n)
{
    // The timer is handled before the comparison, so showing the same text again gives it the full
    // duration anew without a second signal.
    if (n)
        m_noticeTimer->start();
    else
        m_noticeTimer->stop();
    if (n == m_notice)
        return;
    m_notice = n;
    emit noticeChanged();
}

std::optional<GitFile> ReviewModel::selectedFile() const
{
    if (!m_selected)
        return std::nullopt;
    for (const GitFile& f : m_files) {
        if (f.path == *m_selected)
            return f;
    }
    return std::nullopt;
}

bool ReviewModel::canApprove() const
{
    const auto f = selectedFile();
    return f && !f->isFullyStaged();
}

bool ReviewModel::canCommit() const
{
    for (const GitFile& f : m_files) {
        if (f.hasStagedChange())
            return true;
    }
    return false;
}

void ReviewModel::refresh()
{
    // With two refreshes numbered 4 and 5, the result of 4 finds m_statusGen at 5 and is not
    // applied, yet it still calls finishTask() to balance its ++m_pending.
    const quint64 gen = ++m_statusGen;
    ++m_pending;
    const QString folder = m_project.path;
    runInBackground(
        this, [folder] { return GitStatus::load(folder); },
        [this, gen](const StatusResult& r) {
            if (gen == m_statusGen)
                applyStatus(r);
            // Comes after applyStatus(), whose loadDiff() may have raised m_pending from 1 to 2;
            // the count then drops to 1 and settled() waits for the diff.
            finishTask();
        });
}

void ReviewModel::applyStatus(const StatusResult& r)
{
    m_isRepo = r.isRepo;
    m_refusal = r.refusal;
    m_commitHooks = r.commitHooks;
    m_folderMissing = r.missing;
    m_files = r.files;
    m_hasHead = r.hasHead;
    m_top = r.top.isEmpty() ? m_project.path : r.top;
    emit statusChanged();

    std::optional<QString> sel = m_selected;
    // selectedFile() searches the m_files just assigned, so a path that is no longer listed is
    // dropped here and replaced by the first file, if there is one.
    if (sel && !selectedFile())
        sel.reset();
    if (!sel && !m_files.isEmpty())
        sel = m_files.first().path;
    if (sel != m_selected) {
        m_selected = sel;
        emit selectedChanged();
    }
    // One load covers both the new selection and a changed state of the old one.
    loadDiff();
}

void ReviewModel::setSelected(const std::optional<QString>& path)
{
    if (path == m_selected)
        return;
    m_selected = path;
    emit selectedChanged();
    loadDiff();
}

void ReviewModel::loadDiff()
{
    // Raised even when no file is selected, so a diff still loading for the previous selection
    // cannot fill the pane after it was cleared.
    const quint64 gen = ++m_diffGen;
    const std::optional<GitFile> file = selectedFile();
    if (!file) {
        setDiff(std::nullopt, {});
        return;
    }
    ++m_pending;
    const QString top = m_top;
    const bool hasHead = m_hasHead;
    const GitFile f = *file;
    runInBackground(
        this, [top, f, hasHead] { return GitActions::loadDiff(top, f, hasHead); },
        [this, gen](const DiffResult& r) {
            if (gen == m_diffGen)
                setDiff(r.note, r.rows);
            finishTask();
        });
}

void ReviewModel::setDiff(std::optional<QString> note, QList<DiffRow> rows)
{
    m_diffNote = std::move(note);
    m_diffRows = std::move(rows);
    emit diffChanged();
}

void ReviewModel::finishTask()
{
    if (--m_pending == 0)
        emit settled();
}

void ReviewModel::setError(const std::optional<QString>& e)
{
    if (e == m_error)
        return;
    m_error = e;
    emit errorChanged();
}

void ReviewModel::approve()
{
    const auto f = selectedFile();
    if (!f)
        return;
    setNotice(std::nullopt);
    setError(GitActions::runAction(GitRunner(m_top), GitActions::approveArgs(*f)));
    refresh();
}

void ReviewModel::requestReject()
{
    const auto f = selectedFile();
    if (!f)
        return;
    setNotice(std::nullopt);
    // A copy is kept, so a refresh while the question is open does not change which file it is
    // about.
    m_confirmReject = f;
    emit confirmRejectChanged();
}

void ReviewModel::cancelReject()
{
    if (!m_confirmReject)
        return;
    m_confirmReject.reset();
    emit confirmRejectChanged();
}

void ReviewModel::reject(const GitFile& file)
{
    setNotice(std::nullopt);
    const RejectCopy::Outcome outcome = RejectCopy::reject(m_top, file, m_hasHead);
    setError(outcome.error);
    if (!outcome.error && !outcome.notice.isEmpty())
        setNotice(outcome.notice);
    cancelReject();
    refresh();
}

void ReviewModel::setShowCommit(bool show)
{
    if (show == m_showCommit)
        return;
    m_showCommit = show;
    emit showCommitChanged();
}

std::optional<QString> ReviewModel::applyCommit(const QString& hash,
                                                const std::optional<QString>& error)
{
    // A failure returns before this method touches the error, the notice or the status; its text
    // goes to the caller instead.
    if (error)
        return error;
    setError(std::nullopt);
    setNotice(hash.isEmpty() ? QStringLiteral("Committed") : QStringLiteral("Committed ") + hash);
    refresh();
    return std::nullopt;
}

std::optional<QString> ReviewModel::commit(const QString& message)
{
    setNotice(std::nullopt);
    const GitActions::CommitOutcome o = GitActions::commit(m_top, message);
    return applyCommit(o.hash, o.error);
}

void ReviewModel::startCommit(const QString& message)
{
    // A non-null flag doubles as the sign that a commit is running, so a second start is ignored.
    if (m_cancelCommit)
        return;
    setNotice(std::nullopt);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    m_cancelCommit = cancel;
    ++m_pending;
    emit committingChanged();
    const QString top = m_top;
    // The task owns its own reference to the flag, so it outlives this model.
    runInBackground(
        this, [top, message, cancel] { return GitActions::commit(top, message, cancel.get()); },
        [this](const GitActions::CommitOutcome& o) {
            // Released before the signals, so listeners already see committing() as false.
            // finishTask() comes last because applyCommit() may have started a refresh, which
            // keeps m_pending above zero.
            m_cancelCommit.reset();
            emit committingChanged();
            const std::optional<QString> failure = applyCommit(o.hash, o.error);
            emit commitFinished(failure);
            finishTask();
        });
}

void ReviewModel::cancelCommit()
{
    if (m_cancelCommit)
        m_cancelCommit->store(true);
}
