// A unified diff of one file: rows are numbered from 0 without gaps and every
// cell kind matches its content.
#include "FuzzSupport.h"

#include "review/DiffParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QList<DiffRow> rows = DiffParser::parse(fuzz::text(data, size));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const DiffRow& r = rows[i];
        if (r.id != i)
            fuzz::fail("row ids not consecutive");
        if (r.isHunk())
            continue;
        for (const DiffCell* c : {&r.left, &r.right})
            if ((c->kind == DiffKind::Empty) != !c->num.has_value())
                fuzz::fail("an empty cell with a number or a full one without");
        if (r.left.kind == DiffKind::Empty && r.right.kind == DiffKind::Empty)
            fuzz::fail("a row with nothing on either side");
    }
    return 0;
}
