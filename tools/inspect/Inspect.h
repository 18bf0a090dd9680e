#pragma once

#include <QStringList>

// Subcommands of cobaltrow-inspect. Each takes the arguments after its name,
// prints to standard output and returns the exit status.
int inspectCatalogue(const QStringList& args);
int inspectBench(const QStringList& args);
int inspectReview(const QStringList& args);
int inspectLive(const QStringList& args);
int inspectContext(const QStringList& args);
int inspectSession(const QStringList& args);
int inspectSearch(const QStringList& args);
int inspectLimits(const QStringList& args);
int inspectStatusLine(const QStringList& args);

#include <QJsonObject>

#include <optional>

class LimitsModel;
class Store;

// The limits document of `inspect limits` at the model's now.
QJsonObject limitsJson(const LimitsModel& model);

// Runs one reload and returns once it has been published (the tool has no
// window, so it may wait in a local event loop).
void waitForReload(Store& store);

// Adds "days" (all projects, or only `scope`) and "perProject" to a catalogue document.
void appendUsage(QJsonObject& doc, const Store& store, const std::optional<QString>& scope);
