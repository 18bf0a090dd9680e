#include "review/DiffParser.h"

#include <QStringView>

#include <algorithm>
#include <limits>

namespace {

// A start number from a range token such as "-12,4" or "+7": drop the sign,
// keep what comes before the first comma. Anything unreadable gives 0.
int rangeStart(QStringView token)
{
    QStringView rest = token.mid(1);
    for (QStringView piece : rest.tokenize(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const int n = piece.toInt(&ok);
        return ok ? n : 0;
    }
    return 0;
}

// The current line number, then steps it on. A header can start a side at the
// largest int; numbers stop there rather than overflow.
int takeLine(int& counter)
{
    const int n = counter;
    if (counter < std::numeric_limits<int>::max())
        ++counter;
    return n;
}

} // namespace

namespace DiffParser {

QList<DiffRow> parse(const QString& text)
{
    QList<DiffRow> rows;
    QList<DiffCell> pendingRemoved;
    QList<DiffCell> pendingAdded;
    int oldLine = 0;
    int newLine = 0;
    bool inHunk = false;

    // A rough upper bound: one row per line keeps appends from reallocating.
    rows.reserve(text.count(u'\n') + 1);

    auto flush = [&] {
        const qsizetype n = std::max(pendingRemoved.size(), pendingAdded.size());
        for (qsizetype i = 0; i < n; ++i) {
            DiffCell left = i < pendingRemoved.size() ? std::move(pendingRemoved[i]) : DiffCell{};
            DiffCell right = i < pendingAdded.size() ? std::move(pendingAdded[i]) : DiffCell{};
            rows.append(DiffRow::makeLine(int(rows.size()), std::move(left), std::move(right)));
        }
        pendingRemoved.clear();
        pendingAdded.clear();
    };

    const QStringView all(text);
    qsizetype pos = 0;
    while (pos <= all.size()) {
        qsizetype end = all.indexOf(u'\n', pos);
        if (end < 0)
            end = all.size();
        const QStringView line = all.mid(pos, end - pos);
        pos = end + 1;

        if (line.startsWith(u"@@")) {
            flush();
            // The tokens after "@@": normally "-a,b" and "+c,d".
            int starts[2] = {0, 0};
            int taken = 0;
            bool first = true;
            for (QStringView token : line.tokenize(u' ', Qt::SkipEmptyParts)) {
                if (first) {
                    first = false;
                    continue;
                }
                starts[taken++] = rangeStart(token);
                if (taken == 2)
                    break;
            }
            oldLine = taken > 0 ? starts[0] : 0;
            newLine = taken > 0 ? starts[taken - 1] : 0;
            rows.append(DiffRow::makeHunk(int(rows.size()), line.toString()));
            inHunk = true;
            continue;
        }
        if (!inHunk || line.isEmpty())
            continue;
        const QChar marker = line.front();
        if (marker == u'+') {
            pendingAdded.append(
                DiffCell{takeLine(newLine), line.mid(1).toString(), DiffKind::Added});
        } else if (marker == u'-') {
            pendingRemoved.append(
                DiffCell{takeLine(oldLine), line.mid(1).toString(), DiffKind::Removed});
        } else if (marker == u' ') {
            flush();
            QString body = line.mid(1).toString();
            rows.append(DiffRow::makeLine(int(rows.size()),
                                          DiffCell{takeLine(oldLine), body, DiffKind::Context},
                                          DiffCell{takeLine(newLine), body, DiffKind::Context}));
        }
        // Anything else inside a hunk ("\ No newline at end of file", blank or
        // stray lines) is skipped without breaking a removed/added run.
    }
    flush();
    return rows;
}

QString kindName(DiffKind kind)
{
    switch (kind) {
    case DiffKind::Context:
        return QStringLiteral("context");
    case DiffKind::Added:
        return QStringLiteral("added");
    case DiffKind::Removed:
        return QStringLiteral("removed");
    case DiffKind::Empty:
        return QStringLiteral("empty");
    }
    return QStringLiteral("empty");
}

} // namespace DiffParser
