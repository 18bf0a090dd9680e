#include "live/ProcessScanner.h"

#include "process/RunProcess.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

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
    if (i == text.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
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
    if (begin != end && *begin == '+')
        ++begin;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end || begin == end || !std::isfinite(value) ||
        text.size() != bytes.size())
        return 0;
    return value;
}

// Up to four fields: runs of non-space characters for the first three, then
// everything after the space that ended the third, unchanged.
QList<QStringView> splitFields(QStringView line)
{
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
    if (fields.size() == 3 && i < n)
        fields.append(line.mid(i));
    return fields;
}

// The text after the last "/", a trailing "/" ignored.
QStringView lastComponent(QStringView word)
{
    if (word.size() > 1 && word.endsWith(u'/'))
        word.chop(1);
    const qsizetype slash = word.lastIndexOf(u'/');
    return slash < 0 ? word : word.mid(slash + 1);
}

} // namespace

const QStringList& agentNames()
{
    static const QStringList names{QStringLiteral("claude"), QStringLiteral("codex"),
                                   QStringLiteral("gemini"), QStringLiteral("cursor-agent")};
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
        records.append({*pid, agent, QString(), parseCpu(fields[1]), fields[2].toString()});
    }
    return records;
}

QHash<int, QString> parseLsof(const QString& text)
{
    QHash<int, QString> folders;
    std::optional<int> current;
    for (QStringView line : QStringView(text).split(u'\n', Qt::SkipEmptyParts)) {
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
    std::stable_sort(records.begin(), records.end(),
                     [](const AgentProcess& a, const AgentProcess& b) { return a.cpu > b.cpu; });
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
        if (!target.isEmpty())
            folders.insert(r.pid, target);
    }
    return folders;
}

QString currentAgent(int pid)
{
    if (pid <= 0 || pid == ::getpid())
        return QString();
    if (QFileInfo::exists(QStringLiteral("/proc/self/cmdline"))) {
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        // The arguments end in NUL each; ps shows them joined by spaces.
        QByteArray bytes = file.readAll();
        if (bytes.endsWith('\0'))
            bytes.chop(1);
        bytes.replace('\0', ' ');
        return agentOf(QString::fromUtf8(bytes));
    }
    const ShellResult r =
        runProcess(QStringLiteral("/bin/ps"), {QStringLiteral("-p"), QString::number(pid),
                                               QStringLiteral("-o"), QStringLiteral("command=")});
    if (r.code != 0)
        return QString();
    return agentOf(r.out.trimmed());
}

QList<AgentProcess> scan()
{
    const ShellResult ps =
        runProcess(QStringLiteral("/bin/ps"),
                   {QStringLiteral("-axo"), QStringLiteral("pid=,pcpu=,etime=,command=")});
    if (ps.code != 0)
        return {};
    QList<AgentProcess> records = parsePs(ps.out, ::getpid());
    if (records.isEmpty())
        return {};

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
