/*
 * Reads parts of an open file with pread, which leaves the descriptor's own offset alone;
 * readRange sizes its buffer for the whole range and cuts it to what preadAll delivered.
 */
#include "transcripts/FileRange.h"

#include <cerrno>
#include <unistd.h>

namespace FileRange {

ssize_t preadAll(int fd, char* into, size_t n, qint64 at)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, into + done, n - done, off_t(at + qint64(done)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        // End of file; without this the loop would never finish.
        if (r == 0)
            break;
        done += size_t(r);
    }
    return ssize_t(done);
}

QByteArray readRange(int fd, qint64 from, qint64 to)
{
    QByteArray out;
    if (to <= from)
        return out;
    out.resize(to - from);
    const ssize_t n = preadAll(fd, out.data(), size_t(out.size()), from);
    out.resize(n < 0 ? 0 : qsizetype(n));
    return out;
}

} // namespace FileRange
