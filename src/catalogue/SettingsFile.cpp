#include "catalogue/SettingsFile.h"

#include "catalogue/Trash.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

bool exists(const QString& path)
{
    struct stat st;
    return ::lstat(native(path).constData(), &st) == 0;
}

AtomicFile::Result notKept(const QString& why)
{
    return {EIO, QStringLiteral("the damaged file could not be kept: %1").arg(why)};
}

} // namespace

std::optional<QByteArray> SettingsFile::read(qint64 maxBytes)
{
    m_state = State::Missing;
    const QByteArray name = native(m_path);
    struct stat st;
    if (::stat(name.constData(), &st) != 0) {
        // Nothing there, or a link to nothing (a save writes its target).
        if (errno != ENOENT)
            m_state = State::Damaged;
        return std::nullopt;
    }
    m_state = State::Damaged;
    // Only a regular file is opened: a pipe in its place would block.
    if (!S_ISREG(st.st_mode) || st.st_size > maxBytes)
        return std::nullopt;
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    QByteArray bytes;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buf[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        bytes.append(buf, n);
        ok = bytes.size() <= maxBytes;
    }
    ::close(fd);
    if (!ok)
        return std::nullopt;
    m_state = State::Read;
    return bytes;
}

QString SettingsFile::damagedName(const QString& path, const QDateTime& when)
{
    const QString base =
        path + QStringLiteral(".damaged-") + when.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    QString name = base;
    for (int n = 2; exists(name); ++n)
        name = base + u'-' + QString::number(n);
    return name;
}

SettingsFile::Saved SettingsFile::save(const QByteArray& bytes)
{
    Saved out;
    if (m_state == State::Damaged) {
        const QByteArray name = native(m_path);
        struct stat own;
        struct stat target;
        const QString copy = damagedName(m_path, QDateTime::currentDateTime());
        QString why;
        if (::lstat(name.constData(), &own) != 0) {
            // Gone since it was read: nothing left to keep.
            if (errno != ENOENT) {
                out.result = notKept(AtomicFile::describe(errno));
                return out;
            }
        } else if (::stat(name.constData(), &target) != 0) {
            // A link that leads nowhere now: nothing to keep.
        } else if (S_ISDIR(target.st_mode)) {
            // A folder in the way is left alone, and nothing is written.
            out.result = {EISDIR, AtomicFile::describe(EISDIR)};
            return out;
        } else if (S_ISREG(target.st_mode)) {
            // The content is copied (through a link, the file it names), so the
            // file stays in place until the new one replaces it.
            QString from = m_path;
            if (S_ISLNK(own.st_mode) && AtomicFile::finalTarget(m_path, from) != 0)
                from = m_path;
            if (!Trash::copyEntry(from, copy, why)) {
                out.result = notKept(why);
                return out;
            }
            out.kept = copy;
        } else {
            // A device, a pipe or a link to one: the entry itself moves aside
            // (nothing can be copied out of it) and a plain file takes its place.
            if (::rename(name.constData(), native(copy).constData()) != 0) {
                out.result = notKept(AtomicFile::describe(errno));
                return out;
            }
            out.kept = copy;
        }
        m_state = State::Read;
    }
    out.result = AtomicFile::write(m_path, bytes);
    if (out.result)
        m_state = State::Read;
    return out;
}
