#pragma once

#include <QString>
#include <QStringList>

// What `cobaltrow` was asked to do on its command line.
struct CommandLine {
    enum class Action { Run, Help, Version, Error };

    Action action = Action::Run;
    // Run: start another window even when one is running.
    bool newInstance = false;
    // Error: what was wrong, one line.
    QString error;

    // `arguments` starts with the program. Qt's own options (-platform NAME,
    // -style NAME, ...) are taken out by QApplication before this sees them;
    // before that, only --help and --version are looked for, so that both
    // answer without a display.
    static CommandLine parse(const QStringList& arguments);

    static QString versionText(); // "Cobaltrow 0.3.0"
    static QString helpText();
};
