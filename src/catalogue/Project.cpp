/*
 * Builds the sorted list of projects from the transcript folders under a root and the paths the
 * user added. Each folder is first asked for the working folder its transcripts recorded; only
 * when none gives an absolute one is the path decoded from the folder's name. Encoding turns
 * different characters into the same "-", so that decoding can be wrong and stays the last resort.
 * Added paths are merged in after the folders, and sorting comes last.
 */
#include "catalogue/Project.h"

#include "transcripts/ClaudeTranscript.h"
#include "transcripts/Listing.h"

#include <QDir>
#include <QHash>

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <vector>

QString lastPathComponent(const QString& path)
{
    // Chopping the slash below would leave this path with an empty name.
    if (path == QLatin1String("/"))
        return path;
    QStringView v(path);
    if (v.endsWith(u'/'))
        v.chop(1);
    const qsizetype slash = v.lastIndexOf(u'/');
    return (slash < 0 ? v : v.mid(slash + 1)).toString();
}

QString Project::displayName() const
{
    return lastPathComponent(path);
}

size_t qHash(const Project& p, size_t seed) noexcept
{
    // Whether claudeDir is set is hashed apart from its text, so an absent folder and an empty
    // one, which compare unequal, also feed different input to the hash.
    return qHashMulti(seed, p.path, p.claudeDir.has_value(), p.claudeDir.value_or(QString()),
                      p.added);
}

const QString& claudeProjectsRoot()
{
    static const QString root = QDir::homePath() + QStringLiteral("/.claude/projects");
    return root;
}

namespace {

const UChar* utf16(const QString& s)
{
    return reinterpret_cast<const UChar*>(s.utf16());
}

bool keepsCharacter(UChar32 c)
{
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Full lower-case mapping (root locale), then NFC. Falls back to the text
// itself should ICU fail.
QString sortKey(const QString& name)
{
    UErrorCode status = U_ZERO_ERROR;
    const int32_t len = int32_t(name.size());
    // A first call without a buffer only measures, so an overflow status is the expected answer
    // here. Lower-casing can lengthen text: the single unit U+0130 becomes two.
    int32_t need = u_strToLower(nullptr, 0, utf16(name), len, "", &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return name;
    std::vector<UChar> lower(size_t(need) + 1);
    // ICU calls return at once when handed a failed status, so the overflow left by the measuring
    // call has to be cleared.
    status = U_ZERO_ERROR;
    need = u_strToLower(lower.data(), need + 1, utf16(name), len, "", &status);
    if (U_FAILURE(status))
        return name;

    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status))
        return name;
    int32_t nfcNeed = unorm2_normalize(nfc, lower.data(), need, nullptr, 0, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return name;
    std::vector<UChar> out(size_t(nfcNeed) + 1);
    status = U_ZERO_ERROR;
    nfcNeed = unorm2_normalize(nfc, lower.data(), need, out.data(), nfcNeed + 1, &status);
    if (U_FAILURE(status))
        return name;
    return QString(reinterpret_cast<const QChar*>(out.data()), nfcNeed);
}

// The path a transcript folder's name stands for: its first character
// dropped, every "-" made "/", one "/" in front.
QString pathFromFolderName(const QString& name)
{
    // A leading surrogate pair is one character in two units; dropping only one would leave half a
    // pair. "-home-me-my-app" gives "/home/me/my/app", even where the folder was really
    // "/home/me/my-app".
    qsizetype skip = name.isEmpty() ? 0 : 1;
    if (name.size() >= 2 && name.at(0).isHighSurrogate() && name.at(1).isLowSurrogate())
        skip = 2;
    QString p = name.mid(skip);
    p.replace(u'-', u'/');
    return u'/' + p;
}

} // namespace

QString encodeClaudeDir(const QString& path)
{
    if (path.isEmpty())
        return path;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t len = int32_t(path.size());
    UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", utf16(path), len, &status);
    QString out;
    out.reserve(path.size());
    // Here a combining mark is judged apart from its base letter, so the result can differ from
    // the one below.
    if (U_FAILURE(status)) {
        // Without a break iterator, walk code points.
        for (int32_t i = 0; i < len;) {
            const int32_t start = i;
            UChar32 c;
            U16_NEXT(utf16(path), i, len, c);
            if (keepsCharacter(c))
                out.append(QStringView(path).mid(start, i - start));
            else
                out.append(u'-');
        }
        return out;
    }
    int32_t start = ubrk_first(it);
    for (int32_t end = ubrk_next(it); end != UBRK_DONE; start = end, end = ubrk_next(it)) {
        UChar32 c;
        // The first code point decides for the whole cluster: a letter with a combining accent is
        // kept with it, and an emoji of several code points gives one "-". "/a_b" becomes "-a-b".
        U16_GET(utf16(path), 0, start, len, c);
        if (keepsCharacter(c))
            out.append(QStringView(path).mid(start, end - start));
        else
            out.append(u'-');
    }
    ubrk_close(it);
    return out;
}

void sortProjects(QList<Project>& projects)
{
    std::vector<std::pair<QString, Project>> keyed;
    keyed.reserve(size_t(projects.size()));
    // Each key is computed once, not at every comparison. The move takes effect only when the pair
    // is built, after displayName() has read the project.
    for (Project& p : projects)
        keyed.emplace_back(sortKey(p.displayName()), std::move(p));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        // The last argument asks for code point order; by code units, surrogate pairs would sort
        // before U+E000 to U+FFFF.
        return u_strCompare(utf16(a.first), int32_t(a.first.size()), utf16(b.first),
                            int32_t(b.first.size()), true) < 0;
    });
    projects.clear();
    for (auto& [key, p] : keyed)
        projects.append(std::move(p));
}

QList<Project> discoverProjects(const QStringList& added)
{
    return discoverProjects(added, claudeProjectsRoot());
}

QList<Project> discoverProjects(const QStringList& added, const QString& root)
{
    // Kept in order of first insertion; a later folder naming the same path
    // replaces the earlier one in place.
    QList<Project> projects;
    // Maps a path to its position in `projects`. The positions hold because nothing is removed or
    // reordered before the final sort.
    QHash<QString, qsizetype> index;
    auto put = [&](Project p) {
        const auto it = index.constFind(p.path);
        if (it != index.constEnd()) {
            projects[*it] = std::move(p);
        } else {
            index.insert(p.path, projects.size());
            projects.append(std::move(p));
        }
    };

    for (const QString& name : Listing::entries(root)) {
        const QString folder = root + u'/' + name;
        if (!Listing::isFolder(folder))
            continue;
        std::optional<QString> path;
        for (const QString& t : Listing::transcripts(folder)) {
            path = ClaudeTranscript::cwd(folder + u'/' + t);
            if (path && isProjectPath(*path))
                break;
            path.reset(); // an empty or relative folder names nothing
        }
        if (!path)
            path = pathFromFolderName(name);
        put(Project{*path, folder, false});
    }

    for (const QString& p : added) {
        if (!isProjectPath(p))
            continue;
        // Already found through its transcripts, or listed twice in `added`: the entry keeps its
        // claudeDir and is only marked.
        if (const auto it = index.constFind(p); it != index.constEnd()) {
            projects[*it].added = true;
            continue;
        }
        const QString candidate = root + u'/' + encodeClaudeDir(p);
        std::optional<QString> claudeDir;
        if (Listing::exists(candidate))
            claudeDir = candidate;
        put(Project{p, claudeDir, true});
    }

    sortProjects(projects);
    return projects;
}
