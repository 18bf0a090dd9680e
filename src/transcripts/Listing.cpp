/*
 * Answers file-system questions with direct opendir and stat calls, turning paths to and from the
 * system's encoding through QFile. A transcript is recognised by its name alone, so a folder named
 * "x.jsonl" is listed too.
 */
#include "transcripts/Listing.h"

#include <QFile>

#include <dirent.h>
#include <sys/stat.h>

namespace Listing {

QStringList entries(const QString& folder)
{
    QStringList names;
    DIR* d = ::opendir(QFile::encodeName(folder).constData());
    if (!d)
        return names;
    while (const dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        names.append(QFile::decodeName(n));
    }
    ::closedir(d);
    return names;
}

bool isTranscriptName(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    // "a.jsonl" and ".jsonl" pass; "a.jsonl.bak" and "a.JSONL" do not.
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
    // A link whose target is gone fails stat and so reads as absent.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace Listing
