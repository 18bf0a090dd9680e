// prices.json: a table that is read back must survive being saved and read
// again unchanged, or a save would lose it.
#include "FuzzSupport.h"

#include "catalogue/PriceStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::optional<PriceTable> rows = PriceStore::decodePrices(fuzz::bytes(data, size));
    if (rows) {
        const std::optional<PriceTable> again =
            PriceStore::decodePrices(PriceStore::encodePrices(*rows));
        if (!again || *again != *rows)
            fuzz::fail("a decoded table does not read back after encoding");
    }
    return 0;
}
