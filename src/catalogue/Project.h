#pragma once

#include <QHashFunctions>
#include <QString>

#include <optional>

// One project folder. Its identity in lists, the selection and the session
// map is `path` alone; equality compares all three fields.
struct Project {
    QString path;
    std::optional<QString> claudeDir;
    bool added = false;

    // The last path component of `path` ("/" stays "/", a trailing "/" is ignored).
    QString displayName() const;

    friend bool operator==(const Project&, const Project&) = default;
};

size_t qHash(const Project& p, size_t seed = 0) noexcept;

// Last path component of a path, ignoring one trailing "/"; "/" gives "/".
QString lastPathComponent(const QString& path);
