#include "process/RunProcess.h"

#include <atomic>

namespace {
std::atomic<int> g_timeoutMs{60'000};
}

int runProcessTimeoutMs() { return g_timeoutMs.load(); }
void setRunProcessTimeoutMs(int ms) { g_timeoutMs.store(ms); }

ShellResult runProcess(const QString&, const QStringList&, const std::optional<QString>&,
                       const std::optional<QString>&)
{
    return {-1, QString(), QStringLiteral("not implemented")};
}
