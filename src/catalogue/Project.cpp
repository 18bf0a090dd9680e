#include "catalogue/Project.h"

#include <QHash>

QString lastPathComponent(const QString& path)
{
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
    return qHashMulti(seed, p.path, p.claudeDir.has_value(), p.claudeDir.value_or(QString()),
                      p.added);
}
