// cobaltrow-inspect review FOLDER: one status load of FOLDER and the diff of
// every listed file, printed as one JSON document with its keys in a fixed
// order:
//   {"isRepo":..,"hasHead":..,"files":[{"path":..,"x":..,"y":..,"badge":..,
//     "diff":{"note":..|null,"rows":[{"id":0,"hunk":".."} |
//                                    {"id":1,"left":[num|null,text,kind],"right":[..]}]}}],
//    "refusal":"Git's reason for refusing the repository"|null}
// Git runs through the Git runner, so the repository's own programs never do.

#include "Inspect.h"

#include "review/GitActions.h"
#include "review/GitRunner.h"
#include "review/GitStatus.h"

#include <QFileInfo>

#include <cstdio>
#include <string>

namespace {

// Runs one status load, then asks for the diff of each listed file in turn, and writes both as
// JSON text into a single std::string. Appending by hand keeps the keys in the order they are
// written, where QJsonObject would sort them. appendString quotes and escapes text, appendCell
// builds one side of a diff row with it, and inspectReview supplies the brackets, commas and nulls
// around them. The document goes to standard output in one write, after the last file is done.
void appendString(std::string& out, const QString& s)
{
    // Escape in UTF-16, then encode once: surrogate pairs stay whole.
    QString e;
    e.reserve(s.size() + 2);
    e += u'"';
    for (const QChar c : s) {
        switch (c.unicode()) {
        case u'"':
            e += QLatin1String("\\\"");
            break;
        case u'\\':
            e += QLatin1String("\\\\");
            break;
        case u'\n':
            e += QLatin1String("\\n");
            break;
        case u'\r':
            e += QLatin1String("\\r");
            break;
        case u'\t':
            e += QLatin1String("\\t");
            break;
        default:
            if (c.unicode() < 0x20)
                e += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0'));
            else
                e += c;
        }
    }
    e += u'"';
    out += e.toUtf8().toStdString();
}

void appendCell(std::string& out, const DiffCell& cell)
{
    out += '[';
    // A cell without a line number gives null, which keeps it distinct from a number 0.
    out += cell.num ? std::to_string(*cell.num) : std::string("null");
    out += ',';
    appendString(out, cell.text);
    out += ',';
    appendString(out, DiffParser::kindName(cell.kind));
    out += ']';
}

} // namespace

int inspectReview(const QStringList& args)
{
    if (args.size() != 1) {
        std::fputs("usage: cobaltrow-inspect review FOLDER\n", stderr);
        return 2;
    }
    const QString folder = QFileInfo(args.first()).absoluteFilePath();
    const StatusResult status = GitStatus::load(folder);

    std::string out;
    out += "{\"isRepo\":";
    out += status.isRepo ? "true" : "false";
    out += ",\"hasHead\":";
    out += status.hasHead ? "true" : "false";
    out += ",\"files\":[";
    // If the load reports no top folder, the runner still gets the folder from the command line.
    const GitRunner git(status.top.isEmpty() ? folder : status.top);
    bool firstFile = true;
    for (const GitFile& f : status.files) {
        if (!firstFile)
            out += ',';
        firstFile = false;
        out += "{\"path\":";
        appendString(out, f.path);
        out += ",\"x\":";
        appendString(out, f.x);
        out += ",\"y\":";
        appendString(out, f.y);
        out += ",\"badge\":";
        appendString(out, f.badge());
        // Each file is compared with the same hasHead, taken from the load that listed it.
        const DiffResult diff = GitActions::loadDiff(git, f, status.hasHead);
        out += ",\"diff\":{\"note\":";
        if (diff.note)
            appendString(out, *diff.note);
        else
            out += "null";
        out += ",\"rows\":[";
        bool firstRow = true;
        for (const DiffRow& r : diff.rows) {
            if (!firstRow)
                out += ',';
            firstRow = false;
            out += "{\"id\":" + std::to_string(r.id);
            // A row carries either a hunk or both cells, not a mix; its id is written before the
            // choice, so both forms begin alike.
            if (r.isHunk()) {
                out += ",\"hunk\":";
                appendString(out, r.hunk);
            } else {
                out += ",\"left\":";
                appendCell(out, r.left);
                out += ",\"right\":";
                appendCell(out, r.right);
            }
            out += '}';
        }
        out += "]}}";
    }
    out += "],\"refusal\":";
    if (status.refusal.isEmpty())
        out += "null";
    else
        appendString(out, status.refusal);
    out += "}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    // The status is 0 even when isRepo is false or refusal is set; a caller has to read those from
    // the document.
    return 0;
}
