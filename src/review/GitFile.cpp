/*
 * Derives a changed file's badge, conflict state and hash from its status columns and path.
 */
#include "review/GitFile.h"

QString GitFile::badge() const
{
    if (isUntracked())
        return QStringLiteral("U");
    // Only blanks and tabs are stripped: the letters themselves never change.
    QString s = x + y;
    qsizetype b = 0;
    qsizetype e = s.size();
    auto blank = [](QChar c) {
        return c == u' ' || c == u'\t' || c.category() == QChar::Separator_Space;
    };
    while (b < e && blank(s.at(b)))
        ++b;
    while (e > b && blank(s.at(e - 1)))
        --e;
    return s.mid(b, e - b);
}

bool GitFile::isConflicted() const
{
    const QString xy = x + y;
    // One U is enough, but A or D must fill both columns: "AM" is no conflict.
    return x == QLatin1String("U") || y == QLatin1String("U") || xy == QLatin1String("AA") ||
           xy == QLatin1String("DD");
}

size_t qHash(const GitFile& f, size_t seed) noexcept
{
    // Equality also compares textName; leaving it out still gives equal files equal hashes.
    return qHashMulti(seed, f.path, f.x, f.y);
}
