#include "catalogue/AtomicFile.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Links deeper than this are a loop, as the kernel sees it.
constexpr int maxLinkDepth = 40;

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return {};
    if (slash == 0)
        return QByteArrayLiteral("/");
    return path.left(slash);
}

// Follows `path` through symbolic links to the file they finally name. The
// result may not exist yet (a link to a file still to be written).
int resolveLinks(const QByteArray& path, QByteArray& target)
{
    target = path;
    for (int depth = 0;; ++depth) {
        struct stat st;
        if (::lstat(target.constData(), &st) != 0)
            return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(st.st_mode))
            return 0;
        if (depth == maxLinkDepth)
            return ELOOP;
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(target.constData(), buf, sizeof buf);
        if (n < 0)
            return errno;
        if (n == sizeof buf)
            return ENAMETOOLONG;
        QByteArray next(buf, n);
        if (!next.startsWith('/')) {
            const QByteArray folder = folderOf(target);
            next = folder.isEmpty() ? next : (folder.endsWith('/') ? folder : folder + '/') + next;
        }
        target = next;
    }
}

int writeAll(int fd, const QByteArray& data)
{
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += n;
        left -= n;
    }
    return 0;
}

// A fresh name for the temporary file beside `target`, hidden so that the
// listings of the folder (rules folders, the settings folder) skip it.
QByteArray temporaryName(const QByteArray& target)
{
    const QByteArray folder = folderOf(target);
    QByteArray name = target.mid(folder.size());
    if (name.startsWith('/'))
        name.remove(0, 1);
    name.truncate(200); // stays within the system's name length with the suffix
    const QByteArray suffix = QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    const QByteArray prefix =
        folder.isEmpty() ? QByteArray() : (folder == "/" ? folder : folder + '/');
    return prefix + '.' + name + '.' + suffix + ".tmp";
}

AtomicFile::Result failure(int err)
{
    return {err, AtomicFile::describe(err)};
}

} // namespace

namespace AtomicFile {

QString describe(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

int finalTarget(const QString& path, QString& target)
{
    QByteArray out;
    const int err = resolveLinks(QFile::encodeName(path), out);
    target = err ? QString() : QFile::decodeName(out);
    return err;
}

int makeFolders(const QString& folder)
{
    if (folder.isEmpty())
        return 0;
    const QByteArray path = QFile::encodeName(folder);
    struct stat st;
    if (::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode))
        return 0;
    // Make each level in turn, from the top.
    for (qsizetype i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path.at(i) != '/')
            continue;
        if (path.at(i - 1) == '/')
            continue; // "//" or a trailing "/"
        const QByteArray level = path.left(i);
        if (::mkdir(level.constData(), 0777) == 0)
            continue;
        const int err = errno;
        if (err != EEXIST)
            return err;
        if (::stat(level.constData(), &st) != 0)
            return errno;
        if (!S_ISDIR(st.st_mode))
            return ENOTDIR;
    }
    return 0;
}

Result write(const QString& path, const QByteArray& data, const Options& options)
{
    const QByteArray name = QFile::encodeName(path);
    if (options.createFolders) {
        if (const int err = makeFolders(QFile::decodeName(folderOf(name))))
            return failure(err);
    }
    QByteArray target;
    if (const int err = resolveLinks(name, target))
        return failure(err);
    // A link may point into a folder that is not there yet.
    if (options.createFolders && target != name) {
        if (const int err = makeFolders(QFile::decodeName(folderOf(target))))
            return failure(err);
    }

    struct stat st;
    const bool existed = ::stat(target.constData(), &st) == 0;
    if (existed && S_ISDIR(st.st_mode))
        return failure(EISDIR);
    if (existed && !S_ISREG(st.st_mode))
        return {EINVAL, QStringLiteral("Not a regular file")};

    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = temporaryName(target);
        // A new file gets the given mode under the user's umask; a replacement
        // starts private and takes the old file's mode below.
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    existed ? 0600 : mode_t(options.newFileMode & 07777));
        if (fd < 0 && (errno != EEXIST || attempt == 16))
            return failure(errno);
    }

    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(temp.constData());
        return failure(err);
    };
    if (const int err = writeAll(fd, data))
        return fail(err);
    if (existed) {
        // Changing the owner is allowed only to privileged users; it matters
        // when one edits another user's file, and is skipped otherwise.
        [[maybe_unused]] const int owned = ::fchown(fd, st.st_uid, st.st_gid);
        if (::fchmod(fd, st.st_mode & 07777) != 0)
            return fail(errno);
    }
    // Some file systems report a full disk only here or at close.
    if (::fsync(fd) != 0)
        return fail(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.constData());
        return failure(err);
    }
    if (::rename(temp.constData(), target.constData()) != 0) {
        const int err = errno;
        ::unlink(temp.constData());
        return failure(err);
    }
    // Make the rename itself durable. The new file is in place whatever this
    // gives, so a failure here is no failure of the write.
    const QByteArray folder = folderOf(target);
    const int dirFd =
        ::open(folder.isEmpty() ? "." : folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return {};
}

} // namespace AtomicFile
