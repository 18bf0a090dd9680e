// `cmake --install` of the build tree into a scratch prefix: every file where
// the desktop looks for it, valid for desktop-file-validate and appstreamcli,
// the icon at each size, the manual pages, the licence; and the releases of
// the metainfo made from NEWS.md.

#include "support/TestEnv.h"

#include "CobaltrowVersion.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QXmlStreamReader>

namespace {

// Installs the build tree once, then examines the result as plain files, as input to validators
// and as parsed data. Qt Test calls initTestCase first, which sets m_prefix; the slots that look
// at installed files find them through installed() and only read there. Outside programs go
// through run(), which folds exit code and text into one Run. newsReleases needs no prefix and
// drives CMake in script mode through readNews instead. The source folder, the build folder and
// the CMake program come from environment variables, which must be set before the start.
constexpr int kWait = 120000;
const QString kId = QStringLiteral(COBALTROW_APP_ID);

// A code of -1 means the program did not start, did not end in time or crashed; `out` then holds
// the error text of QProcess, not program output.
struct Run {
    int code = -1;
    QString out;
};

Run run(const QString& program, const QStringList& args)
{
    QProcess p;
    // Standard error joins standard output, so a failed check can print the complaint and
    // newsReleases can search CMake's error messages.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // Waits at most kWait milliseconds, two minutes. A program that cannot be started also makes
    // this return false, so it needs no check of its own.
    if (!p.waitForFinished(kWait) || p.exitStatus() != QProcess::NormalExit)
        return {-1, p.errorString()};
    return {p.exitCode(), QString::fromUtf8(p.readAll())};
}

QString sourceDir()
{
    return qEnvironmentVariable("COBALTROW_SOURCE_DIR");
}

// A file that cannot be opened gives an empty array, just as an empty file does, and reports no
// error.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The versions of NEWS.md, newest first.
QStringList newsVersions()
{
    QStringList versions;
    // MultilineOption lets ^ and $ match at every line, not only at the ends of the text. "##
    // 1.1.0 (2027-02-03)" captures 1.1.0 as group 1; a heading without a date in parentheses does
    // not match and is left out.
    const QRegularExpression heading(QStringLiteral("^## ([0-9.]+) \\(([0-9-]+)\\)$"),
                                     QRegularExpression::MultilineOption);
    auto it =
        heading.globalMatch(QString::fromUtf8(readAll(sourceDir() + QStringLiteral("/NEWS.md"))));
    while (it.hasNext())
        versions << it.next().captured(1);
    return versions;
}

// Runs the NEWS reader of the build on `news`, as the configure step does,
// for version `version`.
Run readNews(const QByteArray& news, const QString& version)
{
    const QString dir = cobaltrow::test::tmpDir();
    cobaltrow::test::writeText((dir + QStringLiteral("/NEWS.md")).toStdString(),
                               news.toStdString());
    // The ${...} parts are for CMake to expand. The quotes around ${xml} keep it one argument: a
    // semicolon in the news would otherwise split it as a list.
    cobaltrow::test::writeText((dir + QStringLiteral("/read.cmake")).toStdString(),
                               "include(${SOURCE}/cmake/NewsReleases.cmake)\n"
                               "cobaltrow_news_releases(${NEWS} xml)\n"
                               "file(WRITE ${OUT} \"${xml}\")\n");
    // Removes the result of an earlier call, so that a run that writes nothing cannot be read as
    // that old one.
    QFile::remove(dir + QStringLiteral("/out.xml"));
    // CMake needs the -D definitions before -P for the script to see them. PROJECT_VERSION is
    // passed by hand because script mode has no project() call to set it.
    Run r = run(qEnvironmentVariable("COBALTROW_CMAKE"),
                {QStringLiteral("-DSOURCE=") + sourceDir(),
                 QStringLiteral("-DNEWS=") + dir + QStringLiteral("/NEWS.md"),
                 QStringLiteral("-DOUT=") + dir + QStringLiteral("/out.xml"),
                 QStringLiteral("-DPROJECT_VERSION=") + version, QStringLiteral("-P"),
                 dir + QStringLiteral("/read.cmake")});
    // On success the XML replaces the console text; on failure `out` keeps CMake's messages, which
    // the failing rows of newsReleases look in.
    if (r.code == 0)
        r.out = QString::fromUtf8(readAll(dir + QStringLiteral("/out.xml")));
    return r;
}

} // namespace

class InstallTest : public QObject {
    Q_OBJECT

    QString m_prefix;

    QString installed(const QString& rel) const { return m_prefix + QLatin1Char('/') + rel; }

private Q_SLOTS:
    void initTestCase()
    {
        m_prefix = cobaltrow::test::baseDir() + QStringLiteral("/prefix");
        // --prefix takes the place of the prefix the build tree was configured with. If this step
        // fails, Qt Test skips the other test functions.
        const Run r = run(qEnvironmentVariable("COBALTROW_CMAKE"),
                          {QStringLiteral("--install"), qEnvironmentVariable("COBALTROW_BUILD_DIR"),
                           QStringLiteral("--prefix"), m_prefix});
        QVERIFY2(r.code == 0, qPrintable(r.out));
    }

    void files_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("app") << "bin/cobaltrow";
        QTest::newRow("inspect") << "bin/cobaltrow-inspect";
        QTest::newRow("desktop file") << QStringLiteral("share/applications/%1.desktop").arg(kId);
        QTest::newRow("metainfo") << QStringLiteral("share/metainfo/%1.metainfo.xml").arg(kId);
        QTest::newRow("scalable icon")
            << QStringLiteral("share/icons/hicolor/scalable/apps/%1.svg").arg(kId);
        QTest::newRow("man page") << "share/man/man1/cobaltrow.1.gz";
        QTest::newRow("inspect man page") << "share/man/man1/cobaltrow-inspect.1.gz";
        QTest::newRow("licence") << "share/doc/cobaltrow/copyright";
        QTest::newRow("news") << "share/doc/cobaltrow/NEWS.md";
    }
    void files()
    {
        QFETCH(QString, path);
        const QFileInfo info(installed(path));
        QVERIFY2(info.isFile(), qPrintable(path));
        // Works both ways: a program without its executable bit fails, and so does a data file
        // that has one.
        QCOMPARE(info.isExecutable(), path.startsWith(QLatin1String("bin/")));
    }

    void iconSizes_data()
    {
        QTest::addColumn<int>("size");
        for (const int s : {16, 22, 24, 32, 48, 64, 128, 256, 512})
            QTest::addRow("%d", s) << s;
    }
    void iconSizes()
    {
        QFETCH(int, size);
        // arg(size) fills both places of %1, so 16 gives the folder 16x16; kId then goes to %2.
        QImageReader reader(
            installed(QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(kId)));
        // A missing or unreadable file has an empty format and fails here, before decoding.
        QCOMPARE(reader.format(), QByteArray("png"));
        const QImage image = reader.read();
        QCOMPARE(image.size(), QSize(size, size));
        QVERIFY(image.hasAlphaChannel());
        // A fully transparent image would pass the checks above. At size 16 the pixel at (8, 8)
        // must have alpha 255, so something opaque is drawn in the middle.
        QCOMPARE(qAlpha(image.pixel(size / 2, size / 2)), 255);
    }

    // The two validators a desktop's software centre and menu go by.
    void validators_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::newRow("desktop-file-validate")
            << "desktop-file-validate"
            << QStringList{QStringLiteral("share/applications/%1.desktop").arg(kId)};
        QTest::newRow("appstreamcli")
            << "appstreamcli"
            << QStringList{"validate", "--no-net",
                           QStringLiteral("share/metainfo/%1.metainfo.xml").arg(kId)};
    }
    void validators()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        // Only the last argument is turned into a path below the prefix, so a new row must keep
        // its file there.
        args.last() = installed(args.last());
        // A validator that is not on the machine gives -1, so its row fails instead of being
        // skipped.
        const Run r = run(program, args);
        QVERIFY2(r.code == 0, qPrintable(r.out));
    }

    void desktopFile()
    {
        // A desktop file has the layout of an INI file, so QSettings can read it, with the section
        // header as the group.
        QSettings entry(installed(QStringLiteral("share/applications/%1.desktop").arg(kId)),
                        QSettings::IniFormat);
        entry.beginGroup(QStringLiteral("Desktop Entry"));
        QCOMPARE(entry.value(QStringLiteral("Exec")).toString(), QStringLiteral("cobaltrow"));
        QVERIFY(QFileInfo(installed(QStringLiteral("bin/cobaltrow"))).isExecutable());
        QCOMPARE(entry.value(QStringLiteral("Icon")).toString(), kId);
        // The class Qt gives the window on X11: the application name.
        QCOMPARE(entry.value(QStringLiteral("StartupWMClass")).toString(),
                 QStringLiteral("Cobaltrow"));
        QVERIFY(entry.value(QStringLiteral("Categories"))
                    .toString()
                    .contains(QStringLiteral("Development")));
    }

    // The metainfo names what is installed, the screenshots that exist and
    // the versions of NEWS.md.
    void metainfo()
    {
        QFile file(installed(QStringLiteral("share/metainfo/%1.metainfo.xml").arg(kId)));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&file);
        QString id, launchable;
        QStringList releases, binaries, images;
        // Visits start elements at any depth. For a release only the attributes are read, so the
        // elements inside it are still visited; readElementText moves on to the end tag and raises
        // an error if it meets a child element.
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            const QStringView name = xml.name();
            if (name == QLatin1String("id"))
                id = xml.readElementText();
            else if (name == QLatin1String("launchable"))
                launchable = xml.readElementText();
            else if (name == QLatin1String("release"))
                releases << xml.attributes().value(QLatin1String("version")).toString();
            else if (name == QLatin1String("binary"))
                binaries << xml.readElementText();
            else if (name == QLatin1String("image"))
                images << xml.readElementText();
        }
        // atEnd() also turns true on an error, so without this check half-read lists would be
        // compared.
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QCOMPARE(id, kId);
        QCOMPARE(launchable, kId + QStringLiteral(".desktop"));
        QCOMPARE(releases, newsVersions());
        // value(0) gives an empty string when there are no releases, so two empty lists, equal
        // above, still fail here.
        QCOMPARE(releases.value(0), QStringLiteral(COBALTROW_VERSION));
        // The folder is listed by name, so the metainfo must name its binaries in that order,
        // cobaltrow before cobaltrow-inspect, and leave none out.
        QCOMPARE(binaries,
                 QDir(installed(QStringLiteral("bin"))).entryList(QDir::Files, QDir::Name));
        // With no image at all the loop below would check nothing and pass.
        QVERIFY(!images.isEmpty());
        for (const QString& image : images)
            QVERIFY2(QFileInfo::exists(sourceDir() + QStringLiteral("/docs/screenshots/") +
                                       QFileInfo(image).fileName()),
                     qPrintable(image));
    }

    void manPages()
    {
        const Run r = run(
            QStringLiteral("gzip"),
            {QStringLiteral("-dc"), installed(QStringLiteral("share/man/man1/cobaltrow.1.gz"))});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.startsWith(QStringLiteral(".TH COBALTROW 1 ")));
        QVERIFY(r.out.contains(QStringLiteral("\"Cobaltrow " COBALTROW_VERSION "\"")));
        // Searches the raw page source, where each hyphen has a backslash before it; the C++
        // literals double that backslash.
        for (const char* option : {"\\-\\-help", "\\-\\-version", "\\-\\-new\\-instance",
                                   ".SH FILES", ".SH ENVIRONMENT"})
            QVERIFY2(r.out.contains(QLatin1String(option)), option);
    }

    void licence()
    {
        QCOMPARE(readAll(installed(QStringLiteral("share/doc/cobaltrow/copyright"))),
                 readAll(sourceDir() + QStringLiteral("/LICENSE")));
    }

    // NEWS.md read as the configure step reads it.
    void newsReleases_data()
    {
        QTest::addColumn<QByteArray>("news");
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("code");
        // The whole output when `code` is 0, otherwise a phrase the error message must contain.
        QTest::addColumn<QString>("xml");
        // Holds the awkward cases: a semicolon, which separates list items in CMake, backquotes to
        // drop, characters XML must escape, and an item that runs on over a second line.
        const QByteArray two =
            "# News\n\n## 1.1.0 (2027-02-03)\n\n- Faster; and `smaller` & <tidier>\n"
            "  over two lines.\n- Second.\n\n## 1.0.0 (2027-01-01)\n\n- First.\n";
        QTest::newRow("two versions")
            << two << "1.1.0" << 0
            << "    <release version=\"1.1.0\" date=\"2027-02-03\">\n      <description>\n        "
               "<ul>\n"
               "          <li>Faster; and smaller &amp; &lt;tidier&gt; over two lines.</li>\n"
               "          <li>Second.</li>\n        </ul>\n      </description>\n    </release>\n"
               "    <release version=\"1.0.0\" date=\"2027-01-01\">\n      <description>\n        "
               "<ul>\n"
               "          <li>First.</li>\n        </ul>\n      </description>\n    </release>\n";
        QTest::newRow("newest is not the version")
            << two << "1.2.0" << 1 << "the newest entry is \"1.1.0\"";
        QTest::newRow("a heading without a date")
            << QByteArray("## 1.0.0\n\n- First.\n") << "1.0.0" << 1 << "a version heading reads";
    }
    void newsReleases()
    {
        QFETCH(QByteArray, news);
        QFETCH(QString, version);
        QFETCH(int, code);
        QFETCH(QString, xml);
        const Run r = readNews(news, version);
        QCOMPARE(r.code, code);
        // CMake wraps long messages over several lines; simplified() turns each break and indent
        // into one space, so the phrase can be found whole.
        if (code == 0)
            QCOMPARE(r.out, xml);
        else
            QVERIFY2(r.out.simplified().contains(xml), qPrintable(r.out));
    }
};

COBALTROW_TEST_MAIN(InstallTest)
#include "InstallTest.moc"
