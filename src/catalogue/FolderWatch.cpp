#include "catalogue/FolderWatch.h"

#include <QFile>
#include <QFileSystemWatcher>
#include <QSocketNotifier>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>
#endif

#ifdef Q_OS_LINUX

namespace {

// Whether a change of this entry can change what the catalogue reads:
// folders and transcript files (.jsonl, and .json for agents that write one
// JSON document per session).
bool matters(const QByteArray& name, bool isFolder)
{
    // Transcripts, chats and events; OpenCode's SQLite database and its WAL.
    return isFolder || name.endsWith(".jsonl") || name.endsWith(".json") || name.endsWith(".db") ||
           name.endsWith(".db-wal");
}

} // namespace

FolderWatch::FolderWatch(QObject* parent) : QObject(parent) {}

FolderWatch::~FolderWatch()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void FolderWatch::setFolders(const QStringList& folders)
{
    const QSet<QString> wanted(folders.begin(), folders.end());
    const QList<QString> current = m_wdOf.keys();
    // keys() made a copy, so taking entries out of m_wdOf inside the loop is fine.
    for (const QString& f : current) {
        if (wanted.contains(f))
            continue;
        const int wd = m_wdOf.take(f);
        QSet<QString>& of = m_foldersOf[wd];
        of.remove(f);
        // inotify gives two paths to the same folder the same watch, so it is removed only when
        // the last of those paths is gone.
        if (of.isEmpty()) {
            m_foldersOf.remove(wd);
            ::inotify_rm_watch(m_fd, wd);
        }
    }
    // The descriptor is opened at the first non-empty request; after a failure m_fd stays
    // negative, so the next call tries again.
    if (m_fd < 0 && !wanted.isEmpty()) {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0)
            return; // no inotify: nothing is followed
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &FolderWatch::readEvents);
    }
    // Reading a file raises none of these, so a reload never wakes itself.
    constexpr uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                              IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                              IN_EXCL_UNLINK;
    for (const QString& f : folders) {
        // Covers both folders kept from before and duplicates within the list.
        if (m_wdOf.contains(f))
            continue;
        const int wd = ::inotify_add_watch(m_fd, QFile::encodeName(f).constData(), mask);
        if (wd < 0)
            continue;
        m_wdOf.insert(f, wd);
        m_foldersOf[wd].insert(f);
    }
}

QStringList FolderWatch::folders() const
{
    return m_wdOf.keys();
}

void FolderWatch::drop(int wd)
{
    for (const QString& f : m_foldersOf.take(wd))
        m_wdOf.remove(f);
}

void FolderWatch::readEvents()
{
    bool any = false;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        // The descriptor is non-blocking, so once the queue is empty read fails and the loop ends
        // instead of hanging.
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            // Advance before any branch can continue; len counts the padding after the name, so
            // this lands on the next event.
            at += ssize_t(sizeof(inotify_event) + e->len);
            if (e->mask & IN_Q_OVERFLOW) {
                any = true; // events were lost: assume the worst
                continue;
            }
            if (e->mask & IN_IGNORED) {
                drop(e->wd); // the folder went away; the next reload says what is left
                any = true;
                continue;
            }
            if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                any = true;
                continue;
            }
            // Events on the watched folder itself carry no name; for those the folder flag alone
            // decides.
            const QByteArray name = e->len ? QByteArray(e->name) : QByteArray();
            if (matters(name, e->mask & IN_ISDIR))
                any = true;
        }
    }
    if (any)
        Q_EMIT changed();
}

#else

FolderWatch::FolderWatch(QObject* parent) : QObject(parent), m_watcher(new QFileSystemWatcher(this))
{
    // Connected signal to signal: the path is dropped, and no filter on entry names applies here.
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &FolderWatch::changed);
}

FolderWatch::~FolderWatch() = default;

void FolderWatch::setFolders(const QStringList& folders)
{
    const QStringList current = m_watcher->directories();
    const QSet<QString> wanted(folders.begin(), folders.end());
    QStringList gone;
    for (const QString& f : current)
        if (!wanted.contains(f))
            gone << f;
    if (!gone.isEmpty())
        m_watcher->removePaths(gone);
    QStringList added;
    for (const QString& f : folders)
        if (!current.contains(f))
            added << f;
    if (!added.isEmpty())
        m_watcher->addPaths(added); // the ones that fail are simply not watched
}

QStringList FolderWatch::folders() const
{
    return m_watcher->directories();
}

#endif
