/*
 * Builds display labels; a home-scope path must start with the given home folder, whose length is
 * cut.
 */
#include "context/ContextFile.h"

#include <QDir>

QString ContextFile::label(const QString& home) const
{
    if (scope == ContextScope::home)
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

QString ContextFile::label() const
{
    return label(QDir::homePath());
}
