// The NUL-separated short status output.
#include "FuzzSupport.h"

#include "review/GitStatus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QList<GitFile> files = GitStatus::parse(fuzz::text(data, size));
    for (const GitFile& f : files) {
        // badge() runs only once both status fields hold exactly one character; its result is
        // dropped, so the call only has to return.
        if (f.path.isEmpty() || f.x.size() != 1 || f.y.size() != 1)
            fuzz::fail("a file without a path or status letters");
        (void)f.badge();
    }
    return 0;
}
