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
        struct stat st;
        if (m_fd >= 0 && (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))) {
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
};

} // namespace

bool forEachLine(const QString& file, const OnDocument& onLine, size_t maxLine, size_t chunk)
{
    return forEachLine(file, WantsLine(), onLine, maxLine, chunk);
}

bool forEachLine(const QString& file, const WantsLine& wants, const OnDocument& onLine,
                 size_t maxLine, size_t chunk)
{
    const Fd fd(file);
    if (fd.get() < 0)
        return false;
    chunk = std::max<size_t>(chunk, 1);
    Worker& w = worker();
    auto handle = [&](size_t begin, size_t end) {
        const char* p = w.buffer.get() + begin;
        if (wants && !wants(std::string_view(p, end - begin)))
            return;
        w.parse(p, end - begin, w.capacity + simdjson::SIMDJSON_PADDING - begin, onLine);
    };

    // The buffer holds [lineStart, end): the unfinished line at its front and
    // the bytes read after it; `scan` is where the search for "\n" resumes.
    // Its size stays within the chunk plus the longest line.
    bool failed = !w.ensure(chunk);
    size_t lineStart = 0, scan = 0, end = 0;
    bool skipping = false; // inside a line longer than maxLine
    while (!failed) {
        if (w.capacity - end < std::max<size_t>(chunk / 2, 1)) {
            if (lineStart > 0) {
                std::memmove(w.buffer.get(), w.buffer.get() + lineStart, end - lineStart);
                end -= lineStart;
                scan -= lineStart;
                lineStart = 0;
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
            if (skipping)
                skipping = false;
            else if (at > lineStart)
                handle(lineStart, at);
            lineStart = scan = at + 1;
        }
        if (end - lineStart > maxLine || (skipping && end > lineStart)) {
            // Too long to parse: drop what is buffered and everything up to
            // the next line feed.
            skipping = true;
            lineStart = scan = end = 0;
        }
    }
    if (!failed && !skipping && end > lineStart)
        handle(lineStart, end);
    w.shrink(chunk);
    return !failed;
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
