#include "review/RejectCopy.h"

#include "catalogue/Trash.h"
#include "review/GitActions.h"
#include "review/GitRunner.h"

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

QString gitFailure(const ShellResult& r)
{
    return r.err.trimmed().isEmpty() ? QStringLiteral("git exited with status %1").arg(r.code)
                                     : r.err.trimmed();
}

// The index entries of `path`: "<mode> <hash> <stage>" each.
QStringList indexEntries(const GitRunner& git, const QString& path)
{
    const ShellResult r = git.run({QStringLiteral("ls-files"), QStringLiteral("-s"),
                                   QStringLiteral("-z"), QStringLiteral("--"), path});
    QStringList entries;
    if (r.code != 0)
        return entries;
    for (const QString& line : r.out.split(u'\0', Qt::SkipEmptyParts)) {
        const qsizetype tab = line.indexOf(u'\t');
        if (tab > 0 && line.mid(tab + 1) == path)
            entries << line.left(tab);
    }
    return entries;
}

bool inIndex(const GitRunner& git, const QString& path)
{
    return !indexEntries(git, path).isEmpty();
}

// Writes the index version of `path` to <prefix><path>, or to the work tree
// when `prefix` is empty.
std::optional<QString> checkoutIndex(const GitRunner& git, const QString& path,
                                     const QString& prefix)
{
    QStringList args{QStringLiteral("checkout-index")};
    if (!prefix.isEmpty())
        args << QStringLiteral("--prefix=") + prefix;
    args << QStringLiteral("--") << path;
    const ShellResult r = git.run(args);
    if (r.code == 0)
        return std::nullopt;
    return gitFailure(r);
}

// Writes index versions of `path` to fresh temporary files at the top of the
// work tree: the one version (`stages` false), or each of the three stages of
// a conflict, "" where a stage does not exist. Returns their absolute paths.
std::optional<QStringList> indexToTemp(const GitRunner& git, const QString& path, bool stages,
                                       QString& error)
{
    QStringList args{QStringLiteral("checkout-index"), QStringLiteral("--temp")};
    if (stages)
        args << QStringLiteral("--stage=all");
    args << QStringLiteral("--") << path;
    const ShellResult r = git.run(args);
    const qsizetype tab = r.out.indexOf(u'\t');
    if (r.code != 0 || tab <= 0) {
        error = gitFailure(r);
        return std::nullopt;
    }
    QStringList temps;
    for (const QString& name : r.out.left(tab).split(u' '))
        temps << (name == QLatin1String(".") ? QString() : git.folder() + u'/' + name);
    return temps;
}

// A name beside `abs` that is free: "<name> (<version>)", then "(<version> 2)", ...
QString freeVersionName(const QString& abs, const QString& version)
{
    struct stat st;
    QString candidate = abs + QStringLiteral(" (%1)").arg(version);
    for (int n = 2; lstatPath(candidate, st); ++n)
        candidate = abs + QStringLiteral(" (%1 %2)").arg(version).arg(n);
    return candidate;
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

// Keeps one reject's versions together: each goes to the trash until one
// cannot, and from then on to one fallback folder.
class Keeper {
public:
    Keeper(const GitRunner& git, const QString& path)
        : m_git(git), m_path(path), m_abs(git.folder() + u'/' + path)
    {}

    KeptCopy kept;

    const QString& abs() const { return m_abs; }

    // The fallback folder of this reject (chosen on first use).
    const QString& folder()
    {
        if (m_folder.isEmpty())
            m_folder = fallbackFolder(m_path);
        return m_folder;
    }
    bool usingFolder() const { return !m_folder.isEmpty(); }

    void add(KeptEntry::Place place, const QString& location, const QString& version)
    {
        kept.entries.append(
            {place, location, place == KeptEntry::Place::Folder ? m_folder : QString(), version});
    }

    // The working-tree file: moved to the trash with a copy left in its
    // place, else copied to the fallback folder.
    std::optional<QString> keepWorkTree()
    {
        if (!usingFolder()) {
            if (const auto inTrash = Trash::moveKeepingCopy(m_abs)) {
                add(KeptEntry::Place::Trash, *inTrash, QString());
                return std::nullopt;
            }
        }
        const QString dest = folder() + u'/' + m_path;
        if (!QDir().mkpath(QFileInfo(dest).path()))
            return QStringLiteral("cannot create %1").arg(QFileInfo(dest).path());
        QString why;
        if (!Trash::copyEntry(m_abs, dest, why))
            return why;
        add(KeptEntry::Place::Folder, dest, QString());
        return std::nullopt;
    }

    // The index version when the work tree has none: written into place and
    // moved to the trash, else written under the fallback folder.
    std::optional<QString> keepIndexVersion()
    {
        if (!usingFolder() && Trash::usable(Trash::trashFor(m_abs))) {
            const QStringList made = missingFolders(QFileInfo(m_abs).path());
            if (!checkoutIndex(m_git, m_path, QString())) {
                if (const auto inTrash = Trash::move(m_abs)) {
                    removeFolders(made);
                    add(KeptEntry::Place::Trash, *inTrash, QString());
                    return std::nullopt;
                }
                // Only our own copy of the index version is here; Git still has it.
                ::unlink(native(m_abs).constData());
            }
            removeFolders(made);
        }
        if (!QDir().mkpath(folder()))
            return QStringLiteral("cannot create %1").arg(folder());
        if (const auto err = checkoutIndex(m_git, m_path, folder() + u'/'))
            return err;
        add(KeptEntry::Place::Folder, folder() + u'/' + m_path, QString());
        return std::nullopt;
    }

    // A version Git wrote to the temporary file `temp`, kept as
    // "<name> (<version>)"; the temporary file is gone afterwards.
    std::optional<QString> keepTemp(const QString& temp, const QString& version)
    {
        if (!usingFolder()) {
            // The entry is named, and restores, as "<name> (<version>)" beside the file.
            const QString named = freeVersionName(m_abs, version);
            if (::rename(native(temp).constData(), native(named).constData()) == 0) {
                if (const auto inTrash = Trash::move(named)) {
                    add(KeptEntry::Place::Trash, *inTrash, version);
                    return std::nullopt;
                }
                ::rename(native(named).constData(), native(temp).constData());
            }
        }
        const QString dest = folder() + u'/' + m_path + QStringLiteral(" (%1)").arg(version);
        QString why;
        const bool ok = QDir().mkpath(QFileInfo(dest).path()) &&
                        (::rename(native(temp).constData(), native(dest).constData()) == 0 ||
                         Trash::copyEntry(temp, dest, why));
        ::unlink(native(temp).constData());
        if (!ok)
            return why.isEmpty() ? QStringLiteral("cannot create %1").arg(dest) : why;
        add(KeptEntry::Place::Folder, dest, version);
        return std::nullopt;
    }

private:
    const GitRunner& m_git;
    QString m_path;
    QString m_abs;
    QString m_folder;
};

KeepResult failed(const QString& what, const QString& path, const KeptCopy& kept,
                  const QString& why)
{
    QString text =
        QStringLiteral("Could not keep a copy of %1, so nothing was rejected: %2").arg(what, why);
    if (!kept.entries.isEmpty())
        text += u'\n' + RejectCopy::notice(path, kept) + QStringLiteral(" first.");
    return {std::nullopt, text};
}

QString joinWords(const QStringList& words)
{
    if (words.size() <= 1)
        return words.join(QString());
    return words.mid(0, words.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
           words.last();
}

// "f.txt", "f.txt and its staged version", "its base and ours versions",
// "the base version of f.txt".
QString describe(const QString& path, const QList<KeptEntry>& entries, bool pathNamed)
{
    bool file = false;
    QStringList versions;
    for (const KeptEntry& e : entries) {
        if (e.version.isEmpty())
            file = true;
        else
            versions << e.version;
    }
    const QString v = joinWords(versions) + (versions.size() == 1 ? QStringLiteral(" version")
                                                                  : QStringLiteral(" versions"));
    if (file)
        return versions.isEmpty() ? path : path + QStringLiteral(" and its ") + v;
    return pathNamed ? QStringLiteral("its ") + v : QStringLiteral("the %1 of %2").arg(v, path);
}

} // namespace

namespace RejectCopy {

QString fallbackRoot()
{
    return Trash::fallbackRoot(QStringLiteral("rejected"));
}

std::optional<QString> refusal(const GitRunner& git, const GitFile& file)
{
    if (!file.textName)
        return QStringLiteral(
                   "Cannot reject %1: its name is not valid UTF-8, so Git cannot be given it "
                   "from here.")
            .arg(file.path);
    QString path = file.path;
    while (path.endsWith(u'/'))
        path.chop(1);
    if (path.isEmpty())
        return std::nullopt; // names nothing; Git says so
    const QString abs = git.folder() + u'/' + path;
    struct stat st;
    const bool isFolder = lstatPath(abs, st) && S_ISDIR(st.st_mode);
    bool submodule = false;
    if (!file.isUntracked()) {
        for (const QString& entry : indexEntries(git, path))
            submodule = submodule || entry.startsWith(QLatin1String("160000 "));
    }
    if (submodule || (isFolder && !file.isUntracked()))
        return QStringLiteral("Cannot reject %1: it is a submodule, a repository of its own; "
                              "discard its changes inside it.")
            .arg(path);
    if (isFolder)
        return QStringLiteral("Cannot reject %1: it is a repository of its own inside this one, "
                              "which Git does not delete.")
            .arg(path);
    return std::nullopt;
}

KeepResult keep(const GitRunner& git, const GitFile& file)
{
    Keeper keeper(git, file.path);
    struct stat st;
    const bool inWorkTree = lstatPath(keeper.abs(), st);
    if (inWorkTree && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
        if (const auto why = keeper.keepWorkTree())
            return failed(file.path, file.path, keeper.kept, *why);
    } else if (!inWorkTree && !file.isConflicted() && inIndex(git, file.path)) {
        // No working-tree content: what the user has is the index version.
        if (const auto why = keeper.keepIndexVersion())
            return failed(file.path, file.path, keeper.kept, *why);
        return {keeper.kept, QString()};
    }
    // Sockets and pipes hold no content.

    if (file.isConflicted()) {
        QString error;
        const auto temps = indexToTemp(git, file.path, true, error);
        if (!temps)
            return failed(file.path + QStringLiteral(" (base, ours, theirs)"), file.path,
                          keeper.kept, error);
        static const QStringList names{QStringLiteral("base"), QStringLiteral("ours"),
                                       QStringLiteral("theirs")};
        for (qsizetype i = 0; i < temps->size() && i < names.size(); ++i) {
            if ((*temps)[i].isEmpty())
                continue;
            if (const auto why = keeper.keepTemp((*temps)[i], names[i])) {
                for (qsizetype j = i + 1; j < temps->size(); ++j) {
                    if (!(*temps)[j].isEmpty())
                        ::unlink(native((*temps)[j]).constData());
                }
                return failed(QStringLiteral("%1 (%2)").arg(file.path, names[i]), file.path,
                              keeper.kept, *why);
            }
        }
        return {keeper.kept, QString()};
    }

    // Staged, then changed again: the index holds a third version.
    const bool stagedDiffers = inWorkTree && file.hasStagedChange() &&
                               file.x != QLatin1String("D") && file.y != QLatin1String(" ");
    if (stagedDiffers && inIndex(git, file.path)) {
        QString error;
        const auto temps = indexToTemp(git, file.path, false, error);
        const auto why = temps ? keeper.keepTemp(temps->value(0), QStringLiteral("staged"))
                               : std::optional<QString>(error);
        if (why)
            return failed(file.path + QStringLiteral(" (staged)"), file.path, keeper.kept, *why);
    }
    return {keeper.kept, QString()};
}

QString notice(const QString& path, const KeptCopy& kept)
{
    // The places in the order they were first used, each with its versions.
    QList<QPair<QString, QList<KeptEntry>>> places;
    for (const KeptEntry& e : kept.entries) {
        const QString where =
            e.place == KeptEntry::Place::Trash ? QStringLiteral("the trash") : e.folder;
        auto it = std::find_if(places.begin(), places.end(),
                               [&](const auto& p) { return p.first == where; });
        if (it == places.end())
            places.append({where, {e}});
        else
            it->second.append(e);
    }
    if (places.isEmpty())
        return QString();
    QString text = QStringLiteral("Moved %1 to %2")
                       .arg(describe(path, places[0].second, false), places[0].first);
    for (qsizetype i = 1; i < places.size(); ++i)
        text += QStringLiteral(" and %1 to %2")
                    .arg(describe(path, places[i].second, true), places[i].first);
    return text;
}

Outcome reject(const QString& top, const GitFile& file, bool hasHead)
{
    const GitRunner git(top);
    if (const auto why = refusal(git, file))
        return {why, QString()};
    const KeepResult kept = keep(git, file);
    if (!kept.kept)
        return {kept.error, QString()};

    QStringList args;
    if (file.isConflicted()) {
        // Resolved to HEAD's version, or to no file where HEAD has none.
        const bool inHead = hasHead && git.run({QStringLiteral("cat-file"), QStringLiteral("-e"),
                                                QStringLiteral("HEAD:") + file.path})
                                               .code == 0;
        args = inHead ? QStringList{QStringLiteral("checkout"), QStringLiteral("HEAD"),
                                    QStringLiteral("--"), file.path}
                      : QStringList{QStringLiteral("rm"), QStringLiteral("-q"),
                                    QStringLiteral("-f"), QStringLiteral("--"), file.path};
    } else {
        args = GitActions::rejectArgs(file, hasHead);
    }
    const QString line = notice(file.path, *kept.kept);
    if (auto error = GitActions::runAction(git, args)) {
        // Git's words as it printed them, then where the copies are.
        if (!line.isEmpty()) {
            if (!error->endsWith(u'\n'))
                *error += u'\n';
            *error += line + QStringLiteral(" first.");
        }
        return {error, QString()};
    }
    return {std::nullopt, line};
}

} // namespace RejectCopy
