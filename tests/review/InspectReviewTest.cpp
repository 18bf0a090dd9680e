/*
 * Hands a repository with one edited tracked file and one untracked binary file to a separate
 * process, and checks its exit code before its output.
 */
#include "GitRepo.h"
#include "support/TestEnv.h"

// Runs `cobaltrow-inspect review` on a small repository and compares its
// whole output with the document other tools read.
class InspectReviewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void document()
    {
        const QString tool = qEnvironmentVariable("COBALTROW_INSPECT");
        // With the variable unset the path is empty, so the test stops here.
        QVERIFY(QFileInfo(tool).isExecutable());
        GitRepo repo;
        repo.write("a b.txt", "keep\n");
        repo.commitAll();
        repo.write("a b.txt", "keep\nmore\n");
        // The explicit length keeps all three bytes, as a plain literal would end at the leading
        // NUL. The quote in the name must come out escaped.
        repo.write("new\"q.bin", QByteArray("\0\1\2", 3));

        QProcess p;
        p.start(tool, {QStringLiteral("review"), repo.path()});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        // Compared as text, so key order and the final newline count. The hunk header takes id 0.
        const char* expected =
            "{\"isRepo\":true,\"hasHead\":true,\"files\":["
            "{\"path\":\"a b.txt\",\"x\":\" "
            "\",\"y\":\"M\",\"badge\":\"M\",\"diff\":{\"note\":null,\"rows\":["
            "{\"id\":0,\"hunk\":\"@@ -1 +1,2 @@\"},"
            "{\"id\":1,\"left\":[1,\"keep\",\"context\"],\"right\":[1,\"keep\",\"context\"]},"
            "{\"id\":2,\"left\":[null,\"\",\"empty\"],\"right\":[2,\"more\",\"added\"]}]}},"
            "{\"path\":\"new\\\"q.bin\",\"x\":\"?\",\"y\":\"?\",\"badge\":\"U\","
            "\"diff\":{\"note\":\"Binary file\",\"rows\":[]}}],\"refusal\":null}"
            "\n";
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(expected));
    }
};

COBALTROW_TEST_MAIN(InspectReviewTest)
#include "InspectReviewTest.moc"
