/*
 * Puts the version of a file on disk aside before it is replaced. keep() follows the links to the
 * real file, tries the trash, and otherwise copies the file into a folder named after the time;
 * notice() words the result for the user. No value means that keeping failed and `error` says why,
 * while an empty Kept means that there was nothing to keep.
 */
#include "context/DiskCopy.h"

#include "catalogue/Trash.h"
#include "context/ContextLink.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace DiskCopy {

QString fallbackRoot()
{
    return Trash::fallbackRoot(QStringLiteral("replaced"));
}

std::optional<Kept> keep(const QString& path, QString& error)
{
    const QString file = ContextLink::resolved(path);
    if (file.isEmpty()) {
        error = QStringLiteral("the links to it cannot be followed");
        return std::nullopt;
    }
    struct stat st;
    if (::lstat(QFile::encodeName(file).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return Kept{}; // nothing there (a folder or device is never written over)
    QString why;
    if (const auto entry = Trash::moveKeepingCopy(file, &why))
        return Kept{true, *entry};
    const QString stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    const QString name = file.mid(file.lastIndexOf(u'/') + 1);
    QString folder = fallbackRoot() + u'/' + stamp;
    // A second file of the same name within one second goes into a folder ending in "-2", the next
    // into "-3", so no earlier copy is overwritten.
    for (int n = 2; QFileInfo::exists(folder + u'/' + name); ++n)
        folder = fallbackRoot() + u'/' + stamp + u'-' + QString::number(n);
    const QString copy = folder + u'/' + name;
    if (!QDir().mkpath(folder)) {
        error = QStringLiteral("cannot create %1").arg(folder);
        return std::nullopt;
    }
    if (!Trash::copyEntry(file, copy, error))
        return std::nullopt;
    return Kept{false, copy};
}

QString notice(const Kept& kept, const QString& home)
{
    if (kept.location.isEmpty())
        return {};
    if (kept.inTrash)
        return QStringLiteral("Moved the version on disk to the trash");
    QString shown = kept.location;
    if (home != QLatin1String("/") && shown.startsWith(home + u'/'))
        shown = u'~' + shown.mid(home.size());
    return QStringLiteral("Kept the version on disk as %1").arg(shown);
}

} // namespace DiskCopy
