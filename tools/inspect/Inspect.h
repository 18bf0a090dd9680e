#pragma once

#include <QStringList>

// Subcommands of cobaltrow-inspect. Each takes the arguments after its name,
// prints to standard output and returns the exit status.
int inspectCatalogue(const QStringList& args);
int inspectBench(const QStringList& args);
int inspectReview(const QStringList& args);
int inspectLive(const QStringList& args);
int inspectContext(const QStringList& args);
