// cobaltrow-inspect limits [--now EPOCH_SECONDS]
// One Store reload, then the plan limits as the Limits view shows them at
// `now` (default: the current time), printed as one JSON document: Codex's
// windows from its rollouts, Claude's official windows from the status-line
// bridge's file, and Claude's 5-hour blocks from the transcripts.
//
// cobaltrow-inspect statusline on|off|status
// Switches Claude Code's status line to the bridge and back, as the Limits
// view's dialog does; on and off print what they changed, or why they
// refused (exit 1, nothing changed); status prints {"on","settings","saved"}.

#include "Inspect.h"

#include "catalogue/Store.h"
#include "limits/LimitsModel.h"
#include "limits/StatusLineSwitch.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

// Keeps the key in the output when there is no value: it is written as null rather than left out,
// so a reader finds the same keys in each notice.
QJsonValue orNull(const std::optional<qint64>& v)
{
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

// Serves both the notices inside a block and the stray ones beside the blocks, so the two lists
// share one layout. An empty list gives [].
QJsonArray noticesJson(const QList<BlockNotice>& notices)
{
    QJsonArray out;
    for (const BlockNotice& n : notices)
        out.append(QJsonObject{
            {QStringLiteral("at"), n.at},
            {QStringLiteral("resetsAt"), orNull(n.resetsAt)},
            {QStringLiteral("text"), n.text},
            {QStringLiteral("tokensBefore"), n.tokensBefore},
        });
    return out;
}

void print(const QJsonDocument& doc)
{
    // The indented form already ends in a newline, so none is added here.
    const QByteArray out = doc.toJson(QJsonDocument::Indented);
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
}

} // namespace

QJsonObject limitsJson(const LimitsModel& model)
{
    // Read once and used for each window and for the printed "now". With a running clock, a second
    // reading could fall past a reset and disagree with the first.
    const Instant now = model.now();
    QJsonArray codexWindows;
    for (const LimitWindow& w : model.codexWindows())
        codexWindows.append(QJsonObject{
            {QStringLiteral("limitId"), w.limitId},
            {QStringLiteral("kind"), w.kind},
            {QStringLiteral("minutes"), w.minutes},
            {QStringLiteral("usedPercent"), w.usedAt(now)},
            {QStringLiteral("resetsAt"), w.resetsAt},
            {QStringLiteral("readAt"), w.readAt},
            {QStringLiteral("reset"), w.hasReset(now)},
            {QStringLiteral("file"), w.file},
        });
    const std::optional<QString>& plan = model.codexPlan();

    // Stays null when the model has no official reading, which tells that case apart from a
    // reading with an empty window list.
    QJsonValue official = QJsonValue::Null;
    if (const auto& o = model.official()) {
        QJsonArray windows;
        for (const LimitWindow& w : o->windows)
            windows.append(QJsonObject{
                {QStringLiteral("key"), w.limitId},
                {QStringLiteral("kind"), w.kind},
                {QStringLiteral("usedPercent"), w.usedAt(now)},
                {QStringLiteral("resetsAt"), w.resetsAt},
                {QStringLiteral("reset"), w.hasReset(now)},
            });
        official = QJsonObject{{QStringLiteral("readAt"), o->readAt},
                               {QStringLiteral("windows"), windows}};
    }

    const ClaudeUsage& c = model.claude();
    QJsonArray blocks;
    for (const UsageBlock& b : c.blocks)
        blocks.append(QJsonObject{
            {QStringLiteral("start"), b.start},
            {QStringLiteral("end"), b.end},
            {QStringLiteral("first"), b.first},
            {QStringLiteral("last"), b.last},
            {QStringLiteral("records"), b.records},
            {QStringLiteral("tokens"), b.tokens},
            {QStringLiteral("cost"), b.cost},
            {QStringLiteral("notices"), noticesJson(b.notices)},
        });
    // The active entry holds an index into c.blocks, not a block of its own, so both must come
    // from the same ClaudeUsage. With index 2, the start printed is that of the third entry in
    // "blocks", which lets a reader match the two.
    QJsonValue active = QJsonValue::Null;
    if (c.active)
        active = QJsonObject{
            {QStringLiteral("start"), c.blocks[c.active->index].start},
            {QStringLiteral("tokensPerMinute"), c.active->tokensPerMinute},
            {QStringLiteral("costPerHour"), c.active->costPerHour},
            {QStringLiteral("projectedTokens"), c.active->projectedTokens},
            {QStringLiteral("projectedCost"), c.active->projectedCost},
        };

    // QJsonObject sorts its keys, so the order here doesn't show in the output: "claude" comes
    // first, then "codex", then "now".
    return QJsonObject{
        {QStringLiteral("now"), now},
        {QStringLiteral("codex"),
         QJsonObject{
             {QStringLiteral("plan"), plan ? QJsonValue(*plan) : QJsonValue(QJsonValue::Null)},
             {QStringLiteral("windows"), codexWindows}}},
        {QStringLiteral("claude"),
         QJsonObject{
             {QStringLiteral("official"), official},
             {QStringLiteral("blocks"), blocks},
             {QStringLiteral("active"), active},
             {QStringLiteral("week"), QJsonObject{{QStringLiteral("tokens"), c.weekTokens},
                                                  {QStringLiteral("cost"), c.weekCost}}},
             {QStringLiteral("strayNotices"), noticesJson(c.strayNotices)},
         }},
    };
}

int inspectLimits(const QStringList& args)
{
    std::optional<Instant> now;
    for (qsizetype i = 0; i < args.size(); ++i) {
        // Starts false for each argument, so the one test below catches an unknown word, a --now
        // with nothing after it and a value that is no number. If --now is repeated, the last one
        // counts.
        bool ok = false;
        if (args[i] == QLatin1String("--now") && i + 1 < args.size())
            now = args[++i].toDouble(&ok);
        if (!ok) {
            std::fputs("usage: cobaltrow-inspect limits [--now EPOCH_SECONDS]\n", stderr);
            return 2;
        }
    }
    // Declared before the model, which holds its address: locals are destroyed in reverse order,
    // so the store outlives the model.
    Store store;
    waitForReload(store);
    LimitsModel model(&store);
    // The lambda keeps its own copy of the instant and returns it at each call, so time stands
    // still for the whole document. Without --now the model's own clock stays.
    if (now)
        model.setClock([t = *now] { return t; });
    print(QJsonDocument(limitsJson(model)));
    return 0;
}

int inspectStatusLine(const QStringList& args)
{
    // No argument, or more than one, leaves a string that matches none of the three words and so
    // ends at the usage text.
    const QString what = args.size() == 1 ? args.first() : QString();
    if (what == QLatin1String("status")) {
        const StatusLineSwitch::Status s = StatusLineSwitch::status();
        // An undefined saved member is turned into null because QJsonObject drops undefined
        // values, and the "saved" key would vanish.
        print(QJsonDocument(QJsonObject{
            {QStringLiteral("on"), s.on},
            {QStringLiteral("settings"), s.settings},
            {QStringLiteral("saved"),
             s.savedMember.isUndefined() ? QJsonValue(QJsonValue::Null) : s.savedMember},
        }));
        return 0;
    }
    if (what != QLatin1String("on") && what != QLatin1String("off")) {
        std::fputs("usage: cobaltrow-inspect statusline on|off|status\n", stderr);
        return 2;
    }
    // Only "on" and "off" get this far, so the else branch means off.
    const StatusLineSwitch::Outcome o =
        what == QLatin1String("on") ? StatusLineSwitch::turnOn() : StatusLineSwitch::turnOff();
    const QByteArray text = o.message.toUtf8() + '\n';
    // The same flag picks the stream and the exit code, so a refusal leaves stdout empty.
    std::fwrite(text.constData(), 1, size_t(text.size()), o.changed ? stdout : stderr);
    return o.changed ? 0 : 1;
}
