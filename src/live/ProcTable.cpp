#include "live/ProcTable.h"

#include "live/ProcessScanner.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr size_t maxCapacity = 4096;
constexpr size_t chunk = 4096;

// Reads an open command-line file from its start until the first two words
// are whole or the file ends. These files hand out all they hold up to the
// size asked for, so a read that returns less is the end.
bool readFrom(int fd, std::string& out)
{
    out.clear();
    char buffer[chunk];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        out.append(buffer, size_t(n));
        if (size_t(n) < sizeof buffer || ProcessScanner::holdsFirstWords(out))
            return true;
        offset += n;
    }
}

int openCommandLine(int procFd, int pid)
{
    char path[32];
    std::snprintf(path, sizeof path, "%d/cmdline", pid);
    return ::openat(procFd, path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
}

} // namespace

ProcTable::ProcTable() : ProcTable(defaultCapacity()) {}

ProcTable::ProcTable(size_t capacity) : m_capacity(capacity) {}

ProcTable::~ProcTable()
{
    closeAll(m_entries);
    closeAll(m_met);
}

size_t ProcTable::defaultCapacity()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return maxCapacity;
    return std::min<size_t>(size_t(limit.rlim_cur / 2), maxCapacity);
}

size_t ProcTable::capacity() const
{
    const std::lock_guard lock(m_mutex);
    return m_capacity;
}

void ProcTable::setCapacity(size_t capacity)
{
    const std::lock_guard lock(m_mutex);
    m_capacity = capacity;
    trimTo(capacity);
}

size_t ProcTable::openFiles() const
{
    const std::lock_guard lock(m_mutex);
    return m_entries.size();
}

void ProcTable::clear()
{
    const std::lock_guard lock(m_mutex);
    closeAll(m_entries);
}

void ProcTable::closeAll(std::vector<Entry>& entries)
{
    for (const Entry& e : entries)
        ::close(e.fd);
    entries.clear();
}

void ProcTable::trimTo(size_t capacity)
{
    while (m_entries.size() > capacity) {
        ::close(m_entries.back().fd);
        m_entries.pop_back();
    }
}

ProcTable::Pass::Pass(ProcTable* table) : m_table(table)
{
    if (m_table) {
        m_lock = std::unique_lock(m_table->m_mutex);
        m_table->m_met.clear();
        m_table->m_met.reserve(m_table->m_entries.size() + 64);
    }
}

ProcTable::Pass::~Pass()
{
    if (!m_table)
        return;
    std::vector<Entry>& entries = m_table->m_entries;
    for (size_t i = m_next; i < entries.size(); ++i)
        ::close(entries[i].fd);
    entries.swap(m_table->m_met);
    m_table->m_met.clear();
    // The listing gives rising pids; should it not, the next walk still
    // finds every file it holds.
    const auto byPid = [](const Entry& a, const Entry& b) { return a.pid < b.pid; };
    if (!std::is_sorted(entries.begin(), entries.end(), byPid))
        std::sort(entries.begin(), entries.end(), byPid);
}

bool ProcTable::Pass::readCommandLine(int procFd, int pid, std::string& out)
{
    if (!m_table) {
        const int fd = openCommandLine(procFd, pid);
        if (fd < 0)
            return false;
        const bool ok = readFrom(fd, out);
        const int error = errno;
        ::close(fd);
        errno = error;
        return ok;
    }

    std::vector<Entry>& entries = m_table->m_entries;
    // Files of lower pids not met on the way: those processes are gone.
    while (m_next < entries.size() && entries[m_next].pid < pid)
        ::close(entries[m_next++].fd);
    if (m_next < entries.size() && entries[m_next].pid == pid) {
        const int fd = entries[m_next++].fd;
        if (readFrom(fd, out)) {
            m_table->m_met.push_back({pid, fd});
            return true;
        }
        // Its process has ended; the number may belong to another by now.
        ::close(fd);
    }

    const int fd = openCommandLine(procFd, pid);
    if (fd < 0)
        return false;
    const bool ok = readFrom(fd, out);
    const int error = errno;
    const size_t held = m_table->m_met.size() + (entries.size() - m_next);
    if (ok && held < m_table->m_capacity)
        m_table->m_met.push_back({pid, fd});
    else
        ::close(fd);
    errno = error;
    return ok;
}
