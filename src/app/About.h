#pragma once

#include <QList>
#include <QString>
#include <QUrl>

// What the About window says: Cobaltrow's version and licence, and the
// library it is built on with each one's version, licence and where its full
// licence text is.
namespace About {

struct Notice {
    QString name;    // "Qt"
    QString version; // "6.4.2"
    QString licence; // "GNU LGPL 3.0"
    // The licence text as installed (Debian keeps each package's in
    // /usr/share/doc/<package>/copyright), else the project's page for it.
    QUrl text;
};

// Cobaltrow's own licence: installed beside the program
// (<prefix>/share/doc/cobaltrow/copyright) when it is there, else the copy
// inside the program, shown in the window itself (an empty url then).
Notice cobaltrow();

// The libraries, in the order shown. `docRoot` is where the packages keep
// their documentation.
QList<Notice> libraries(const QString& docRoot = QStringLiteral("/usr/share/doc"));

// The MIT licence text, as built into the program.
QString licenceText();

} // namespace About
