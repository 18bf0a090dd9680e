#include "live/LiveModel.h"

#include "live/ProcessScanner.h"

#include <QtConcurrent>

#include <cerrno>
#include <csignal>
#include <cstring>

LiveModel::LiveModel(const QString& projectPath, QObject* parent)
    : QObject(parent), m_projectPath(projectPath)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(2000);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_active)
            startScan();
    });
    connect(&m_watcher, &QFutureWatcher<QList<AgentProcess>>::finished, this, &LiveModel::scanDone);
}

LiveModel::~LiveModel()
{
    // The scan task holds nothing of ours; it ends on its own and its result
    // is dropped with the watcher.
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
        return;
    }
    // A scan still under way from before keeps its place: the next one
    // follows it after the usual wait.
    if (!isScanning() && !m_timer.isActive())
        startScan();
}

void LiveModel::startScan()
{
    ++m_scanCount;
    m_scanning = true;
    m_watcher.setFuture(QtConcurrent::run([] { return ProcessScanner::scan(); }));
}

void LiveModel::scanDone()
{
    m_scanning = false;
    m_procs = m_watcher.result();
    m_scanned = true;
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
    // program; only the agent the user chose is signalled.
    if (ProcessScanner::currentAgent(record.pid) != record.agent) {
        m_message = prefix + QString::fromLocal8Bit(std::strerror(ESRCH));
    } else if (::kill(record.pid, SIGTERM) == 0) {
        m_message.reset();
    } else {
        m_message = prefix + QString::fromLocal8Bit(std::strerror(errno));
    }
    Q_EMIT pendingChanged();
    Q_EMIT changed();
}

QString LiveModel::headerText() const
{
    return QStringLiteral("%1 running \u00B7 refreshes every 2s").arg(shown().size());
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

QString LiveModel::fmtCpu(double cpu)
{
    return QString::asprintf("%.1f%%", cpu);
}
