#include "context/TextFile.h"

#include "catalogue/AtomicFile.h"

#include <QByteArray>
#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// `bytes` without an incomplete UTF-8 sequence at its end (a cut in the
// middle of a character is no error of the file's).
void dropCutSequence(QByteArray& bytes)
{
    qsizetype lead = bytes.size();
    for (int back = 0; back < 4 && lead > 0; ++back) {
        const auto c = uchar(bytes.at(lead - 1));
        --lead;
        if ((c & 0xC0) != 0x80)
            break; // a lead byte or ASCII
    }
    if (lead >= bytes.size())
        return;
    const auto c = uchar(bytes.at(lead));
    const qsizetype length = c < 0x80           ? 1
                             : (c >> 5) == 0x6  ? 2
                             : (c >> 4) == 0xE  ? 3
                             : (c >> 3) == 0x1E ? 4
                                                : 1;
    if (bytes.size() - lead < length)
        bytes.truncate(lead);
}

TextFile::Contents unreadable(int err)
{
    return {{}, TextFile::Contents::Problem::Unreadable, AtomicFile::describe(err)};
}

} // namespace

namespace TextFile {

QString Contents::readOnlyNote() const
{
    switch (problem) {
    case Problem::None:
        return {};
    case Problem::NotUtf8:
        return QStringLiteral("Not UTF-8 text: shown read-only");
    case Problem::TooLarge:
        return QStringLiteral("Larger than 8 MiB: shown read-only");
    case Problem::Unreadable:
        break;
    }
    // "Permission denied" reads "Cannot be read: permission denied".
    QString why = reason;
    if (why.size() > 1 && why.at(0).isUpper() && why.at(1).isLower())
        why[0] = why.at(0).toLower();
    return QStringLiteral("Cannot be read: ") + why;
}

QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

Contents load(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // Not blocking: a pipe at the path must not stall the interface.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // No file there (or no folder for it yet): a new, empty text.
        if (errno == ENOENT || errno == ENOTDIR)
            return {};
        return unreadable(errno);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return unreadable(err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode))
            return unreadable(EISDIR);
        return {{}, Contents::Problem::Unreadable, QStringLiteral("Not a regular file")};
    }
    // A file that grows while it is read is read up to the limit, and a file
    // larger than the limit only as far as it is shown.
    const bool large = st.st_size > maxEditableBytes;
    const qint64 limit = large ? shownBytes : maxEditableBytes + 1;
    QByteArray bytes;
    bytes.reserve(qsizetype(std::min<qint64>(st.st_size, limit)) + 1);
    char buf[65536];
    while (bytes.size() < limit) {
        const ssize_t n =
            ::read(fd, buf, size_t(std::min<qint64>(qint64(sizeof buf), limit - bytes.size())));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            return unreadable(err);
        }
        if (n == 0)
            break;
        bytes.append(buf, n);
    }
    ::close(fd);
    const bool tooLarge = large || bytes.size() > maxEditableBytes;
    if (tooLarge) {
        bytes.truncate(qsizetype(shownBytes));
        dropCutSequence(bytes);
    }

    // Stateless, so that a sequence cut off at the end counts as an error;
    // invalid bytes become U+FFFD in what is shown.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    Contents out;
    out.text = decoder.decode(bytes);
    if (tooLarge)
        out.problem = Contents::Problem::TooLarge;
    else if (decoder.hasError())
        out.problem = Contents::Problem::NotUtf8;
    return out;
}

bool holds(const QString& path, const QString& text)
{
    const Contents now = load(path);
    return now.editable() && now.text == text;
}

} // namespace TextFile
