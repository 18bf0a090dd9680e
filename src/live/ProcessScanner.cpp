#include "live/ProcessScanner.h"

#include "live/ProcTable.h"
#include "process/RunProcess.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace ProcessScanner {

namespace {

// An optional sign, then ASCII digits only, within the 32-bit range.
std::optional<int> parseInt32(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
        negative = text[0] == u'-';
        i = 1;
    }
    // Nothing after the sign, or no text at all, is no number; without this test "-" would come
    // out as 0.
    if (i == text.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        // The bound is one above the largest int so that "-2147483648" gets through; the test
        // after the loop then refuses 2147483648 without a minus. Checking at each digit also
        // keeps the 64-bit product from overflowing on long input.
        if (value > qint64(std::numeric_limits<int>::max()) + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
        return std::nullopt;
    return static_cast<int>(value);
}

// A decimal number with "." as the decimal point, whatever the locale; 0 when
// the text is no number. Infinities and NaN count as no number too, so that
// the CPU sort always has a consistent order.
double parseCpu(QStringView text)
{
    const QByteArray bytes = text.toLatin1();
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    // from_chars takes a leading minus but no plus, so the plus is stepped over by hand.
    if (begin != end && *begin == '+')
        ++begin;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    // The whole text must be used up: "1,5" stops at the comma and gives 0, not 1. from_chars also
    // reads "inf" and "nan", which is why the value itself is tested.
    if (ec != std::errc() || ptr != end || begin == end || !std::isfinite(value) ||
        text.size() != bytes.size())
        return 0;
    return value;
}

// Up to four fields: runs of non-space characters for the first three, then
// everything after the space that ended the third, unchanged.
QList<QStringView> splitFields(QStringView line)
{
    // "12 0.5 01:02 node /x/claude" gives "12", "0.5", "01:02" and "node /x/claude". The views
    // point into `line` and are valid only as long as its text is.
    QList<QStringView> fields;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n && fields.size() < 3) {
        while (i < n && line[i] == u' ')
            ++i;
        if (i == n)
            break;
        const qsizetype start = i;
        while (i < n && line[i] != u' ')
            ++i;
        fields.append(line.mid(start, i - start));
        if (i < n)
            ++i; // the space that ended the field
    }
    // Just one space was passed after the third field, so further padding stays at the front of
    // the fourth; agentOf() skips it.
    if (fields.size() == 3 && i < n)
        fields.append(line.mid(i));
    return fields;
}

// The text after the last "/", a trailing "/" ignored.
QStringView lastComponent(QStringView word)
{
    // A lone "/" is kept here and then yields an empty name, as the slash is its last character.
    if (word.size() > 1 && word.endsWith(u'/'))
        word.chop(1);
    const qsizetype slash = word.lastIndexOf(u'/');
    return slash < 0 ? word : word.mid(slash + 1);
}

// The same on the bytes of a command line (ASCII space and "/" delimit in
// UTF-8 as in UTF-16, so the two always agree).
std::string_view lastComponent(std::string_view word)
{
    if (word.size() > 1 && word.back() == '/')
        word.remove_suffix(1);
    const size_t slash = word.rfind('/');
    return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

// The first two words of a command line, spaces or NULs between them.
void firstWords(std::string_view line, std::string_view& first, std::string_view& second)
{
    // Both are cleared first, because the loop returns at the first missing word and would
    // otherwise leave the caller's old value in `second`. The results are views into `line`, which
    // holdsFirstWords() needs to work out where the second word ends.
    first = second = {};
    const auto separator = [](char c) { return c == ' ' || c == '\0'; };
    size_t i = 0;
    for (std::string_view* word : {&first, &second}) {
        while (i < line.size() && separator(line[i]))
            ++i;
        const size_t start = i;
        while (i < line.size() && !separator(line[i]))
            ++i;
        *word = line.substr(start, i - start);
        if (word->empty())
            return;
    }
}

} // namespace

QString agentOfCmdline(std::string_view bytes)
{
    std::string_view first, second;
    firstWords(bytes, first, second);
    if (first.empty())
        return QString();
    std::string_view name = lastComponent(first);
    if (!second.empty()) {
        for (const char* interpreter : {"node", "bun", "deno"}) {
            if (name == interpreter) {
                name = lastComponent(second);
                break;
            }
        }
    }
    static constexpr std::string_view names[] = {"claude",   "codex",   "gemini", "cursor-agent",
                                                 "opencode", "copilot", "qwen"};
    for (size_t i = 0; i < std::size(names); ++i) {
        if (name == names[i])
            return agentNames().at(qsizetype(i));
    }
    return QString();
}

bool holdsFirstWords(std::string_view head)
{
    std::string_view first, second;
    firstWords(head, first, second);
    // firstWords() ends a word at a separator or at the end of the bytes, so a byte left after the
    // second word is its separator. With "node /x/cla" the second word reaches the end and might
    // go on as "claude", hence false. A line of a single word gives false too.
    return !second.empty() && size_t(second.data() + second.size() - head.data()) < head.size();
}

namespace {

// A /proc entry name that is a process id: digits only, a positive int.
std::optional<int> procPid(const char* name)
{
    const std::string_view text(name);
    // The largest int, 2147483647, has ten digits. A longer name cannot fit, and a ten-digit one
    // above it is caught by from_chars as out of range.
    if (text.empty() || text.size() > 10 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || value <= 0)
        return std::nullopt;
    return value;
}

// Highest CPU first, as the table shows it (one decimal), then by PID: rows
// whose figures look alike keep their places from one refresh to the next.
void sortByCpu(QList<AgentProcess>& records)
{
    auto shown = [](double cpu) { return std::llround(cpu * 10); };
    std::stable_sort(records.begin(), records.end(),
                     [&](const AgentProcess& a, const AgentProcess& b) {
                         const auto x = shown(a.cpu), y = shown(b.cpu);
                         return x != y ? x > y : a.pid < b.pid;
                     });
}

// Atomic, so that setSource() may be called while another thread scans; a scan reads it once at
// its start and is not affected by a later change.
std::atomic<int> chosenSource{int(Source::Auto)};

bool gone(int error)
{
    // ENOENT comes when the process's folder has vanished, ESRCH when the process ended while its
    // file was in use. Other errors, such as a refused permission, say nothing about whether it
    // still runs.
    return error == ENOENT || error == ESRCH;
}

// Reads a whole file of /proc below an open folder into `out`; false (errno
// set) when it cannot be opened or read. These files hand out all they hold
// up to the size asked for, so a read that returns less is the end: the
// extra read that would return 0 is saved (one in four system calls).
bool readAt(int dirFd, const char* path, std::string& out)
{
    const int fd = ::openat(dirFd, path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    out.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // close() may overwrite errno, and scanProc() passes it to gone() to tell an ended
            // process from an unreadable one.
            const int error = errno;
            ::close(fd);
            errno = error;
            return false;
        }
        out.append(buffer, size_t(n));
        if (size_t(n) < sizeof buffer)
            break;
    }
    ::close(fd);
    return true;
}

// An unsigned decimal without sign; none on anything else or overflow.
std::optional<qint64> parseTicks(std::string_view text)
{
    // The value is signed, so from_chars alone would accept "-5"; asking for a digit first rules
    // that out.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return std::nullopt;
    qint64 value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Clock ticks since boot, from /proc/uptime ("seconds.centiseconds ...").
std::optional<qint64> uptimeTicks(int procFd, long hz)
{
    std::string text;
    if (!readAt(procFd, "uptime", text))
        return std::nullopt;
    const std::string_view view(text);
    const size_t dot = view.find('.');
    const size_t end = view.find(' ');
    // Two characters must stand between the dot and the first space, as exactly two are read as
    // hundredths.
    if (dot == std::string_view::npos || end == std::string_view::npos || end < dot + 3)
        return std::nullopt;
    const std::optional<qint64> seconds = parseTicks(view.substr(0, dot));
    const std::optional<qint64> centis = parseTicks(view.substr(dot + 1, 2));
    // Dividing the limit by 1000 as well as by hz leaves ample room for adding the hundredths
    // below.
    if (!seconds || !centis || *seconds > std::numeric_limits<qint64>::max() / 1000 / hz)
        return std::nullopt;
    // With "350.25 ..." and 100 ticks a second this is 35000 + 25 = 35025.
    return *seconds * hz + *centis * hz / 100;
}

} // namespace

namespace {

bool ended(const ProcStat& stat)
{
    return stat.state == 'Z' || stat.state == 'X' || stat.state == 'x';
}

bool isEnded(std::string_view statText)
{
    // Text that cannot be parsed counts as not ended, so in doubt the process stays in the list.
    const std::optional<ProcStat> stat = parseStat(statText);
    return stat && ended(*stat);
}

} // namespace

const QStringList& agentNames()
{
    static const QStringList names{QStringLiteral("claude"),   QStringLiteral("codex"),
                                   QStringLiteral("gemini"),   QStringLiteral("cursor-agent"),
                                   QStringLiteral("opencode"), QStringLiteral("copilot"),
                                   QStringLiteral("qwen")};
    return names;
}

const QStringList& interpreters()
{
    static const QStringList names{QStringLiteral("node"), QStringLiteral("bun"),
                                   QStringLiteral("deno")};
    return names;
}

QString noFolder()
{
    return QStringLiteral("\u2014");
}

QString agentOf(const QString& commandLine)
{
    const QList<QStringView> words = QStringView(commandLine).split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty())
        return QString();
    QStringView name = lastComponent(words[0]);
    // Only the word right after the interpreter is looked at: "node --inspect /x/claude" is tested
    // as "--inspect" and names no agent.
    if (words.size() >= 2 && interpreters().contains(name))
        name = lastComponent(words[1]);
    for (const QString& agent : agentNames()) {
        if (name == agent)
            return agent;
    }
    return QString();
}

QList<AgentProcess> parsePs(const QString& text, qint64 ownPid)
{
    QList<AgentProcess> records;
    for (QStringView line : QStringView(text).split(u'\n', Qt::SkipEmptyParts)) {
        const QList<QStringView> fields = splitFields(line);
        if (fields.size() != 4)
            continue;
        const std::optional<int> pid = parseInt32(fields[0]);
        // Zero and negative numbers are no process: kill() would take them
        // for a process group or for every process.
        if (!pid || *pid <= 0 || *pid == ownPid)
            continue;
        const QString agent = agentOf(fields[3].toString());
        if (agent.isEmpty())
            continue;
        // The folder stays empty until withFolders() sets it, and the etime text is kept as it is
        // for scanPs() to derive the start from.
        records.append({*pid, agent, QString(), parseCpu(fields[1]), fields[2].toString()});
    }
    return records;
}

QString psColumns()
{
    return QStringLiteral("pid=,pcpu=,etime=,lstart=,command=");
}

namespace {

// A line of `ps -o pid=,pcpu=,etime=,lstart=,command=` as the line without
// its lstart (the form parsePs() reads) and the lstart text.
std::optional<std::pair<QString, QString>> cutStart(QStringView line)
{
    const QList<QStringView> fields = splitFields(line);
    if (fields.size() != 4)
        return std::nullopt;
    // lstart is a date of words ("Mon Jan  4 04:16:18 2027", the names in
    // the locale's language): it ends with the year after the time.
    const QStringView rest = fields[3];
    qsizetype i = 0, end = -1;
    bool afterTime = false;
    while (i < rest.size() && end < 0) {
        while (i < rest.size() && rest[i] == u' ')
            ++i;
        const qsizetype from = i;
        while (i < rest.size() && rest[i] != u' ')
            ++i;
        const QStringView word = rest.mid(from, i - from);
        if (word.isEmpty())
            break;
        const bool digits =
            std::all_of(word.begin(), word.end(), [](QChar c) { return c.isDigit(); });
        if (afterTime && word.size() == 4 && digits)
            end = i;
        afterTime = word.size() == 8 && word[2] == u':' && word[5] == u':';
    }
    if (end < 0 || end >= rest.size())
        return std::nullopt;
    return std::pair{fields[0].toString() + u' ' + fields[1].toString() + u' ' +
                         fields[2].toString() + u' ' + rest.mid(end + 1).toString(),
                     rest.left(end).trimmed().toString()};
}

} // namespace

QList<AgentProcess> parsePsWithStarts(const QString& text, qint64 ownPid)
{
    QList<AgentProcess> records;
    for (QStringView line : QStringView(text).split(u'\n', Qt::SkipEmptyParts)) {
        // A line without a start (a ps that does not know lstart) is read
        // as it stands: its process is listed, but no start tells it apart.
        const auto cut = cutStart(line);
        QList<AgentProcess> one = parsePs(cut ? cut->first : line.toString(), ownPid);
        if (one.isEmpty())
            continue;
        AgentProcess& r = one.first();
        if (!cut) {
            records.append(r);
            continue;
        }
        r.startKey = cut->second;
        const QDateTime t = QDateTime::fromString(r.startKey.simplified(),
                                                  QStringLiteral("ddd MMM d HH:mm:ss yyyy"));
        if (t.isValid())
            r.started = double(t.toSecsSinceEpoch());
        records.append(r);
    }
    return records;
}

QHash<int, QString> parseLsof(const QString& text)
{
    QHash<int, QString> folders;
    std::optional<int> current;
    for (QStringView line : QStringView(text).split(u'\n', Qt::SkipEmptyParts)) {
        // "p12", "fcwd", "n/home/a" gives 12 the folder "/home/a"; the "f" line matches neither
        // branch. An unreadable pid clears `current`, so that the name after it is not credited to
        // the process before.
        if (line.startsWith(u'p'))
            current = parseInt32(line.mid(1));
        else if (line.startsWith(u'n') && current)
            folders.insert(*current, line.mid(1).toString());
    }
    return folders;
}

QList<AgentProcess> withFolders(QList<AgentProcess> records, const QHash<int, QString>& folders)
{
    for (AgentProcess& r : records)
        r.folder = folders.value(r.pid, noFolder());
    sortByCpu(records);
    return records;
}

std::optional<QString> lsofProgram()
{
    for (const QString& path :
         {QStringLiteral("/usr/sbin/lsof"), QStringLiteral("/usr/bin/lsof")}) {
        if (QFileInfo::exists(path))
            return path;
    }
    return std::nullopt;
}

QHash<int, QString> procFolders(const QList<AgentProcess>& records)
{
    QHash<int, QString> folders;
    for (const AgentProcess& r : records) {
        const QString target = QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(r.pid));
        // An empty target means the link could not be read; with no entry here, withFolders()
        // falls back to noFolder().
        if (!target.isEmpty())
            folders.insert(r.pid, target);
    }
    return folders;
}

QString currentAgent(int pid)
{
    const std::optional<AgentProcess> p = currentProcess(pid);
    return p ? p->agent : QString();
}

std::optional<AgentProcess> currentProcess(int pid)
{
    if (pid <= 0 || pid == ::getpid())
        return std::nullopt;
    AgentProcess current;
    current.pid = pid;
    const Source source = Source(chosenSource.load());
    if (source == Source::Proc || (source == Source::Auto && procAvailable())) {
        // The start first: a command line read after it is the same
        // process's as long as the start read again after it is the same.
        const int procFd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (procFd < 0)
            return std::nullopt;
        char path[64];
        std::string bytes;
        auto start = [&]() -> std::optional<QString> {
            std::snprintf(path, sizeof path, "%d/stat", pid);
            if (!readAt(procFd, path, bytes))
                return std::nullopt;
            const std::optional<ProcStat> stat = parseStat(bytes);
            if (!stat || ended(*stat))
                return std::nullopt;
            return QString::number(stat->startTicks);
        };
        const std::optional<QString> before = start();
        std::snprintf(path, sizeof path, "%d/cmdline", pid);
        const bool read = before && readAt(procFd, path, bytes);
        if (read)
            current.agent = agentOfCmdline(bytes);
        const std::optional<QString> after = read ? start() : std::nullopt;
        ::close(procFd);
        if (!after || *after != *before)
            return std::nullopt;
        current.startKey = *after;
        return current;
    }
    const ShellResult r =
        runProcess(QStringLiteral("/bin/ps"),
                   {QStringLiteral("-p"), QString::number(pid), QStringLiteral("-o"),
                    QStringLiteral("pid=,pcpu=,etime=,lstart=,command=")});
    if (r.code != 0)
        return std::nullopt;
    const auto cut = cutStart(r.out.trimmed());
    if (!cut)
        return std::nullopt;
    const QList<QStringView> fields = splitFields(cut->first);
    if (fields.size() == 4)
        current.agent = agentOf(fields[3].toString());
    current.startKey = cut->second;
    return current;
}

std::optional<ProcStat> parseStat(std::string_view text)
{
    // For "7 (a) b) S 1 ..." the first "(" and the last ")" give the name "a) b"; splitting at
    // spaces from the start would shift every later field.
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    // After the name: " state ppid ..."; utime, stime and starttime are the
    // 12th, 13th and 20th of these fields.
    std::string_view rest = text.substr(close + 1);
    std::string_view fields[20];
    size_t count = 0;
    size_t i = 0;
    while (count < 20) {
        while (i < rest.size() && rest[i] == ' ')
            ++i;
        const size_t start = i;
        while (i < rest.size() && rest[i] != ' ' && rest[i] != '\n')
            ++i;
        // No progress means the end of the text or a newline, which ends a field but is not
        // skipped like a space.
        if (i == start)
            break;
        fields[count++] = rest.substr(start, i - start);
    }
    // The state is one letter ("R", "S", "Z", ...).
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (count < 20 || fields[0].size() != 1 || !letter(fields[0][0]))
        return std::nullopt;
    // The indexes count from the state as 0, hence 11, 12 and 19 for the 12th, 13th and 20th
    // field.
    const std::optional<qint64> utime = parseTicks(fields[11]);
    const std::optional<qint64> stime = parseTicks(fields[12]);
    const std::optional<qint64> start = parseTicks(fields[19]);
    if (!utime || !stime || !start || *utime > std::numeric_limits<qint64>::max() - *stime)
        return std::nullopt;
    const std::string_view comm = text.substr(open + 1, close - open - 1);
    return ProcStat{QString::fromUtf8(comm.data(), qsizetype(comm.size())), fields[0][0],
                    *utime + *stime, *start};
}

QString commandLine(std::string_view bytes)
{
    // Only one NUL goes, the terminator of the last word: "node\0/x/claude\0" becomes "node
    // /x/claude". An empty last argument still leaves its space.
    if (!bytes.empty() && bytes.back() == '\0')
        bytes.remove_suffix(1);
    std::string text(bytes);
    std::replace(text.begin(), text.end(), '\0', ' ');
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

double cpuPercent(qint64 cpuTicks, qint64 elapsedTicks)
{
    if (cpuTicks <= 0 || elapsedTicks <= 0)
        return 0;
    // Tenths of a per cent, cut as ps cuts them.
    if (cpuTicks > std::numeric_limits<qint64>::max() / 1000)
        return std::floor(double(cpuTicks) / double(elapsedTicks) * 1000.0) / 10.0;
    // 150 ticks of 700 give 150000 / 700 = 214 in whole numbers, so 21.4. The result may exceed
    // 100 when several threads run at once.
    return double(cpuTicks * 1000 / elapsedTicks) / 10.0;
}

QString fmtElapsed(qint64 seconds)
{
    if (seconds < 0)
        seconds = 0;
    // 93784 seconds come out as 1 day, 2 hours, 3 minutes and 4 seconds: "1-02:03:04".
    // parseElapsed() turns that back into 93784.
    const qint64 days = seconds / 86400;
    const int hours = int(seconds / 3600 % 24);
    const int minutes = int(seconds / 60 % 60);
    const int secs = int(seconds % 60);
    if (days > 0)
        return QString::asprintf("%lld-%02d:%02d:%02d", static_cast<long long>(days), hours,
                                 minutes, secs);
    if (hours > 0)
        return QString::asprintf("%02d:%02d:%02d", hours, minutes, secs);
    return QString::asprintf("%02d:%02d", minutes, secs);
}

std::optional<qint64> parseElapsed(QStringView text)
{
    qint64 days = 0;
    const qsizetype dash = text.indexOf(u'-');
    if (dash >= 0) {
        const std::optional<int> d = parseInt32(text.left(dash));
        // parseInt32() allows a plus sign, which an etime never has. A text that starts with the
        // dash has an empty day part and is refused as well.
        if (!d || *d < 0 || text.left(dash).startsWith(u'+'))
            return std::nullopt;
        days = *d;
        text = text.mid(dash + 1);
    }
    const QList<QStringView> parts = text.split(u':');
    // Days come only with the full hh:mm:ss, so "1-02:03" is refused, while "02:03" alone means
    // minutes and seconds.
    if (parts.size() < 2 || parts.size() > 3 || (dash >= 0 && parts.size() != 3))
        return std::nullopt;
    qint64 total = 0;
    for (QStringView part : parts) {
        if (part.size() != 2 || !part[0].isDigit() || !part[1].isDigit())
            return std::nullopt;
        // Each part moves the earlier ones up by 60: "02:03:04" goes 2, 123, 7384.
        total = total * 60 + (part[0].unicode() - u'0') * 10 + (part[1].unicode() - u'0');
    }
    return days * 86400 + total;
}

bool procAvailable()
{
    // Asks for a file the scan depends on, since a /proc folder may exist with nothing mounted on
    // it.
    return QFileInfo::exists(QStringLiteral("/proc/self/stat"));
}

void setSource(Source source)
{
    chosenSource = int(source);
}

QList<AgentProcess> scanProc(ProcTable* table)
{
    const int procFd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0)
        return {};
    DIR* dir = ::fdopendir(::dup(procFd));
    if (!dir) {
        ::close(procFd);
        return {};
    }
    const long hz = ::sysconf(_SC_CLK_TCK) > 0 ? ::sysconf(_SC_CLK_TCK) : 100;
    const qint64 own = ::getpid();
    std::optional<qint64> now;
    double bootTime = 0;

    QList<AgentProcess> records;
    std::string bytes;
    char path[64];
    char link[4097];
    ProcTable::Pass pass(table);
    while (const dirent* entry = ::readdir(dir)) {
        const std::optional<int> pid = procPid(entry->d_name);
        if (!pid || *pid == own)
            continue;
        // A process that ended, or whose command line cannot be read, names
        // no program: it is no agent.
        if (!pass.readCommandLine(procFd, *pid, bytes))
            continue;
        const QString agent = agentOfCmdline(bytes);
        if (agent.isEmpty())
            continue;

        AgentProcess record{*pid, agent, noFolder(), 0, noFolder()};
        std::snprintf(path, sizeof path, "%d/stat", *pid);
        if (readAt(procFd, path, bytes)) {
            if (const std::optional<ProcStat> stat = parseStat(bytes)) {
                if (ended(*stat))
                    continue;
                if (!now) {
                    now = uptimeTicks(procFd, hz);
                    timespec wall{};
                    ::clock_gettime(CLOCK_REALTIME, &wall);
                    bootTime = double(wall.tv_sec) + double(wall.tv_nsec) / 1e9 -
                               (now ? double(*now) / double(hz) : 0.0);
                }
                if (now) {
                    const qint64 elapsed = *now - stat->startTicks;
                    record.cpu = cpuPercent(stat->cpuTicks, elapsed);
                    record.uptime = fmtElapsed(elapsed > 0 ? elapsed / hz : 0);
                    record.started = bootTime + double(stat->startTicks) / double(hz);
                }
                record.startKey = QString::number(stat->startTicks);
            }
        } else if (gone(errno)) {
            continue;
        }
        std::snprintf(path, sizeof path, "%d/cwd", *pid);
        const ssize_t n = ::readlinkat(procFd, path, link, sizeof link - 1);
        if (n > 0) {
            record.folder = QFile::decodeName(QByteArray(link, qsizetype(n)));
        } else {
            // Ended since its command line was read? Then it is left out, as
            // ps would not have listed it; otherwise the folder is unknown.
            std::snprintf(path, sizeof path, "%d/stat", *pid);
            if (!readAt(procFd, path, bytes) ? gone(errno) : isEnded(bytes))
                continue;
        }
        records.append(record);
    }
    ::closedir(dir);
    ::close(procFd);
    sortByCpu(records);
    return records;
}

QList<AgentProcess> scan(ProcTable* table)
{
    switch (Source(chosenSource.load())) {
    // A pinned reader is used without asking procAvailable(); scanProc() gives an empty list if
    // /proc cannot be opened.
    case Source::Proc:
        return scanProc(table);
    case Source::Ps:
        return scanPs();
    case Source::Auto:
        break;
    }
    return procAvailable() ? scanProc(table) : scanPs();
}

QList<AgentProcess> scanPs()
{
    const ShellResult ps =
        runProcess(QStringLiteral("/bin/ps"), {QStringLiteral("-axo"), psColumns()});
    if (ps.code != 0)
        return {};
    QList<AgentProcess> records = parsePsWithStarts(ps.out, ::getpid());
    if (records.isEmpty())
        return {};
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (AgentProcess& r : records) {
        // Where lstart did not read as a date, the elapsed time tells.
        if (r.started <= 0)
            if (const std::optional<qint64> elapsed = parseElapsed(r.uptime))
                r.started = double(now - *elapsed);
    }

    QHash<int, QString> folders;
    if (const std::optional<QString> lsof = lsofProgram()) {
        QStringList pids;
        pids.reserve(records.size());
        for (const AgentProcess& r : records)
            pids.append(QString::number(r.pid));
        const ShellResult result = runProcess(
            *lsof, {QStringLiteral("-a"), QStringLiteral("-d"), QStringLiteral("cwd"),
                    QStringLiteral("-Fpn"), QStringLiteral("-p"), pids.join(QLatin1Char(','))});
        folders = parseLsof(result.out);
    } else {
        folders = procFolders(records);
    }
    return withFolders(std::move(records), folders);
}

} // namespace ProcessScanner
