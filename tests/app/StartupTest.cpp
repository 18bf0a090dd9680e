// What a start says about itself: the command line (read before there is a
// display for --help and --version), the app id and icon, and the About
// window with the version and the licences.

#include "app/Startup.h"
#include "app/About.h"
#include "app/AboutDialog.h"
#include "app/CommandLine.h"
#include "app/MainWindow.h"
#include "catalogue/Store.h"
#include "support/TestEnv.h"

#include "CobaltrowVersion.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QToolButton>

namespace {

// Checks what a start reports about itself: how the command line is parsed, what the built
// programs print, the application identity, the licence list and the About window. Parsing,
// identity, licences and the window are exercised in this process, while the output tests start
// the binaries named by COBALTROW_APP and COBALTROW_INSPECT and look at exit code and streams.
// Each _data slot fills a table, and Qt Test runs the slot of the same name once per row. The
// licence test builds a documentation folder of its own, so the file links it expects do not
// depend on installed packages.
constexpr int kWait = 60000;

struct Run {
    // Stays -1 when the program did not start, crashed or ran past kWait, so such a run cannot
    // pass for an expected exit code of 0.
    int code = -1;
    QString out;
    QString err;
};

// Runs a built program with no display at all: were a window system needed,
// the xcb platform would end it.
Run runWithoutDisplay(const QString& program, const QStringList& args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both variables have to go, since a display can be reached through X11 or through Wayland.
    // The rest of the environment stays, so the child still sees the sandbox's folders.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    // After a timeout the child may still be running; the QProcess destructor kills it when p
    // leaves the scope.
    if (!p.waitForFinished(kWait) || p.exitStatus() != QProcess::NormalExit)
        return {};
    return {p.exitCode(), QString::fromLocal8Bit(p.readAllStandardOutput()),
            QString::fromLocal8Bit(p.readAllStandardError())};
}

} // namespace

class StartupTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        // The enum travels as an int, so a failed comparison prints two numbers in place of the
        // names of the actions.
        QTest::addColumn<int>("action");
        QTest::addColumn<bool>("newInstance");
        QTest::addColumn<QString>("error");
        using A = CommandLine::Action;
        QTest::newRow("nothing") << QStringList{} << int(A::Run) << false << "";
        QTest::newRow("new instance") << QStringList{"--new-instance"} << int(A::Run) << true << "";
        QTest::newRow("help") << QStringList{"--help"} << int(A::Help) << false << "";
        QTest::newRow("-h") << QStringList{"-h"} << int(A::Help) << false << "";
        QTest::newRow("version") << QStringList{"--version"} << int(A::Version) << false << "";
        QTest::newRow("-v") << QStringList{"-v"} << int(A::Version) << false << "";
        // Before QApplication has taken its own options out.
        QTest::newRow("help after a Qt option")
            << QStringList{"-platform", "offscreen", "--help"} << int(A::Help) << false << "";
        // A request for the version wins over the unknown option: the error text has to stay empty
        // although --bogus alone is an error further down.
        QTest::newRow("version beside an unknown option")
            << QStringList{"--bogus", "--version"} << int(A::Version) << false << "";
        // One dash and a word is one option, never -s -t -y -l -e -s -h ...
        QTest::newRow("a word with an h") << QStringList{"-stylesheet"} << int(A::Error) << false
                                          << "Unknown option 'stylesheet'.";
        QTest::newRow("unknown") << QStringList{"--bogus"} << int(A::Error) << false
                                 << "Unknown option 'bogus'.";
        // A word without a dash has a message of its own and is quoted as typed, whereas the
        // option messages drop the dashes: --bogus is named 'bogus'.
        QTest::newRow("argument") << QStringList{"/some/folder"} << int(A::Error) << false
                                  << "Unexpected argument '/some/folder'.";
    }
    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(int, action);
        QFETCH(bool, newInstance);
        QFETCH(QString, error);
        // The program name goes first, as in argv, so the row "nothing" still hands parse() a list
        // of one entry.
        const CommandLine c = CommandLine::parse(QStringList{QStringLiteral("cobaltrow")} + args);
        QCOMPARE(int(c.action), action);
        QCOMPARE(c.newInstance, newInstance);
        // Compared for the successful rows too, which therefore must leave the error empty.
        QCOMPARE(c.error, error);
    }

    // The built programs answer --version and --help without a display.
    void programsAnswerWithoutDisplay_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        // One entry that ends in a newline is the complete output; a longer list holds pieces that
        // have to appear somewhere in it.
        QTest::addColumn<QStringList>("out");
        // With the variable unset the program name is empty, the start fails and the row reports
        // -1 against the expected 0.
        const QString app = qEnvironmentVariable("COBALTROW_APP");
        const QString inspect = qEnvironmentVariable("COBALTROW_INSPECT");
        // Adjacent literals are joined at compile time, which needs COBALTROW_VERSION to be a
        // string literal. Both programs print this same line, cobaltrow-inspect included.
        const QString line = QStringLiteral("Cobaltrow " COBALTROW_VERSION "\n");
        QTest::newRow("app --version") << app << QStringList{"--version"} << 0 << QStringList{line};
        QTest::newRow("app -v") << app << QStringList{"-v"} << 0 << QStringList{line};
        QTest::newRow("app --help")
            << app << QStringList{"--help"} << 0
            << QStringList{"Usage: cobaltrow", "--help", "--version", "--new-instance"};
        QTest::newRow("inspect --version")
            << inspect << QStringList{"--version"} << 0 << QStringList{line};
        // The search for the pieces heeds case: this program writes "usage:" where the app writes
        // "Usage:".
        QTest::newRow("inspect --help")
            << inspect << QStringList{"--help"} << 0
            << QStringList{"usage: cobaltrow-inspect", "catalogue", "--version"};
    }
    void programsAnswerWithoutDisplay()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QStringList, out);
        const Run run = runWithoutDisplay(program, args);
        QCOMPARE(run.code, code);
        // Warnings from Qt or a platform plug-in would land on standard error, so an attempt to
        // open a display shows up here even if the exit code is right.
        QCOMPARE(run.err, QString());
        // The version rows are compared in full, so an extra line fails them. The help rows, with
        // four and three pieces, leave the wording between the pieces free to change.
        if (out.size() == 1 && out.first().endsWith(QLatin1Char('\n')))
            QCOMPARE(run.out, out.first());
        else
            for (const QString& part : out)
                QVERIFY2(run.out.contains(part), qPrintable(part));
    }

    // The parser's message reaches the user behind the program name, on standard error. Exit code
    // 2 sets a wrong command line apart from the 0 of --help and --version.
    void wrongCommandLine()
    {
        QProcess p;
        p.start(qEnvironmentVariable("COBALTROW_APP"), {QStringLiteral("--bogus")});
        QVERIFY(p.waitForFinished(kWait));
        QCOMPARE(p.exitCode(), 2);
        QVERIFY(p.readAllStandardError().contains("cobaltrow: Unknown option 'bogus'."));
    }

    // The desktop file id is the reverse-DNS app id, and the icon is there
    // even where no theme has it.
    void identity()
    {
        // Sets state of the whole application, which the checks below read back through Qt.
        // Nothing here puts it back, so tests that run later in this process see it too.
        Startup::setIdentity();
        QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral(COBALTROW_APP_ID));
        // Needs at least three parts, with capitals after the first letter's rule allowed just in
        // the last: org.example.App matches, while example.App lacks a middle part and
        // org.example.My-App has a dash.
        QVERIFY(QRegularExpression(
                    QStringLiteral("^[a-z][a-z0-9]*(\\.[a-z][a-z0-9]*)+\\.[A-Za-z][A-Za-z0-9]*$"))
                    .match(QGuiApplication::desktopFileName())
                    .hasMatch());
        QCOMPARE(QApplication::applicationVersion(), QStringLiteral(COBALTROW_VERSION));
        // pixmap() may give a smaller image than asked for, or none without an icon, so the size
        // is checked before pixels are read.
        const QImage icon = QApplication::windowIcon().pixmap(48, 48).toImage();
        QCOMPARE(icon.size(), QSize(48, 48));
        // Drawn: the middle is opaque, the corner (outside the rounded square) clear.
        QCOMPARE(qAlpha(icon.pixel(24, 24)), 255);
        QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);
    }

    // Each library's licence text where its package keeps it, else its page.
    void licenceTexts()
    {
        const QString root = cobaltrow::test::tmpDir() + QStringLiteral("/doc");
        for (const char* dir :
             {"libqt6core6", "libsimdjson14", "libicu-dev", "libicu72", "zlib1g"}) {
            QVERIFY(QDir().mkpath(root + QLatin1Char('/') + QLatin1String(dir)));
            cobaltrow::test::writeText(
                (root + QLatin1Char('/') + QLatin1String(dir) + QStringLiteral("/copyright"))
                    .toStdString(),
                "licence\n");
        }
        // A package folder without its copyright file.
        QVERIFY(QDir().mkpath(root + QStringLiteral("/libsqlite3-0")));

        QStringList names;
        QHash<QString, QUrl> texts;
        for (const About::Notice& n : About::libraries(root)) {
            names << n.name;
            texts.insert(n.name, n.text);
            // front() needs a string that is not empty, hence the order of the two conditions.
            QVERIFY2(!n.version.isEmpty() && n.version.front().isDigit(), qPrintable(n.name));
            QVERIFY(!n.licence.isEmpty());
        }
        // The order of the list is part of the check, and SQLite has to appear although its
        // package folder holds no licence file.
        QCOMPARE(names, (QStringList{"Qt", "simdjson", "SQLite", "ICU", "zlib"}));
        QCOMPARE(texts["Qt"], QUrl::fromLocalFile(root + QStringLiteral("/libqt6core6/copyright")));
        QCOMPARE(texts["simdjson"],
                 QUrl::fromLocalFile(root + QStringLiteral("/libsimdjson14/copyright")));
        // Two folders match here, and '-' sorts before '7', so taking the first name that begins
        // with libicu would give libicu-dev. The package with the number is the one wanted.
        QCOMPARE(texts["ICU"], QUrl::fromLocalFile(root + QStringLiteral("/libicu72/copyright")));
        QCOMPARE(texts["SQLite"], QUrl(QStringLiteral("https://www.sqlite.org/copyright.html")));
        // A root that does not exist leads to the web pages as well; first() is Qt, by the order
        // checked above.
        QCOMPARE(About::libraries(root + QStringLiteral("/none")).first().text,
                 QUrl(QStringLiteral("https://doc.qt.io/qt-6/lgpl.html")));
        QVERIFY(About::licenceText().startsWith(QStringLiteral("MIT License\n")));
    }

    // The window's menu opens one About window: version, the whole licence,
    // and a link to each library's licence text.
    void aboutWindow()
    {
        Store store;
        MainWindow window(&store);
        window.show();
        auto* button = window.findChild<QToolButton*>(QStringLiteral("appMenuButton"));
        QVERIFY(button);
        QMenu* menu = button->menu();
        QAction* about = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == QStringLiteral("About Cobaltrow"))
                about = a;
        QVERIFY(about);
        about->trigger();
        // The second trigger must find the dialog of the first, which is why one AboutDialog is
        // expected below the window afterwards.
        about->trigger();
        const QList<AboutDialog*> dialogs = window.findChildren<AboutDialog*>();
        QCOMPARE(dialogs.size(), 1);
        AboutDialog* dialog = dialogs.first();
        QTRY_VERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("About Cobaltrow"));
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("version"))->text(),
                 QStringLiteral("Version " COBALTROW_VERSION));
        QVERIFY(dialog->findChild<QLabel*>(QStringLiteral("licence"))
                    ->text()
                    .contains(QStringLiteral("MIT License")));
        QVERIFY(dialog->findChild<QPlainTextEdit*>(QStringLiteral("licenceText"))
                    ->toPlainText()
                    .contains(QStringLiteral("Permission is hereby granted, free of charge")));
        const QString libraries = dialog->findChild<QLabel*>(QStringLiteral("libraries"))->text();
        // Called without a folder, this describes the machine the test runs on, so the expected
        // text is built from it and not written out. The four strings go into one arg() call: in a
        // chain, a %20 from the encoded address would be taken for a place marker.
        for (const About::Notice& n : About::libraries())
            QVERIFY2(libraries.contains(QStringLiteral("%1 %2, <a href=\"%3\">%4</a>")
                                            .arg(n.name, n.version,
                                                 n.text.toString(QUrl::FullyEncoded), n.licence)),
                     qPrintable(n.name));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included after
// it.
COBALTROW_WIDGET_TEST_MAIN(StartupTest)
#include "StartupTest.moc"
