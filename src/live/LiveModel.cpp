#include "live/LiveModel.h"

#include "catalogue/Cost.h"
#include "catalogue/PriceStore.h"
#include "catalogue/Store.h"
#include "live/ProcTable.h"
#include "live/ProcessScanner.h"
#include "sessions/Format.h"

#include <QtConcurrent>

#include <algorithm>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The switch as the user last left it.
bool lastOnlyProject = false;

// A process to be signalled, held by a pidfd where the system has them, so
// that a signal cannot reach another process that was given its pid later.
class ProcessHandle {
public:
    explicit ProcessHandle(int pid) : m_pid(pid)
    {
#ifdef SYS_pidfd_open
        m_fd = int(::syscall(SYS_pidfd_open, pid, 0));
        m_gone = m_fd < 0 && errno == ESRCH;
#endif
    }
    ~ProcessHandle()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    // The pid named no process when the handle was made.
    bool gone() const
    {
        return m_gone;
    }

    // SIGTERM; false with errno set when it could not be sent.
    bool terminate() const
    {
#ifdef SYS_pidfd_send_signal
        if (m_fd >= 0)
            return ::syscall(SYS_pidfd_send_signal, m_fd, SIGTERM, nullptr, 0) == 0;
#endif
        return ::kill(m_pid, SIGTERM) == 0;
    }

private:
    int m_pid = 0;
    int m_fd = -1;
    bool m_gone = false;
};

} // namespace

LiveModel::LiveModel(const QString& projectPath, QObject* parent)
    : QObject(parent), m_projectPath(projectPath), m_onlyProject(lastOnlyProject)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(2000);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_active)
            startScan();
    });
    connect(&m_watcher, &QFutureWatcher<LiveScan>::finished, this, &LiveModel::scanDone);
    m_roots = SessionRoots::underHome();
}

void LiveModel::setStore(const Store* store)
{
    if (m_store)
        m_store->disconnect(this);
    m_store = store;
    ++m_pricesGeneration;
    if (store) {
        if (!store->projectsRoot().isEmpty())
            m_roots.claude = store->projectsRoot();
        // New prices reprice the rows; new projects may make a row openable.
        connect(store, &Store::pricesChanged, this, [this] {
            ++m_pricesGeneration;
            Q_EMIT changed();
        });
        connect(store, &Store::projectsChanged, this, &LiveModel::changed);
    }
    Q_EMIT changed();
}

LiveModel::~LiveModel()
{
    // The scan task holds nothing of ours (the open files it shares end with
    // it); it ends on its own and its result is dropped with the watcher.
    m_watcher.disconnect(this);
}

QList<AgentProcess> LiveModel::shown() const
{
    return filtered(m_procs, m_onlyProject, m_projectPath);
}

QList<AgentProcess> LiveModel::filtered(const QList<AgentProcess>& procs, bool onlyProject,
                                        const QString& projectPath)
{
    if (!onlyProject)
        return procs;
    QList<AgentProcess> result;
    const QString below =
        projectPath.endsWith(QLatin1Char('/')) ? projectPath : projectPath + QLatin1Char('/');
    for (const AgentProcess& p : procs) {
        if (p.folder == projectPath || p.folder.startsWith(below))
            result.append(p);
    }
    return result;
}

void LiveModel::setProjectPath(const QString& path)
{
    if (path == m_projectPath)
        return;
    m_projectPath = path;
    Q_EMIT changed();
}

void LiveModel::setOnlyProject(bool on)
{
    lastOnlyProject = on;
    if (on == m_onlyProject)
        return;
    m_onlyProject = on;
    Q_EMIT changed();
}

void LiveModel::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    if (!active) {
        m_timer.stop();
        m_procTable.reset();
        return;
    }
    // A scan still under way from before keeps its place: the next one
    // follows it after the usual wait.
    if (!isScanning() && !m_timer.isActive())
        startScan();
}

LiveScan LiveModel::refresh(const SessionRoots& roots, FollowedFiles followed,
                            std::optional<PriceTable> prices, quint64 pricesGeneration,
                            std::shared_ptr<ProcTable> table, SessionIndex index)
{
    LiveScan result;
    result.procs = ProcessScanner::scan(table.get());
    result.sessions = followSessions(result.procs, roots, followed, prices ? &*prices : nullptr,
                                     pricesGeneration, &index);
    result.followed = std::move(followed);
    result.index = std::move(index);
    return result;
}

void LiveModel::startScan()
{
    ++m_scanCount;
    m_scanning = true;
    if (!m_procTable)
        m_procTable = std::make_shared<ProcTable>();
    // What was read so far goes to the task, which is then its only holder
    // and reads on from it in place. (Arguments of QtConcurrent::run reach
    // the function as copies of its own; a moved capture stays the only one.)
    std::optional<PriceTable> prices(m_store ? m_store->prices() : PriceStore::defaults());
    m_watcher.setFuture(
        QtConcurrent::run([roots = m_roots, followed = std::move(m_followed),
                           prices = std::move(prices), generation = m_pricesGeneration,
                           table = m_procTable, index = std::move(m_index)]() mutable {
            return refresh(roots, std::move(followed), std::move(prices), generation,
                           std::move(table), std::move(index));
        }));
    m_followed = {};
    m_index = {};
}

void LiveModel::scanDone()
{
    m_scanning = false;
    // Taken out of the future, so that the next task holds the only copy.
    LiveScan result = m_watcher.future().takeResult();
    m_procs = std::move(result.procs);
    m_sessions = std::move(result.sessions);
    m_followed = std::move(result.followed);
    m_index = std::move(result.index);
    // The rows need the sessions' prompts and tallies, not their records:
    // holding those would make the next read copy them before it adds any.
    for (AgentSession& s : m_sessions)
        if (s.session)
            s.session->records = {};
    for (auto it = m_repriced.begin(); it != m_repriced.end();)
        it = m_followed.contains(it.key()) ? std::next(it) : m_repriced.erase(it);
    m_scanned = true;
    // A failed stop is old news once its process has left the table.
    if (m_message && std::none_of(m_procs.begin(), m_procs.end(),
                                  [this](const AgentProcess& p) { return p.pid == m_messagePid; }))
        m_message.reset();
    Q_EMIT changed();
    Q_EMIT scanFinished();
    if (m_active)
        m_timer.start();
}

void LiveModel::requestStop(const AgentProcess& record)
{
    m_pending = record;
    Q_EMIT pendingChanged();
}

void LiveModel::cancelStop()
{
    if (!m_pending)
        return;
    m_pending.reset();
    Q_EMIT pendingChanged();
}

void LiveModel::confirmStop()
{
    if (!m_pending)
        return;
    const AgentProcess record = *m_pending;
    m_pending.reset();

    const QString prefix = QStringLiteral("Could not stop PID %1: ").arg(record.pid);
    // The pid may have ended since the scan and been given to another
    // program, even one of the same name: only the process the row showed,
    // of the same start and agent, is signalled. Where the system can hold
    // on to a process (a pidfd), the signal goes to the one checked, even if
    // the pid changed hands since.
    const ProcessHandle handle(record.pid);
    const std::optional<AgentProcess> now = ProcessScanner::currentProcess(record.pid);
    if (!handle.gone() && now && now->agent == record.agent && !record.startKey.isEmpty() &&
        now->startKey == record.startKey) {
        if (handle.terminate())
            m_message.reset();
        else
            m_message = prefix + QString::fromLocal8Bit(std::strerror(errno));
    } else {
        m_message = QStringLiteral("The process has already ended.");
    }
    m_messagePid = record.pid;
    Q_EMIT pendingChanged();
    Q_EMIT changed();
}

QString LiveModel::headerText() const
{
    return QStringLiteral("%1 running \u00B7 refreshes every 2s").arg(shown().size());
}

QString LiveModel::emptyTitle() const
{
    if (!m_scanned)
        return QStringLiteral("Scanning\u2026");
    if (!m_onlyProject)
        return QStringLiteral("No agents running");
    const qsizetype elsewhere = m_procs.size() - shown().size();
    return QStringLiteral("No agents running in this project (%1 elsewhere)").arg(elsewhere);
}

QString LiveModel::confirmationTitle() const
{
    return QStringLiteral("Stop %1?").arg(m_pending ? m_pending->agent : QStringLiteral("process"));
}

QString LiveModel::confirmationText() const
{
    if (!m_pending)
        return QString();
    return QStringLiteral("%1 in %2 will be asked to terminate.")
        .arg(m_pending->agent, m_pending->folder);
}

QString LiveModel::confirmationAction() const
{
    return m_pending ? QStringLiteral("Send SIGTERM to PID %1").arg(m_pending->pid) : QString();
}

QList<LiveRow> LiveModel::rows() const
{
    QList<LiveRow> rows;
    for (const AgentProcess& p : shown())
        rows.append(rowOf(p));
    return rows;
}

LiveRow LiveModel::rowOf(const AgentProcess& process) const
{
    LiveRow row;
    row.process = process;
    row.session = m_sessions.value(process.pid);
    if (const std::shared_ptr<const SessionTally>& t = row.session.tally) {
        row.tokens = t->tokens();
        if (t->pricesGeneration() == m_pricesGeneration) {
            row.cost = t->cost();
        } else {
            // Prices changed since the refresh began: sum this tally anew.
            Repriced& r = m_repriced[row.session.file];
            if (r.tally != t || r.prices != m_pricesGeneration)
                r = {t, m_pricesGeneration,
                     t->repriced(m_store ? m_store->prices() : PriceStore::defaults())};
            row.cost = r.cost;
        }
    }
    if (row.session.window > 0)
        row.context = double(row.session.prompt) / double(row.session.window);
    row.project = projectOf(process, row.session);
    return row;
}

std::optional<QString> LiveModel::projectOf(const AgentProcess& process,
                                            const AgentSession& session) const
{
    if (!m_store)
        return std::nullopt;
    const QList<Project>& projects = m_store->projects();
    if (!session.file.isEmpty() && process.agent == QLatin1String("claude")) {
        const QString folder = session.file.section(QLatin1Char('/'), 0, -2);
        for (const Project& p : projects)
            if (p.claudeDir == folder)
                return p.path;
    }
    std::optional<QString> best;
    for (const Project& p : projects) {
        if (!filtered({process}, true, p.path).isEmpty() && (!best || p.path.size() > best->size()))
            best = p.path;
    }
    return best;
}

QString LiveModel::sessionText(const LiveRow& row)
{
    if (row.session.file.isEmpty())
        return ProcessScanner::noFolder();
    if (!row.session.session)
        return row.session.file.section(QLatin1Char('/'), -1);
    const QString& prompt = row.session.session->firstPrompt;
    if (prompt.isEmpty())
        return row.session.session->id;
    // One line, and never more than a cell can show.
    QString line = prompt.left(300);
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return line.simplified();
}

QString LiveModel::sessionToolTip(const LiveRow& row)
{
    if (row.session.file.isEmpty())
        return QStringLiteral("No session found for this agent");
    if (!row.session.session || row.session.session->firstPrompt.isEmpty())
        return row.session.file;
    return row.session.session->firstPrompt.left(2000) + QStringLiteral("\n\n") + row.session.file;
}

QString LiveModel::rowToolTip(const LiveRow& row)
{
    if (row.project)
        return QString();
    return QStringLiteral("Its project is not in the sidebar, so double-clicking selects nothing. "
                          "Add %1 to see its sessions.")
        .arg(row.process.folder == ProcessScanner::noFolder() ? QStringLiteral("its folder")
                                                              : row.process.folder);
}

QString LiveModel::fmtContext(double fraction)
{
    return QString::asprintf("%.0f%%", fraction * 100.0);
}

QString LiveModel::fmtUptime(const QString& uptime)
{
    const std::optional<qint64> seconds = ProcessScanner::parseElapsed(uptime);
    return seconds ? fmtDuration(double(*seconds)) : uptime;
}

QString LiveModel::fmtCpu(double cpu)
{
    return QString::asprintf("%.1f%%", cpu);
}
