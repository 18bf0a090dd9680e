// OpenCode's history from arbitrary bytes: as a database file (SQLite's own
// checks meet a damaged file), and as a JSON storage session whose session,
// message and part files are the input cut in three at its first two
// 0x1e bytes.
#include "FuzzSupport.h"

#include "transcripts/OpenCodeStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(path.left(path.lastIndexOf(u'/')));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        std::abort();
}

void check(const OpenCodeStore::Stored& s)
{
    if (s.session.start > s.session.end)
        fuzz::fail("start after end");
    if (s.session.firstPrompt.isEmpty() != (s.session.turns == 0))
        fuzz::fail("first prompt and turns disagree");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QByteArray input = fuzz::bytes(data, size);
    const auto db = OpenCodeStore::readDatabase(fuzz::memoryFile(data, size));
    for (const auto& s : db.sessions)
        check(s);
    const QList<QByteArray> pieces = input.split('\x1e');
    const QString storage = dir.path() + QStringLiteral("/storage");
    QDir(storage).removeRecursively();
    const QString session = storage + QStringLiteral("/session/p/ses_f.json");
    write(session, pieces.value(0));
    write(storage + QStringLiteral("/message/ses_f/msg_1.json"), pieces.value(1));
    write(storage + QStringLiteral("/part/msg_1/prt_1.json"), pieces.value(2));
    if (const auto s = OpenCodeStore::readStorageSession(storage, session)) {
        check(*s);
        if (OpenCodeStore::joined({*s, *s}).size() != 2)
            fuzz::fail("joining dropped a session");
    }
    return 0;
}
