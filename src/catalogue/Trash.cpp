/*
 * Moves files, links and folders into a trash by rename, so a folder goes over whole and no
 * content is copied. move() picks a trash with trashFor(), checks it with usable(), claims a name
 * by writing the info entry in reserveEntry(), and only then renames the file to that name; a
 * failed rename takes the info entry back. moveKeepingCopy() wraps this with copyEntry(), so that
 * a copy stands at the old path afterwards. Nothing is shared between calls except the file
 * system, so names are claimed with exclusive creation, and failures come back as text made from
 * errno.
 */
#include "catalogue/Trash.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStorageInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Uses lstat, so a symbolic link is judged as itself: a dangling link still counts as present, and
// a link to a folder is not taken for a folder.
bool lstatPath(const QString& path, struct stat& st)
{
    return ::lstat(native(path).constData(), &st) == 0;
}

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// A trash folder: created when missing (0700, as the layout asks), usable
// when it is a folder afterwards.
QString makeTrashDir(const QString& parent, const QString& name)
{
    const QString dir = parent + u'/' + name;
    // The chmod runs only for a folder made just now, to restore bits the umask removed; a folder
    // that was already there keeps its mode. mkdir makes one level only, so `parent` must exist.
    if (::mkdir(native(dir).constData(), 0700) == 0)
        ::chmod(native(dir).constData(), 0700);
    struct stat st;
    return lstatPath(dir, st) && S_ISDIR(st.st_mode) ? dir : QString();
}

// Writes all of `bytes` to `fd`.
bool writeAll(int fd, const char* bytes, size_t size, int& err)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t w = ::write(fd, bytes + done, size - done);
        // An interrupted write has stored nothing, so it is tried again from the same offset.
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            // A write that returns 0 sets no errno; reporting it as a full disk ends the loop,
            // which would otherwise spin.
            err = w < 0 ? errno : ENOSPC;
            return false;
        }
        done += size_t(w);
    }
    return true;
}

// The top folder of the trash `trash` ($topdir for a top-directory trash,
// the data folder for the home trash): the info's Path is relative to it
// when the file lies below it.
QString trashTop(const QString& trash)
{
    const QString parent = QFileInfo(trash).path();
    if (QFileInfo(trash).fileName().startsWith(QLatin1String(".Trash-")))
        return parent;
    if (QFileInfo(parent).fileName() == QLatin1String(".Trash"))
        return QFileInfo(parent).path();
    return QString(); // the home trash: absolute paths
}

// Creates a fresh info entry for `base` in `trash` exclusively and writes it;
// returns the entry's name, or none with `err` set.
std::optional<QString> reserveEntry(const QString& trash, const QString& base,
                                    const QByteArray& info, int& err)
{
    // The first try is the plain name, later ones add a number from 2 up: a.txt, a.txt.2, a.txt.3,
    // and so on to a.txt.9999, after which the call gives up with EEXIST.
    for (int n = 1; n < 10000; ++n) {
        const QString name = n == 1 ? base : base + u'.' + QString::number(n);
        struct stat st;
        // An entry in files/ may have no info file. Its name must be skipped too, because the
        // later rename() would replace a file of that name without a word.
        if (lstatPath(trash + QStringLiteral("/files/") + name, st))
            continue;
        const QByteArray infoPath =
            native(trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"));
        // O_EXCL is what claims the name: when another program creates the same info file first,
        // this open fails with EEXIST and the next number is tried.
        const int fd = ::open(infoPath.constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            err = errno;
            return std::nullopt;
        }
        bool ok = writeAll(fd, info.constData(), size_t(info.size()), err);
        if (ok && ::fsync(fd) != 0) {
            err = errno;
            ok = false;
        }
        // A close can still report a failed write, so it counts as a failure, but it must not
        // replace an earlier error in `err`.
        if (::close(fd) != 0 && ok) {
            err = errno;
            ok = false;
        }
        if (!ok) {
            ::unlink(infoPath.constData());
            return std::nullopt;
        }
        return name;
    }
    err = EEXIST;
    return std::nullopt;
}

} // namespace

namespace Trash {

QString trashFor(const QString& absPath)
{
    QString trash;
    // The parent folder is looked up, not the path itself, so a link is placed by where it lies
    // and not by its target. The trash should share that file system because rename() cannot cross
    // from one to another.
    const QStorageInfo source(QFileInfo(absPath).path());
    if (source.isValid() && source != QStorageInfo(QDir::home())) {
        const QString top = source.rootPath();
        const QString uid = QString::number(::getuid());
        const QString shared = top + QStringLiteral("/.Trash");
        struct stat st;
        if (lstatPath(shared, st) && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX))
            trash = makeTrashDir(shared, uid);
        if (trash.isEmpty())
            trash = makeTrashDir(top, QStringLiteral(".Trash-") + uid);
    }
    // Reached for files on the home's file system, and also when no folder could be made at the
    // top of another one. In the latter case rename() in move() can still fail, and move() reports
    // that.
    if (trash.isEmpty())
        trash = makeTrashDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
                             QStringLiteral("Trash"));
    return trash.isEmpty() ? trash : QDir::cleanPath(trash);
}

bool usable(const QString& trash)
{
    if (trash.isEmpty() || !QFileInfo(trash).isDir())
        return false;
    for (const char* sub : {"files", "info"}) {
        const QString d = trash + u'/' + QLatin1String(sub);
        ::mkdir(native(d).constData(), 0700);
        if (!QFileInfo(d).isDir())
            return false;
    }
    // Permission bits alone do not tell whether a file can be created, for instance on a read-only
    // mount, so one is really made and removed. The random name keeps simultaneous probes apart.
    const QString probe = trash + QStringLiteral("/info/.cobaltrow-probe-") +
                          QString::number(QRandomGenerator::global()->generate64(), 16);
    const int fd = ::open(native(probe).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(native(probe).constData());
    return true;
}

QByteArray encodePath(const QByteArray& path)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(path.size());
    for (const char c : path) {
        const auto u = static_cast<unsigned char>(c);
        // strchr also finds the terminating zero of its string, so a zero byte would pass as
        // plain; the `u != 0` test below sends it to the escape branch.
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                           (u >= '0' && u <= '9') || std::strchr("-_.!~*'()/", u) != nullptr;
        if (plain && u != 0) {
            out += c;
        } else {
            out += '%';
            // The high four bits come first, then the low four: a space, 0x20, becomes %20, and
            // the two UTF-8 bytes of é become %C3%A9.
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
    return out;
}

std::optional<QString> move(const QString& absPath, QString* error)
{
    struct stat st;
    if (!lstatPath(absPath, st)) {
        setError(error, systemError(errno));
        return std::nullopt;
    }
    const QString trash = trashFor(absPath);
    if (!usable(trash)) {
        setError(error, QStringLiteral("the trash cannot be used"));
        return std::nullopt;
    }
    // Cleaning drops a trailing slash, without which fileName() below would be empty: "/a/b/"
    // gives the name "b".
    const QString clean = QDir::cleanPath(absPath);
    const QString top = trashTop(trash);
    QString recorded = clean;
    // With top "/mnt/d", the file "/mnt/d/x/y.txt" is recorded as "x/y.txt". The slash in the
    // comparison keeps "/mnt/d2/y.txt" from matching. A top of "/" already ends in its slash, so
    // it has its own branch.
    if (!top.isEmpty() && top != QLatin1String("/") && clean.startsWith(top + u'/'))
        recorded = clean.mid(top.size() + 1);
    else if (top == QLatin1String("/"))
        recorded = clean.mid(1);
    const QByteArray info =
        "[Trash Info]\nPath=" + encodePath(native(recorded)) + "\nDeletionDate=" +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() +
        '\n';
    int err = 0;
    const auto name = reserveEntry(trash, QFileInfo(clean).fileName(), info, err);
    if (!name) {
        setError(error, systemError(err));
        return std::nullopt;
    }
    const QString entry = trash + QStringLiteral("/files/") + *name;
    if (::rename(native(clean).constData(), native(entry).constData()) != 0) {
        // Saved first, since removing the info entry can overwrite errno.
        const int why = errno;
        QFile::remove(trash + QStringLiteral("/info/") + *name + QStringLiteral(".trashinfo"));
        setError(error, systemError(why));
        return std::nullopt;
    }
    return entry;
}

std::optional<QString> moveKeepingCopy(const QString& absPath, QString* error)
{
    // The copy is made in the file's own folder, so that the last rename stays within one file
    // system and puts it in place in a single step. Copying comes before the move: if it fails,
    // the original has not been touched. copyEntry() refuses folders, so this function does too.
    const QString dir = QFileInfo(absPath).path();
    const QString copy = dir + QStringLiteral("/.cobaltrow-keep-") +
                         QString::number(QRandomGenerator::global()->generate64(), 16);
    QString why;
    if (!copyEntry(absPath, copy, why)) {
        setError(error, why);
        return std::nullopt;
    }
    const auto entry = move(absPath, error);
    if (!entry) {
        ::unlink(native(copy).constData());
        return std::nullopt;
    }
    if (::rename(native(copy).constData(), native(absPath).constData()) == 0)
        return entry;
    // The copy could not take the file's place: take the file back out.
    const int err = errno;
    ::rename(native(*entry).constData(), native(absPath).constData());
    // Two steps up from the entry: "/t/files/a.txt" gives "/t/files", then "/t", whose info folder
    // holds the matching record.
    const QString trash = QFileInfo(QFileInfo(*entry).path()).path();
    QFile::remove(trash + QStringLiteral("/info/") + QFileInfo(*entry).fileName() +
                  QStringLiteral(".trashinfo"));
    ::unlink(native(copy).constData());
    setError(error, systemError(err));
    return std::nullopt;
}

bool copyEntry(const QString& from, const QString& to, QString& error)
{
    struct stat st;
    if (!lstatPath(from, st)) {
        error = systemError(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        // The size of a link is its target's length, but some file systems report 0, hence the
        // 4096 fallback. readlink() adds no terminating zero, so the array is cut to the length it
        // returned.
        QByteArray target(st.st_size > 0 ? st.st_size + 1 : 4096, '\0');
        const ssize_t n = ::readlink(native(from).constData(), target.data(), target.size());
        if (n < 0) {
            error = systemError(errno);
            return false;
        }
        target.truncate(n);
        if (::symlink(target.constData(), native(to).constData()) != 0) {
            error = systemError(errno);
            return false;
        }
        return true;
    }
    if (!S_ISREG(st.st_mode)) {
        error = QStringLiteral("not a regular file");
        return false;
    }
    const int in = ::open(native(from).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        error = systemError(errno);
        return false;
    }
    // O_EXCL makes an existing `to` fail here, before the cleanup at the end, so the unlink there
    // only ever meets an entry this call created.
    const int out =
        ::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
               st.st_mode & 07777);
    if (out < 0) {
        error = systemError(errno);
        ::close(in);
        return false;
    }
    bool ok = true;
    int err = 0;
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (!writeAll(out, buf, size_t(n), err)) {
            ok = false;
            break;
        }
    }
    // The mode given to open() passes through the umask; set it exactly.
    if (ok && ::fchmod(out, st.st_mode & 07777) != 0) {
        err = errno;
        ok = false;
    }
    // Flushed before success is reported, because moveKeepingCopy() moves the original away on the
    // strength of it.
    if (ok && ::fsync(out) != 0) {
        err = errno;
        ok = false;
    }
    // Closes on every path, but takes over the error only if nothing failed before.
    if (::close(out) != 0 && ok) {
        err = errno;
        ok = false;
    }
    ::close(in);
    if (!ok) {
        error = systemError(err);
        ::unlink(native(to).constData());
    }
    return ok;
}

QString fallbackRoot(const QString& name)
{
    // A relative XDG_DATA_HOME is ignored like an unset one, as it would depend on the working
    // directory. Only the path is built; the caller has to create the folder.
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/Cobaltrow/") + name;
}

} // namespace Trash
