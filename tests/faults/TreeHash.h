#pragma once

// A fingerprint of every file, folder and link below a folder (hidden ones
// included, .git folders excluded), for checking that an action changed
// exactly what it was asked to.

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>

using TreeHash = QMap<QString, QByteArray>;

inline TreeHash treeHash(const QString& root)
{
    TreeHash out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = base.relativeFilePath(path);
        if (rel == QLatin1String(".git") || rel.startsWith(QLatin1String(".git/")) ||
            rel.contains(QLatin1String("/.git/")) || rel.endsWith(QLatin1String("/.git")))
            continue;
        const QFileInfo info(path);
        if (info.isSymLink()) {
            out.insert(rel, "link:" + info.symLinkTarget().toUtf8());
        } else if (info.isDir()) {
            out.insert(rel, "dir");
        } else {
            QFile f(path);
            QCryptographicHash h(QCryptographicHash::Sha256);
            if (f.open(QIODevice::ReadOnly))
                h.addData(&f);
            out.insert(rel, h.result().toHex());
        }
    }
    return out;
}

// The entries that differ between two fingerprints.
inline QStringList changedEntries(const TreeHash& before, const TreeHash& after)
{
    QStringList out;
    for (auto it = before.begin(); it != before.end(); ++it)
        if (after.value(it.key()) != it.value())
            out << it.key();
    for (auto it = after.begin(); it != after.end(); ++it)
        if (!before.contains(it.key()))
            out << it.key();
    out.sort();
    return out;
}
