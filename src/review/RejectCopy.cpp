#include "review/RejectCopy.h"

#include "catalogue/Trash.h"
#include "process/RunProcess.h"
#include "review/GitStatus.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

bool lstatPath(const QString& path, struct stat& st)
{
    return ::lstat(native(path).constData(), &st) == 0;
}

// The folders from `dir` upwards that do not exist yet, deepest first.
QStringList missingFolders(QString dir)
{
    QStringList missing;
    struct stat st;
    while (!dir.isEmpty() && dir != QLatin1String("/") && !lstatPath(dir, st)) {
        missing << dir;
        dir = QFileInfo(dir).path();
    }
    return missing;
}

void removeFolders(const QStringList& deepestFirst)
{
    for (const QString& d : deepestFirst)
        ::rmdir(native(d).constData());
}

QStringList gitArgs(const QString& top, const QStringList& rest)
{
    return QStringList{QStringLiteral("-C"), top, QStringLiteral("--literal-pathspecs")} + rest;
}

bool inIndex(const QString& top, const QString& path)
{
    const ShellResult r = runProcess(GitStatus::gitProgram(),
                                     gitArgs(top, {QStringLiteral("ls-files"), QStringLiteral("-z"),
                                                   QStringLiteral("--"), path}));
    return r.code == 0 && r.out.split(u'\0').contains(path);
}

// Writes the index version of `path` to <prefix><path>, or to the work tree
// when `prefix` is empty.
std::optional<QString> checkoutIndex(const QString& top, const QString& path, const QString& prefix)
{
    QStringList args{QStringLiteral("checkout-index")};
    if (!prefix.isEmpty())
        args << QStringLiteral("--prefix=") + prefix;
    args << QStringLiteral("--") << path;
    const ShellResult r = runProcess(GitStatus::gitProgram(), gitArgs(top, args));
    if (r.code == 0)
        return std::nullopt;
    return r.err.isEmpty() ? QStringLiteral("git exited with status %1").arg(r.code)
                           : r.err.trimmed();
}

// A fresh folder name under the fallback root for this reject: the local
// date and time, with a counter when that folder already holds `path`.
QString fallbackFolder(const QString& path)
{
    const QString stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    const QString root = RejectCopy::fallbackRoot();
    QString folder = root + u'/' + stamp;
    struct stat st;
    for (int n = 2; lstatPath(folder + u'/' + path, st); ++n)
        folder = root + u'/' + stamp + u'-' + QString::number(n);
    return folder;
}

// Writes the index version of `path` to a fresh temporary file at the top
// of the work tree; returns its absolute path.
std::optional<QString> indexToTemp(const QString& top, const QString& path, QString& error)
{
    const ShellResult r =
        runProcess(GitStatus::gitProgram(),
                   gitArgs(top, {QStringLiteral("checkout-index"), QStringLiteral("--temp"),
                                 QStringLiteral("--"), path}));
    const qsizetype tab = r.out.indexOf(u'\t');
    if (r.code != 0 || tab <= 0) {
        error = r.err.trimmed().isEmpty() ? QStringLiteral("git exited with status %1").arg(r.code)
                                          : r.err.trimmed();
        return std::nullopt;
    }
    return top + u'/' + r.out.left(tab);
}

// A name beside `abs` that is free: "<name> (staged)", then "(staged 2)", ...
QString freeStagedName(const QString& abs)
{
    struct stat st;
    QString candidate = abs + QStringLiteral(" (staged)");
    for (int n = 2; lstatPath(candidate, st); ++n)
        candidate = abs + QStringLiteral(" (staged %1)").arg(n);
    return candidate;
}

// Keeps the staged version of `path` beside the working-tree version kept in
// `kept`: in the trash as "<name> (staged)" when that went to the trash, else
// (or when the trash refuses it) in a fallback folder. Returns why it could
// not be kept, or none.
std::optional<QString> keepStaged(const QString& top, const QString& path, KeptCopy& kept)
{
    QString error;
    const auto temp = indexToTemp(top, path, error);
    if (!temp)
        return error;
    const QString abs = top + u'/' + path;
    if (kept.place == KeptCopy::Place::Trash) {
        // The entry is named, and restores, as "<name> (staged)" beside the file.
        const QString staged = freeStagedName(abs);
        if (::rename(native(*temp).constData(), native(staged).constData()) == 0) {
            if (const auto inTrash = Trash::move(staged)) {
                kept.stagedPlace = KeptCopy::Place::Trash;
                kept.stagedLocation = *inTrash;
                return std::nullopt;
            }
            ::rename(native(staged).constData(), native(*temp).constData());
        }
    }
    const QString folder =
        kept.place == KeptCopy::Place::Folder ? kept.folder : fallbackFolder(path);
    const QString dest = folder + u'/' + path + QStringLiteral(" (staged)");
    QString why;
    const bool ok = QDir().mkpath(QFileInfo(dest).path()) &&
                    (::rename(native(*temp).constData(), native(dest).constData()) == 0 ||
                     Trash::copyEntry(*temp, dest, why));
    ::unlink(native(*temp).constData());
    if (!ok)
        return why.isEmpty() ? QStringLiteral("cannot create %1").arg(dest) : why;
    kept.stagedPlace = KeptCopy::Place::Folder;
    kept.stagedLocation = dest;
    kept.stagedFolder = folder;
    return std::nullopt;
}

KeepResult failed(const QString& path, const QString& why)
{
    return {
        std::nullopt,
        QStringLiteral("Could not keep a copy of %1, so nothing was rejected: %2").arg(path, why)};
}

KeepResult keptIn(KeptCopy::Place place, const QString& location, const QString& folder = {})
{
    KeptCopy kept;
    kept.place = place;
    kept.location = location;
    kept.folder = folder;
    return {kept, QString()};
}

} // namespace

namespace RejectCopy {

QString fallbackRoot()
{
    return Trash::fallbackRoot(QStringLiteral("rejected"));
}

KeepResult keep(const QString& top, const GitFile& file)
{
    const QString abs = top + u'/' + file.path;
    struct stat st;
    if (lstatPath(abs, st)) {
        // Git leaves what is inside a folder alone (a submodule, a nested
        // repository); sockets and pipes hold no content.
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            return keptIn(KeptCopy::Place::Nothing, QString());
        KeepResult kept;
        if (const auto inTrash = Trash::moveKeepingCopy(abs)) {
            kept = keptIn(KeptCopy::Place::Trash, *inTrash);
        } else {
            const QString folder = fallbackFolder(file.path);
            const QString dest = folder + u'/' + file.path;
            if (!QDir().mkpath(QFileInfo(dest).path()))
                return failed(file.path,
                              QStringLiteral("cannot create %1").arg(QFileInfo(dest).path()));
            QString why;
            if (!Trash::copyEntry(abs, dest, why))
                return failed(file.path, why);
            kept = keptIn(KeptCopy::Place::Folder, dest, folder);
        }
        // Staged, then changed again: the index holds a third version.
        const bool stagedDiffers =
            file.hasStagedChange() && file.x != QLatin1String("D") && file.y != QLatin1String(" ");
        if (stagedDiffers && inIndex(top, file.path)) {
            if (const auto why = keepStaged(top, file.path, *kept.kept))
                return failed(file.path + QStringLiteral(" (staged)"), *why);
        }
        return kept;
    }

    // No working-tree content: what the user has is the index version, if any.
    if (!inIndex(top, file.path))
        return keptIn(KeptCopy::Place::Nothing, QString());
    if (Trash::usable(Trash::trashFor(abs))) {
        const QStringList made = missingFolders(QFileInfo(abs).path());
        if (!checkoutIndex(top, file.path, QString())) {
            if (const auto inTrash = Trash::move(abs)) {
                removeFolders(made);
                return keptIn(KeptCopy::Place::Trash, *inTrash);
            }
            // Only our own copy of the index version is here; Git still has it.
            ::unlink(native(abs).constData());
        }
        removeFolders(made);
    }
    const QString folder = fallbackFolder(file.path);
    if (!QDir().mkpath(folder))
        return failed(file.path, QStringLiteral("cannot create %1").arg(folder));
    if (const auto err = checkoutIndex(top, file.path, folder + u'/'))
        return failed(file.path, *err);
    return keptIn(KeptCopy::Place::Folder, folder + u'/' + file.path, folder);
}

QString notice(const QString& path, const KeptCopy& kept)
{
    const auto where = [](KeptCopy::Place place, const QString& folder) {
        return place == KeptCopy::Place::Trash ? QStringLiteral("the trash") : folder;
    };
    if (kept.place == KeptCopy::Place::Nothing)
        return QString();
    const QString first = where(kept.place, kept.folder);
    if (kept.stagedPlace == KeptCopy::Place::Nothing)
        return QStringLiteral("Moved %1 to %2").arg(path, first);
    const QString second = where(kept.stagedPlace, kept.stagedFolder);
    if (second == first)
        return QStringLiteral("Moved %1 and its staged version to %2").arg(path, first);
    return QStringLiteral("Moved %1 to %2 and its staged version to %3").arg(path, first, second);
}

} // namespace RejectCopy
