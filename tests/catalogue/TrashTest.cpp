// The trash: entries a file manager restores to the path they came from.

#include "catalogue/Trash.h"
#include "support/Files.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

QString trashDir()
{
    return cobaltrow::test::dataDir() + u"/Trash"_s;
}

// Undoes %XX escapes byte by byte, as a file manager reading the info
// does; anything else stays as it is.
QByteArray unescape(const QByteArray& in)
{
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && digit(in[i + 1]) >= 0 && digit(in[i + 2]) >= 0) {
            out += char(digit(in[i + 1]) * 16 + digit(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

// The info entry of trash entry `entry`: its Path value as written, and
// whether the file holds exactly one Path and one DeletionDate line.
QByteArray recordedPath(const QString& entry, bool& wellFormed)
{
    const QString info =
        trashDir() + u"/info/"_s + QFileInfo(entry).fileName() + u".trashinfo"_s;
    const QList<QByteArray> lines = cobaltrow::test::readFile(info).split('\n');
    QByteArray path;
    int paths = 0, dates = 0;
    for (const QByteArray& l : lines) {
        if (l.startsWith("Path=")) {
            path = l.mid(5);
            ++paths;
        }
        dates += l.startsWith("DeletionDate=");
    }
    wellFormed = !lines.isEmpty() && lines[0] == "[Trash Info]" && paths == 1 && dates == 1;
    return path;
}

} // namespace

class TrashTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void restoresToTheOriginalName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("percent") << u"50%41off.txt"_s;
        QTest::newRow("spaces") << u"a b  c.txt"_s;
        QTest::newRow("newline") << u"two\nlines"_s;
        QTest::newRow("hash and question mark") << u"#notes?.md"_s;
        QTest::newRow("non-ASCII") << u"Größe ✓ 日本.txt"_s;
        QTest::newRow("reserved marks") << u"a;b=c&d+e,f:g@h$i"_s;
        QTest::newRow("unreserved marks") << u"-_.!~*'()"_s;
    }

    void restoresToTheOriginalName()
    {
        QFETCH(QString, name);
        const QString dir = cobaltrow::test::homeDir() + u"/work dir"_s;
        const QString path = dir + u'/' + name;
        cobaltrow::test::writeFile(path, "content\n");
        QString error;
        const auto entry = Trash::move(path, &error);
        QVERIFY2(entry, qPrintable(error));
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(cobaltrow::test::readFile(*entry), QByteArray("content\n"));
        bool wellFormed = false;
        const QByteArray recorded = recordedPath(*entry, wellFormed);
        QVERIFY(wellFormed);
        // Only unreserved characters and '/' stand for themselves.
        for (const char c : recorded)
            QVERIFY2(QByteArray("%/-_.!~*'()").contains(c) || std::isalnum(uchar(c)),
                     recorded.constData());
        QCOMPARE(unescape(recorded), QFile::encodeName(path));
    }

    // A second entry of the same name gets a name of its own, also when
    // both are trashed at once; neither info is lost.
    void sameNamesKeepTheirOwnEntries()
    {
        const QString base = cobaltrow::test::homeDir() + u"/same"_s;
        QStringList paths;
        for (int i = 0; i < 16; ++i) {
            paths << base + QString::number(i) + u"/notes.md"_s;
            cobaltrow::test::writeFile(paths.last(), QByteArray::number(i));
        }
        const QList<std::optional<QString>> entries =
            QtConcurrent::blockingMapped(paths, [](const QString& p) { return Trash::move(p); });
        QSet<QString> seen;
        for (int i = 0; i < entries.size(); ++i) {
            QVERIFY(entries[i]);
            QVERIFY(!seen.contains(*entries[i]));
            seen.insert(*entries[i]);
            bool wellFormed = false;
            QCOMPARE(unescape(recordedPath(*entries[i], wellFormed)), QFile::encodeName(paths[i]));
            QVERIFY(wellFormed);
            QCOMPARE(cobaltrow::test::readFile(*entries[i]), QByteArray::number(i));
        }
    }

    // Keeping a copy leaves the file in place, byte for byte and with its
    // mode; a link stays a link.
    void moveKeepingCopy()
    {
        const QString path = cobaltrow::test::homeDir() + u"/keep/run.sh"_s;
        cobaltrow::test::writeFile(path, "#!/bin/sh\n");
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner |
                                                QFile::ExeOwner));
        const QString link = cobaltrow::test::homeDir() + u"/keep/link"_s;
        QVERIFY(QFile::link(u"run.sh"_s, link));
        for (const QString& p : {path, link}) {
            const auto entry = Trash::moveKeepingCopy(p);
            QVERIFY(entry);
            QCOMPARE(QFileInfo(p).isSymLink(), QFileInfo(*entry).isSymLink());
        }
        QCOMPARE(cobaltrow::test::readFile(path), QByteArray("#!/bin/sh\n"));
        QVERIFY(QFileInfo(path).permissions() & QFile::ExeOwner);
        QCOMPARE(QFileInfo(link).symLinkTarget(), path);
        QCOMPARE(QDir(QFileInfo(path).path()).entryList(QDir::AllEntries | QDir::Hidden |
                                                        QDir::System | QDir::NoDotAndDotDot)
                     .size(),
                 2);
    }

    // A trash that cannot take entries moves nothing and leaves no info.
    void unusableTrashMovesNothing()
    {
        const QString path = cobaltrow::test::homeDir() + u"/stays.txt"_s;
        cobaltrow::test::writeFile(path, "x");
        QDir(trashDir()).removeRecursively();
        cobaltrow::test::writeFile(trashDir(), "not a folder\n");
        QString error;
        QVERIFY(!Trash::move(path, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!Trash::moveKeepingCopy(path));
        QCOMPARE(cobaltrow::test::readFile(path), QByteArray("x"));
        QVERIFY(QFile::remove(trashDir()));
    }
};

COBALTROW_TEST_MAIN(TrashTest)
#include "TrashTest.moc"
