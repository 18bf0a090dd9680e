// projects.json: a list that is read back must survive being saved and read
// again unchanged.
#include "FuzzSupport.h"

#include "catalogue/PriceStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::optional<QStringList> added = PriceStore::decodeAdded(fuzz::bytes(data, size));
    if (added) {
        const std::optional<QStringList> again =
            PriceStore::decodeAdded(PriceStore::encodeAdded(*added));
        if (!again || *again != *added)
            fuzz::fail("a decoded list does not read back after encoding");
    }
    return 0;
}
