// cobaltrow-inspect context PROJECT_PATH: the context files the Context tab
// would list for a project folder, which one it would open, and that file's
// word count and long-file flag, and whether the project's folder is there
// (without it, only home files are offered).

#include "Inspect.h"

#include "catalogue/Project.h"
#include "context/ContextEditor.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace {

// A JSON string literal.
QString quoted(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"':
            out += QLatin1String("\\\"");
            break;
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

} // namespace

int inspectContext(const QStringList& args)
{
    if (args.size() != 1) {
        std::fputs("usage: cobaltrow-inspect context PROJECT_PATH\n", stderr);
        return 2;
    }
    QString path = args.first();
    if (QFileInfo(path).isRelative())
        path = QDir::current().absoluteFilePath(path);
    path = QDir::cleanPath(path);

    ContextEditor editor(Project{path, std::nullopt, false});
    editor.scan();

    // Keys in a fixed order, as documented.
    QString out = QStringLiteral("{\"files\":[");
    const QString home = QDir::homePath();
    bool first = true;
    for (const ContextFile& f : editor.files()) {
        if (!first)
            out += QLatin1Char(',');
        first = false;
        out += QStringLiteral("{\"path\":%1,\"scope\":%2,\"exists\":%3,\"label\":%4}")
                   .arg(quoted(f.path), quoted(f.scope),
                        f.exists ? QStringLiteral("true") : QStringLiteral("false"),
                        quoted(f.label(home)));
    }
    out += QStringLiteral("],\"selected\":%1,\"words\":%2,\"long\":%3,\"folderFound\":%4,"
                          "\"readOnly\":%5}\n")
               .arg(editor.selected() ? quoted(*editor.selected()) : QStringLiteral("null"),
                    QString::number(editor.words()),
                    editor.isLong() ? QStringLiteral("true") : QStringLiteral("false"),
                    editor.folderFound() ? QStringLiteral("true") : QStringLiteral("false"),
                    editor.isReadOnly() ? quoted(editor.readOnlyNote()) : QStringLiteral("null"));
    const QByteArray bytes = out.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    return 0;
}
