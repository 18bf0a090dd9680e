#include "transcripts/LineReader.h"

#include "transcripts/JsonValues.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace ondemand = simdjson::ondemand;

namespace LineReader {
namespace {

// The parser and the read buffer of one thread, kept between files so that a
// worker allocates them once.
struct Worker {
    ondemand::parser parser;
    std::unique_ptr<char[]> buffer;
    size_t capacity = 0; // usable bytes; SIMDJSON_PADDING more are allocated

    // Grows the buffer to hold `bytes`, keeping its first `keep` bytes.
    bool ensure(size_t bytes, size_t keep = 0)
    {
        if (bytes <= capacity)
            return true;
        size_t cap = std::max<size_t>(capacity, 4096);
        while (cap < bytes)
            cap *= 2;
        std::unique_ptr<char[]> grown(new (std::nothrow) char[cap + simdjson::SIMDJSON_PADDING]);
        if (!grown)
            return false;
        if (keep)
            std::memcpy(grown.get(), buffer.get(), keep);
        buffer = std::move(grown);
        capacity = cap;
        return true;
    }

    // Gives memory back after a file with a very long line.
    void shrink(size_t chunk)
    {
        constexpr size_t keep = size_t(8) << 20;
        if (capacity > std::max(keep, 2 * chunk)) {
            buffer.reset();
            capacity = 0;
        }
        if (parser.capacity() > keep)
            parser = ondemand::parser();
    }

    // Hands the `len` bytes at `p` to `on` when simdjson takes them; `room`
    // bytes are readable from `p`, at least len + SIMDJSON_PADDING.
    void parse(const char* p, size_t len, size_t room, const OnDocument& on)
    {
        if (parser.capacity() < len) {
            size_t cap = std::max<size_t>(parser.capacity(), 4096);
            while (cap < len)
                cap *= 2;
            if (parser.allocate(cap) != simdjson::SUCCESS &&
                parser.allocate(len) != simdjson::SUCCESS)
                return;
        }
        Document doc;
        if (JsonValues::iterate(parser, p, len, room).get(doc) == simdjson::SUCCESS)
            on(doc);
    }
};

Worker& worker()
{
    thread_local Worker w;
    return w;
}

class Fd {
public:
    explicit Fd(const QString& path)
    {
        const QByteArray native = path.toUtf8();
        // Non-blocking, so that a FIFO named like a session file cannot stall
        // the open; only regular files are read (a device could be endless).
        do
            m_fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        while (m_fd < 0 && errno == EINTR);
        if (m_fd >= 0 && (::fstat(m_fd, &m_status) != 0 || !S_ISREG(m_status.st_mode))) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    const struct stat& status() const { return m_status; }

    // Bytes read (0 at the end), or -1 on error.
    ssize_t read(char* into, size_t max) const
    {
        ssize_t n;
        do
            n = ::read(m_fd, into, max);
        while (n < 0 && errno == EINTR);
        return n;
    }

private:
    int m_fd = -1;
    struct stat m_status = {};
};

qint64 nanoseconds(const timespec& t)
{
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

uint64_t hashOfBytes(const char* p, size_t n)
{
    return std::hash<std::string_view>()(std::string_view(p, n));
}

// Bytes hashed at the start of a file and before the point a read ended, to
// tell later whether the file still begins with what was read.
constexpr size_t checkBytes = 4096;

// Reads exactly `n` bytes at `offset`; false on an error or a short read.
bool readAt(int fd, qint64 offset, char* into, size_t n)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, into + done, n - done, off_t(offset) + off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += size_t(got);
    }
    return true;
}

// Whether the open file still holds what was read up to `from`. A file of
// the same size whose modification time changed was written in place: only
// a growing file is read on. Leaves the checked bytes before the offset at
// the buffer's front.
bool stillHolds(const Fd& fd, const Position& from, size_t maxLine, Worker& w)
{
    const struct stat& st = fd.status();
    if (quint64(st.st_dev) != from.device || quint64(st.st_ino) != from.inode ||
        from.maxLine != maxLine || qint64(st.st_size) < from.size ||
        (qint64(st.st_size) == from.size && nanoseconds(st.st_mtim) != from.mtimeNs) ||
        from.offset > from.size)
        return false;
    const size_t n = size_t(std::max(from.headLength, from.tailLength));
    if (!w.ensure(std::max<size_t>(n, 1)))
        return false;
    char* p = w.buffer.get();
    return readAt(fd.get(), 0, p, size_t(from.headLength)) &&
           hashOfBytes(p, size_t(from.headLength)) == from.headHash &&
           readAt(fd.get(), from.offset - from.tailLength, p, size_t(from.tailLength)) &&
           hashOfBytes(p, size_t(from.tailLength)) == from.tailHash;
}

} // namespace

bool forEachLine(const QString& file, const OnDocument& onLine, size_t maxLine, size_t chunk)
{
    return forEachLine(file, WantsLine(), onLine, maxLine, chunk);
}

bool forEachLine(const QString& file, const WantsLine& wants, const OnDocument& onLine,
                 size_t maxLine, size_t chunk)
{
    LineHandlers on;
    on.wants = wants;
    on.line = onLine;
    return forEachLineFrom(file, nullptr, on, maxLine, chunk).ok;
}

LinesRead forEachLineFrom(const QString& file, const Position* from, const LineHandlers& on,
                          size_t maxLine, size_t chunk)
{
    LinesRead out;
    const Fd fd(file);
    if (fd.get() < 0)
        return out;
    const struct stat st = fd.status();
    chunk = std::max<size_t>(chunk, 1);
    Worker& w = worker();

    Position next;
    next.device = quint64(st.st_dev);
    next.inode = quint64(st.st_ino);
    next.size = qint64(st.st_size);
    next.mtimeNs = nanoseconds(st.st_mtim);
    next.maxLine = maxLine;

    // The buffer holds the file's bytes from `base` on: up to checkBytes
    // already handled, then the unfinished line from `lineStart` and the
    // bytes read after it; `scan` is where the search for "\n" resumes. Its
    // size stays within the chunk plus the longest line.
    qint64 base = 0;
    size_t lineStart = 0, scan = 0, end = 0;
    bool skipping = false; // inside a line longer than maxLine
    bool headDone = false;
    bool failed = !w.ensure(chunk + checkBytes);
    if (!failed && from && stillHolds(fd, *from, maxLine, w)) {
        out.resumed = true;
        next.headLength = from->headLength;
        next.headHash = from->headHash;
        headDone = true;
        skipping = from->skipping;
        base = from->offset - from->tailLength;
        lineStart = scan = end = size_t(from->tailLength);
    }
    if (on.start)
        on.start(out.resumed);
    if (!failed && ::lseek(fd.get(), off_t(base + qint64(end)), SEEK_SET) < 0)
        failed = true;
    const qint64 readFrom = base + qint64(end);
    auto handle = [&](size_t begin, size_t stop) {
        const char* p = w.buffer.get() + begin;
        if (on.wants && !on.wants(std::string_view(p, stop - begin)))
            return;
        w.parse(p, stop - begin, w.capacity + simdjson::SIMDJSON_PADDING - begin, on.line);
    };
    auto takeHead = [&] {
        if (!headDone && base == 0) {
            next.headLength = qint64(std::min(end, checkBytes));
            next.headHash = hashOfBytes(w.buffer.get(), size_t(next.headLength));
        }
        headDone = true;
    };

    while (!failed) {
        if (w.capacity - end < std::max<size_t>(chunk / 2, 1)) {
            // Keep the last checkBytes before the unfinished line.
            const size_t keepFrom = lineStart - std::min(lineStart, checkBytes);
            if (keepFrom > 0) {
                takeHead();
                std::memmove(w.buffer.get(), w.buffer.get() + keepFrom, end - keepFrom);
                base += qint64(keepFrom);
                end -= keepFrom;
                scan -= keepFrom;
                lineStart -= keepFrom;
            }
            if (w.capacity - end < std::max<size_t>(chunk / 2, 1) && !w.ensure(end + chunk, end)) {
                failed = true;
                break;
            }
        }
        const ssize_t n = fd.read(w.buffer.get() + end, std::min(chunk, w.capacity - end));
        if (n < 0) {
            failed = true;
            break;
        }
        if (n == 0)
            break;
        end += size_t(n);
        while (scan < end) {
            const void* nl = std::memchr(w.buffer.get() + scan, '\n', end - scan);
            if (!nl) {
                scan = end;
                break;
            }
            const size_t at = size_t(static_cast<const char*>(nl) - w.buffer.get());
            // A line longer than the limit is skipped whole, however the
            // reads cut it.
            if (skipping)
                skipping = false;
            else if (at > lineStart && at - lineStart <= maxLine)
                handle(lineStart, at);
            lineStart = scan = at + 1;
        }
        if (end - lineStart > maxLine || (skipping && end > lineStart)) {
            // Too long to parse: drop what is buffered of it and everything
            // up to the next line feed.
            skipping = true;
            lineStart = scan = end;
        }
    }
    if (failed) {
        w.shrink(chunk);
        return out;
    }
    // A write while the file was read may have left bytes in the middle that
    // the two checked ends cannot vouch for: such a read gives no position.
    struct stat after;
    const bool steady = ::fstat(fd.get(), &after) == 0 && after.st_size == st.st_size &&
                        nanoseconds(after.st_mtim) == nanoseconds(st.st_mtim) &&
                        nanoseconds(after.st_ctim) == nanoseconds(st.st_ctim);
    takeHead();
    out.ok = true;
    out.bytesRead = base + qint64(end) - readFrom;
    next.skipping = skipping;
    next.offset = base + qint64(lineStart);
    next.tailLength = qint64(std::min(lineStart, checkBytes));
    next.tailHash =
        hashOfBytes(w.buffer.get() + lineStart - size_t(next.tailLength), size_t(next.tailLength));
    if (steady)
        out.position = next;
    if (!skipping && end > lineStart) {
        if (on.unfinished)
            on.unfinished(std::string_view(w.buffer.get() + lineStart, end - lineStart));
        else
            handle(lineStart, end);
    }
    w.shrink(chunk);
    return out;
}

void parseCopy(std::string_view line, const OnDocument& onLine)
{
    thread_local std::string copy;
    copy.assign(line);
    copy.resize(line.size() + simdjson::SIMDJSON_PADDING);
    worker().parse(copy.data(), line.size(), copy.size(), onLine);
    if (copy.capacity() > (size_t(8) << 20))
        std::string().swap(copy);
}

bool firstLine(const QString& file, const OnDocument& onLine, size_t maxBytes)
{
    const Fd fd(file);
    if (fd.get() < 0)
        return false;
    Worker& w = worker();
    size_t end = 0;
    const void* nl = nullptr;
    while (!nl) {
        if (end == w.capacity && !w.ensure(std::min(end + 16384, maxBytes), end))
            break;
        const size_t want = std::min(w.capacity, maxBytes) - end;
        if (want == 0)
            break;
        const ssize_t n = fd.read(w.buffer.get() + end, std::min<size_t>(want, 16384));
        if (n <= 0)
            break;
        nl = std::memchr(w.buffer.get() + end, '\n', size_t(n));
        end += size_t(n);
    }
    if (nl) {
        const size_t len = size_t(static_cast<const char*>(nl) - w.buffer.get());
        w.parse(w.buffer.get(), len, w.capacity + simdjson::SIMDJSON_PADDING, onLine);
    }
    w.shrink(chunkBytes);
    return nl != nullptr;
}

bool wholeFile(const QString& file, const OnDocument& onDocument, size_t maxBytes)
{
    const Fd fd(file);
    if (fd.get() < 0)
        return false;
    Worker& w = worker();
    size_t end = 0;
    bool ok = w.ensure(chunkBytes);
    while (ok) {
        if (w.capacity == end && !w.ensure(end + chunkBytes, end)) {
            ok = false;
            break;
        }
        const ssize_t n = fd.read(w.buffer.get() + end, w.capacity - end);
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        end += size_t(n);
        if (end > maxBytes)
            ok = false;
    }
    if (ok && end > 0)
        w.parse(w.buffer.get(), end, w.capacity + simdjson::SIMDJSON_PADDING, onDocument);
    w.shrink(chunkBytes);
    return ok;
}

} // namespace LineReader
