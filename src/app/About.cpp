#include "app/About.h"

#include "CobaltrowVersion.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sqlite3.h>
#include <unicode/uversion.h>
#include <zlib.h>

// Q_INIT_RESOURCE declares a function of the global namespace, so it cannot be used inside About
// and needs this wrapper outside it.
static void registerAboutResources()
{
    Q_INIT_RESOURCE(app);
}

namespace About {

namespace {

// The copyright file of the first package folder under `docRoot` whose name
// matches `package` (sorted, so the same one every time).
QUrl installedText(const QString& docRoot, const QString& package, const QString& fallback)
{
    // Anchoring makes the pattern cover the whole folder name: "libicu[0-9]+" takes libicu74 but
    // not libicu-dev.
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(package));
    // A docRoot that does not exist gives an empty list, which leads straight to the fallback.
    QStringList names = QDir(docRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        if (!pattern.match(name).hasMatch())
            continue;
        const QString file = docRoot + QLatin1Char('/') + name + QStringLiteral("/copyright");
        // A matching folder without the file does not end the search; the next match is tried.
        if (QFileInfo(file).isFile())
            return QUrl::fromLocalFile(file);
    }
    return QUrl(fallback);
}

QString icuVersion()
{
    UVersionInfo info;
    u_getVersion(info);
    char text[U_MAX_VERSION_STRING_LENGTH];
    u_versionToString(info, text);
    return QString::fromLatin1(text);
}

} // namespace

Notice cobaltrow()
{
    Notice n{QStringLiteral("Cobaltrow"),
             QStringLiteral(COBALTROW_VERSION),
             QStringLiteral("MIT License"),
             {}};
    const QString installed = QCoreApplication::applicationDirPath() +
                              QStringLiteral("/../share/doc/cobaltrow/copyright");
    if (QFileInfo(installed).isFile())
        n.text = QUrl::fromLocalFile(QDir::cleanPath(installed));
    return n;
}

QList<Notice> libraries(const QString& docRoot)
{
    // Qt, SQLite, ICU and zlib report the version loaded at run time, while simdjson's is fixed at
    // build time by a macro.
    return {
        {QStringLiteral("Qt"), QString::fromLatin1(qVersion()), QStringLiteral("GNU LGPL 3.0"),
         installedText(docRoot, QStringLiteral("libqt6core6.*"),
                       QStringLiteral("https://doc.qt.io/qt-6/lgpl.html"))},
        {QStringLiteral("simdjson"), QStringLiteral(COBALTROW_SIMDJSON_VERSION),
         QStringLiteral("Apache License 2.0"),
         installedText(docRoot, QStringLiteral("libsimdjson[0-9].*"),
                       QStringLiteral("https://github.com/simdjson/simdjson/blob/master/LICENSE"))},
        {QStringLiteral("SQLite"), QString::fromLatin1(sqlite3_libversion()),
         QStringLiteral("public domain"),
         installedText(docRoot, QStringLiteral("libsqlite3-0"),
                       QStringLiteral("https://www.sqlite.org/copyright.html"))},
        {QStringLiteral("ICU"), icuVersion(), QStringLiteral("Unicode License"),
         installedText(docRoot, QStringLiteral("libicu[0-9]+"),
                       QStringLiteral("https://github.com/unicode-org/icu/blob/main/LICENSE"))},
        {QStringLiteral("zlib"), QString::fromLatin1(zlibVersion()), QStringLiteral("zlib License"),
         installedText(docRoot, QStringLiteral("zlib1g"),
                       QStringLiteral("https://zlib.net/zlib_license.html"))},
    };
}

QString licenceText()
{
    // The comma expression lets a static initialiser run the registration exactly once, on the
    // first call and before the file is opened below.
    static const bool registered = (registerAboutResources(), true);
    Q_UNUSED(registered);
    QFile file(QStringLiteral(":/app/LICENSE"));
    // A resource that cannot be opened gives an empty string, so callers get no other sign of
    // failure.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace About
