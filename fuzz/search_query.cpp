// What a user types into the search field, run against a small FTS5 table:
// no input may make the query fail, and none may match the rows that hold no
// word at all (a query that matched everything would).
#include "FuzzSupport.h"

#include "search/SearchQuery.h"

#include <sqlite3.h>

#include <cstdlib>

namespace {

sqlite3* database()
{
    static sqlite3* db = [] {
        sqlite3* d = nullptr;
        if (sqlite3_open(":memory:", &d) != SQLITE_OK ||
            sqlite3_exec(d,
                         "CREATE VIRTUAL TABLE m USING fts5(text, tokenize = 'unicode61 "
                         "remove_diacritics 2');"
                         "INSERT INTO m(rowid, text) VALUES(1, 'alpha beta gamma'), (2, 'Café "
                         "naïve \"quoted\" text:colon'), (3, ''), (4, '\xc2\xb7 -- ** ()');",
                         nullptr, nullptr, nullptr) != SQLITE_OK)
            std::abort();
        return d;
    }();
    return db;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString fts = SearchQuery::parse(text).toFts();
    if (fts.isEmpty())
        return 0;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(database(), "SELECT rowid FROM m WHERE m MATCH ?", -1, &stmt, nullptr) !=
        SQLITE_OK)
        std::abort();
    const QByteArray utf8 = fts.toUtf8();
    sqlite3_bind_text(stmt, 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const sqlite3_int64 row = sqlite3_column_int64(stmt, 0);
        if (row == 3 || row == 4)
            fuzz::fail("a row without words matched");
    }
    if (rc != SQLITE_DONE) {
        std::fprintf(stderr, "query %s: %s\n", utf8.constData(), sqlite3_errmsg(database()));
        fuzz::fail("the query failed");
    }
    sqlite3_finalize(stmt);
    return 0;
}
