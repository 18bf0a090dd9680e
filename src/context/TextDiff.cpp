/*
 * Turns two texts into a unified diff. Both are split into line views, the common start and end
 * are set aside, and a shortest edit script is sought for the middle; when that takes too many
 * edits, the middle becomes one removal followed by one addition. The result is a flat list of
 * operations covering all lines of both texts, which is then cut into hunks. The views point into
 * the caller's strings, so these must stay unchanged until the diff is built.
 */
#include "context/TextDiff.h"

#include <QList>
#include <QStringView>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

// An empty text has no lines, and a final line feed adds no empty line after it: "a\nb\n" and
// "a\nb" both give a, b, so a difference only there does not show in the diff.
QList<QStringView> linesOf(const QString& text)
{
    QList<QStringView> out;
    const QStringView all(text);
    qsizetype pos = 0;
    while (pos < all.size()) {
        qsizetype end = all.indexOf(u'\n', pos);
        const bool last = end < 0;
        if (last)
            end = all.size();
        QStringView line = all.mid(pos, end - pos);
        if (line.endsWith(u'\r'))
            line.chop(1);
        out.append(line);
        pos = end + 1;
    }
    return out;
}

enum class Op : char { Same, Remove, Add };

// Myers' shortest edit script between a[lo..] and b[lo..] (both already
// without their common start and end); none when it needs more than `limit`
// edits.
std::optional<std::vector<Op>> shortestScript(const QList<QStringView>& a,
                                              const QList<QStringView>& b, qsizetype aBegin,
                                              qsizetype aEnd, qsizetype bBegin, qsizetype bEnd,
                                              int limit)
{
    const qsizetype n = aEnd - aBegin;
    const qsizetype m = bEnd - bBegin;
    const qsizetype max = std::min<qsizetype>(n + m, limit);
    const qsizetype offset = max + 1;
    // Indexed by diagonal k = x - y, shifted by `offset`: the furthest x reached on that diagonal.
    // The size leaves room for k = -max - 1 and max + 1, which the neighbour lookups touch. The
    // zeros let round 0 start at x = 0.
    std::vector<qsizetype> v(size_t(2 * max + 3), 0);
    std::vector<std::vector<qsizetype>> trace;
    for (qsizetype d = 0; d <= max; ++d) {
        // What round d starts from, for k in [-d, d]: the way back needs no more.
        trace.emplace_back(v.begin() + (offset - d), v.begin() + (offset + d + 1));
        for (qsizetype k = -d; k <= d; k += 2) {
            qsizetype x;
            // Takes the neighbouring diagonal that got further: from k + 1 a line of b is added
            // and x stays, from k - 1 a line of a is removed and x grows by one. A tie goes to the
            // removal. For X, Y against Y, Z, round 1 removes X and slides over Y to (2, 1); round
            // 2 adds Z and reaches (2, 2).
            if (k == -d || (k != d && v[size_t(offset + k - 1)] < v[size_t(offset + k + 1)]))
                x = v[size_t(offset + k + 1)];
            else
                x = v[size_t(offset + k - 1)] + 1;
            qsizetype y = x - k;
            while (x < n && y < m && a[aBegin + x] == b[bBegin + y]) {
                ++x;
                ++y;
            }
            v[size_t(offset + k)] = x;
            if (x >= n && y >= m) {
                // Walk back through the saved rounds.
                std::vector<Op> ops;
                qsizetype cx = n;
                qsizetype cy = m;
                for (qsizetype e = d; e > 0; --e) {
                    // The state before round e, so it holds the ends of round e - 1. Its first
                    // element belongs to diagonal -e, hence the shift in `at`. The test for `down`
                    // must stay the same as the forward one, ties included, or the way back leaves
                    // the path that was found.
                    const std::vector<qsizetype>& pv = trace[size_t(e)];
                    const qsizetype ck = cx - cy;
                    auto at = [&](qsizetype k) { return pv[size_t(k + e)]; };
                    const bool down = ck == -e || (ck != e && at(ck - 1) < at(ck + 1));
                    const qsizetype pk = down ? ck + 1 : ck - 1;
                    const qsizetype px = at(pk);
                    const qsizetype py = px - pk;
                    // Undoes the matching lines that followed this round's edit, then the edit
                    // itself. The operations come out last first and are reversed at the end.
                    while (cx > px && cy > py) {
                        ops.push_back(Op::Same);
                        --cx;
                        --cy;
                    }
                    ops.push_back(down ? Op::Add : Op::Remove);
                    cx = px;
                    cy = py;
                }
                while (cx > 0 && cy > 0) {
                    ops.push_back(Op::Same);
                    --cx;
                    --cy;
                }
                std::reverse(ops.begin(), ops.end());
                return ops;
            }
        }
    }
    return std::nullopt;
}

} // namespace

namespace TextDiff {

QString unified(const QString& before, const QString& after, int context, int maxEdits)
{
    const QList<QStringView> a = linesOf(before);
    const QList<QStringView> b = linesOf(after);
    qsizetype head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head])
        ++head;
    qsizetype tail = 0;
    // The tail may not reach into the head. For X against X, X the head takes one line, which
    // leaves no room for a tail in the first text, so the second X is an addition.
    while (tail < a.size() - head && tail < b.size() - head &&
           a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
        ++tail;
    if (head == a.size() && head == b.size())
        return {};

    std::vector<Op> ops(size_t(head), Op::Same);
    const qsizetype aEnd = a.size() - tail;
    const qsizetype bEnd = b.size() - tail;
    if (auto middle = shortestScript(a, b, head, aEnd, head, bEnd, maxEdits)) {
        ops.insert(ops.end(), middle->begin(), middle->end());
    } else {
        ops.insert(ops.end(), size_t(aEnd - head), Op::Remove);
        ops.insert(ops.end(), size_t(bEnd - head), Op::Add);
    }
    ops.insert(ops.end(), size_t(tail), Op::Same);

    // Group the changes into hunks with `context` lines around them; hunks
    // whose context would touch are one.
    QString out;
    const qsizetype count = qsizetype(ops.size());
    qsizetype i = 0;
    qsizetype ai = 0; // line of a at ops[i]
    qsizetype bi = 0;
    while (i < count) {
        if (ops[size_t(i)] == Op::Same) {
            ++i;
            ++ai;
            ++bi;
            continue;
        }
        // A change at i: the hunk starts `context` lines before it.
        const qsizetype back = std::min<qsizetype>(context, std::min(ai, bi));
        qsizetype start = i - back;
        qsizetype aStart = ai - back;
        qsizetype bStart = bi - back;
        // Find the hunk's end: the last change followed by more than
        // 2 * context unchanged lines (or the end).
        qsizetype end = i;
        qsizetype same = 0;
        // With a context of 3, six unchanged lines between two changes keep them in one hunk and
        // seven split them. A split therefore leaves at least one line out, and hunks never
        // overlap.
        for (qsizetype j = i; j < count; ++j) {
            if (ops[size_t(j)] == Op::Same) {
                if (++same > 2 * context)
                    break;
            } else {
                same = 0;
                end = j;
            }
        }
        const qsizetype stop = std::min(count, end + 1 + context);
        QString body;
        qsizetype aCount = 0;
        qsizetype bCount = 0;
        qsizetype x = aStart;
        qsizetype y = bStart;
        for (qsizetype j = start; j < stop; ++j) {
            switch (ops[size_t(j)]) {
            case Op::Same:
                body += u' ' + a[x].toString() + u'\n';
                ++x;
                ++y;
                ++aCount;
                ++bCount;
                break;
            case Op::Remove:
                body += u'-' + a[x].toString() + u'\n';
                ++x;
                ++aCount;
                break;
            case Op::Add:
                body += u'+' + b[y].toString() + u'\n';
                ++y;
                ++bCount;
                break;
            }
        }
        // Line numbers count from 1. Two lines added to an empty text give "-0,0 +1,2".
        auto range = [](qsizetype from, qsizetype n) {
            // An empty side names the line before it, as diff does.
            return QStringLiteral("%1,%2").arg(n == 0 ? from : from + 1).arg(n);
        };
        out += QStringLiteral("@@ -%1 +%2 @@\n").arg(range(aStart, aCount), range(bStart, bCount));
        out += body;
        i = stop;
        ai = x;
        bi = y;
    }
    return out;
}

} // namespace TextDiff
