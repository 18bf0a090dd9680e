// The readers of /proc/<pid>/stat and /proc/<pid>/cmdline: any bytes, cut
// anywhere, give a record or none, never a crash; a command line read from
// its bytes names the same agent as its text does, and as its start does once
// that holds the first words.
#include "FuzzSupport.h"

#include "live/ProcessScanner.h"

#include <cmath>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    if (const std::optional<ProcessScanner::ProcStat> stat = ProcessScanner::parseStat(bytes)) {
        if (stat->cpuTicks < 0 || stat->startTicks < 0)
            fuzz::fail("negative ticks");
        if (stat->state == 0 || stat->state == ' ')
            fuzz::fail("no state letter");
        if (!((stat->state >= 'A' && stat->state <= 'Z') ||
              (stat->state >= 'a' && stat->state <= 'z')))
            fuzz::fail("state is no letter");
        if (bytes.find('(') == std::string_view::npos || bytes.rfind(')') == std::string_view::npos)
            fuzz::fail("a name without its parentheses");
        // The figures a scan makes of it stay plausible.
        for (const qint64 elapsed : {qint64(0), qint64(1), stat->startTicks, stat->cpuTicks}) {
            const double cpu = ProcessScanner::cpuPercent(stat->cpuTicks, elapsed);
            if (!std::isfinite(cpu) || cpu < 0)
                fuzz::fail("cpu not a share");
        }
        const qint64 seconds = stat->startTicks % (qint64(1) << 40);
        const QString etime = ProcessScanner::fmtElapsed(seconds);
        if (ProcessScanner::parseElapsed(etime) != seconds)
            fuzz::fail("elapsed time does not read back");
    }

    const QString line = ProcessScanner::commandLine(bytes);
    if (ProcessScanner::agentOfCmdline(bytes) != ProcessScanner::agentOf(line))
        fuzz::fail("bytes and text name different agents");
    // A scan reads only the start of a long command line: once that holds the
    // first words, the rest must not change the agent.
    if (size > 0) {
        const std::string_view head = bytes.substr(0, data[0] % size);
        if (ProcessScanner::holdsFirstWords(head) &&
            ProcessScanner::agentOfCmdline(head) != ProcessScanner::agentOfCmdline(bytes))
            fuzz::fail("the start of a command line names another agent than the whole");
    }
    (void)ProcessScanner::parseElapsed(fuzz::text(data, size));
    return 0;
}
