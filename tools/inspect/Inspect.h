#pragma once

#include <QElapsedTimer>
#include <QStringList>

// Subcommands of cobaltrow-inspect. Each takes the arguments after its name,
// prints to standard output and returns the exit status.
int inspectCatalogue(const QStringList& args);
int inspectBench(const QStringList& args);
// The child process of the startFromStore figure (not a command of its own).
int inspectBenchStart(const QStringList& args, const QElapsedTimer& sinceMain);
int inspectReview(const QStringList& args);
int inspectLive(const QStringList& args);
int inspectContext(const QStringList& args);
int inspectSession(const QStringList& args);
int inspectSearch(const QStringList& args);
int inspectUsage(const QStringList& args);
int inspectLimits(const QStringList& args);
int inspectStatusLine(const QStringList& args);

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include "usage/UsageReport.h"

#include <optional>

class LimitsModel;
class Store;

// The limits document of `inspect limits` at the model's now.
QJsonObject limitsJson(const LimitsModel& model);

// Runs one reload and returns once it has been published (the tool has no
// window, so it may wait in a local event loop).
void waitForReload(Store& store);

// The arguments of `cobaltrow-inspect usage`: none of the table's (only
// --scope, or nothing) asks for the catalogue's usage keys.
struct UsageArgs {
    std::optional<QString> scope;
    bool history = true; // the history store, as the app reads it (--no-store: the files alone)
    bool table = false; // --period, --by, --group or --format given
    QString period = QStringLiteral("30d");
    std::optional<UsagePeriod::Bucket> bucket;
    UsageGroup group = UsageGroup::Time;
    bool csv = false;
};
// None, and the reason, for arguments it does not take.
std::optional<UsageArgs> parseUsageArgs(const QStringList& args, QString* error);
// The document it prints for the Store's state.
QByteArray usageDocument(const Store& store, const UsageArgs& args);

// Adds "days" (all projects, or only `scope`) and "perProject" to a catalogue document.
void appendUsage(QJsonObject& doc, const Store& store, const std::optional<QString>& scope);
