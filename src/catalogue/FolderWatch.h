#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class QFileSystemWatcher;
class QSocketNotifier;

// Tells when something changes inside a set of folders: an entry created,
// removed or renamed, or a transcript file written to. One watch per folder,
// never per file. On Linux it uses inotify directly (a folder watch of
// QFileSystemWatcher does not see a file grow); elsewhere QFileSystemWatcher.
// A folder that cannot be watched (missing, unreadable, no watches left) is
// left out without a word.
class FolderWatch : public QObject {
    Q_OBJECT
public:
    explicit FolderWatch(QObject* parent = nullptr);
    ~FolderWatch() override;

    // Watches exactly `folders` from now on.
    void setFolders(const QStringList& folders);
    // The folders being watched.
    QStringList folders() const;

Q_SIGNALS:
    // Emitted once for each batch of changes read.
    void changed();

private:
#ifdef Q_OS_LINUX
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QHash<QString, int> m_wdOf;            // folder -> watch
    QHash<int, QSet<QString>> m_foldersOf; // watch -> folders (links share one)
    void readEvents();
    void drop(int wd);
#else
    QFileSystemWatcher* m_watcher = nullptr;
#endif
};
