#pragma once

#include <QString>

// One candidate context file of a project: where it is, whether it belongs to
// the project ("Project") or to the user's home folder ("Home"), and whether a
// file was there when the list was built. `path` is the record's identity.
struct ContextFile {
    QString path;
    QString scope;
    bool exists = false;

    // The path as shown to the user: home files start with "~" in place of
    // the home folder, project files show their full path.
    QString label(const QString& home) const;
    // The same, against the current user's home folder.
    QString label() const;

    friend bool operator==(const ContextFile&, const ContextFile&) = default;
};

namespace ContextScope {
inline const QString project = QStringLiteral("Project");
inline const QString home = QStringLiteral("Home");
} // namespace ContextScope
