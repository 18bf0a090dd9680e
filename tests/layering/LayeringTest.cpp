// tools/check-layering: the source tree reads bottom-up, and a planted
// include of a higher area is caught.

#include "support/Files.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QProcess>

using namespace Qt::StringLiterals;

namespace {

// The code stays -1 when the script timed out or ended by a crash. The tests expect 0 or 1, so
// such a run fails the clean and the caught cases alike instead of passing for one of them.
struct Run {
    int code = -1;
    QString out;
};

Run checkLayering(const QString& src)
{
    QProcess p;
    p.start(u"/bin/bash"_s,
            {qEnvironmentVariable("COBALTROW_SOURCE_DIR") + u"/tools/check-layering"_s, src});
    if (!p.waitForFinished(60000))
        return {};
    // Only standard output is kept: planted() checks how it begins, and sourceTree() shows it when
    // the check fails.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput())};
}

} // namespace

class LayeringTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sourceTree()
    {
        const Run r = checkLayering(qEnvironmentVariable("COBALTROW_SOURCE_DIR") + u"/src"_s);
        QVERIFY2(r.code == 0, qPrintable(r.out));
    }

    void planted_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("include");
        QTest::addColumn<bool>("caught");
        QTest::newRow("catalogue includes a tab")
            << u"catalogue/Store.cpp"_s << "#include \"sessions/SessionsView.h\""_ba << true;
        QTest::newRow("transcripts include the app")
            << u"transcripts/Reader.h"_s << "#include <app/MainWindow.h>"_ba << true;
        // Blanks before and after the # are valid C++, so the check must see through them.
        QTest::newRow("process includes the catalogue")
            << u"process/Run.cpp"_s << "  #  include \"catalogue/Store.h\""_ba << true;
        // From catalogue/ the path ../review/ leads to the review area, the same as naming it from
        // the source root.
        QTest::newRow("relative path to a tab")
            << u"catalogue/Cost.cpp"_s << "#include \"../review/GitFile.h\""_ba << true;
        QTest::newRow("core area includes widgets")
            << u"catalogue/Cost.cpp"_s << "#include \"widgets/Style.h\""_ba << true;
        QTest::newRow("a tab includes the app")
            << u"usage/UsageView.cpp"_s << "#include \"app/ProjectDetail.h\""_ba << true;
        QTest::newRow("catalogue includes transcripts")
            << u"catalogue/Store.cpp"_s << "#include \"transcripts/Session.h\""_ba << false;
        QTest::newRow("tab includes a tab")
            << u"usage/UsageView.cpp"_s << "#include \"sessions/Format.h\""_ba << false;
        QTest::newRow("tab includes widgets")
            << u"live/LiveView.cpp"_s << "#include \"widgets/Style.h\""_ba << false;
        QTest::newRow("app includes everything")
            << u"app/MainWindow.cpp"_s << "#include \"review/ReviewView.h\""_ba << false;
        QTest::newRow("system header")
            << u"catalogue/Project.cpp"_s << "#include <unicode/uchar.h>"_ba << false;
        QTest::newRow("commented out")
            << u"catalogue/Store.cpp"_s << "// #include \"sessions/SessionsView.h\""_ba << false;
    }
    void planted()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, include);
        QFETCH(bool, caught);
        const QString src = cobaltrow::test::tmpDir() + u"/planted/src"_s;
        // The path is the same for each row. A file planted by an earlier row, left there, would
        // be reported again and spoil a row that expects 0.
        QDir(src).removeRecursively();
        cobaltrow::test::writeFile(src + u"/transcripts/Session.h"_s, "#pragma once\n");
        cobaltrow::test::writeFile(src + u'/' + file,
                                   "#pragma once\n#include <QString>\n" + include + '\n');
        const Run r = checkLayering(src);
        QCOMPARE(r.code, caught ? 1 : 0);
        if (caught)
            QVERIFY2(r.out.startsWith(file + u":3: "_s), qPrintable(r.out));
    }
};

COBALTROW_TEST_MAIN(LayeringTest)
#include "LayeringTest.moc"
