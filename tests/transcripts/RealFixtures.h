#pragma once

// The files the agents' own builds wrote (tests/transcripts/fixtures, see
// the README there), for tests that check the readers against them.

#include "support/Files.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QString>

namespace cobaltrow::test {

// The path of a fixture file or folder in the source tree (read only).
inline QString fixture(const QString& relative)
{
    return qEnvironmentVariable("COBALTROW_SOURCE_DIR") +
           QStringLiteral("/tests/transcripts/fixtures/") + relative;
}

// Copies a fixture folder into `to` (made as needed), for tests that need
// the files where a reader looks or a folder they may change.
inline void copyFixture(const QString& relative, const QString& to)
{
    const QString from = fixture(relative);
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        writeFile(to + u'/' + QDir(from).relativeFilePath(path), readFile(path));
    }
}

} // namespace cobaltrow::test
