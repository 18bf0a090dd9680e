/*
 * Lists folders and tests paths through POSIX calls, turning names from QString to the system's
 * bytes and back with QFile::encodeName() and decodeName(). The transcript filter works on the
 * sorted general listing and so keeps its order.
 */
#include "transcripts/Listing.h"

#include <QFile>

#include <algorithm>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace Listing {

QStringList entries(const QString& folder)
{
    std::vector<QByteArray> raw;
    DIR* d = ::opendir(QFile::encodeName(folder).constData());
    if (!d)
        return {};
    while (const dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        // The name is copied here, since the next readdir() may overwrite the entry that n points
        // into.
        raw.emplace_back(n);
    }
    ::closedir(d);
    // The system's order depends on the file system and its history; what
    // is found first decides ties, so the same folder must list the same.
    std::sort(raw.begin(), raw.end());
    QStringList names;
    names.reserve(qsizetype(raw.size()));
    for (const QByteArray& n : raw)
        names.append(QFile::decodeName(n));
    return names;
}

bool isTranscriptName(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    // Only the last extension counts, and case matters: "a.jsonl" passes, "a.jsonl.bak" and
    // "a.JSONL" do not.
    return dot >= 0 && QStringView(name).mid(dot + 1) == QLatin1String("jsonl");
}

QStringList transcripts(const QString& folder)
{
    QStringList names = entries(folder);
    names.removeIf([](const QString& n) { return !isTranscriptName(n); });
    return names;
}

bool isFolder(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace Listing
