#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

// The unsaved edits of context files, by file path, for the whole run: a
// rescan, another file, another project or a rebuilt tab never loses them;
// only saving or an explicit discard ends a draft. The Context tabs keep the
// current file's draft here on every edit, so whoever closes the window can
// ask about all of them. Interface thread only.
class ContextDrafts : public QObject {
    Q_OBJECT
public:
    struct Draft {
        QString text;    // the edited text
        QString base;    // the file's text the edits started from
        QString project; // the folder of the project it was edited in
        // The edits were kept over a version someone else wrote (which is
        // `base` then): a save moves that version to the trash first.
        bool keptOver = false;
    };
    struct Failure {
        QString path;
        QString message; // the system's description of the error
    };

    explicit ContextDrafts(QObject* parent = nullptr);

    // The drafts of the running application.
    static ContextDrafts* shared();

    bool isEmpty() const { return m_drafts.isEmpty(); }
    qsizetype size() const { return m_drafts.size(); }
    bool contains(const QString& path) const { return m_drafts.contains(path); }
    const Draft* find(const QString& path) const;
    // The paths with drafts, sorted.
    QStringList paths() const;

    // Whether the file's text on disk is no longer the one the draft's edits
    // started from (someone else wrote or removed it since).
    bool changedOnDisk(const QString& path) const;

    // Adds or replaces the draft of `path`.
    void put(const QString& path, const Draft& draft);
    void remove(const QString& path);
    // Drops every draft.
    void discardAll();

    // Saving through a link to a file outside the project and the agents'
    // folders needs the user's yes once per link and target.
    bool isConfirmed(const QString& link, const QString& target) const;
    void confirm(const QString& link, const QString& target);
    // The drafts that would be saved through such a link without that yes,
    // with the targets: [path, target, path, target, ...].
    QStringList unconfirmedLinks(const QString& home) const;

    // Writes every draft to its file, confirming the links it writes
    // through; a version on disk that changed since the draft began, or that
    // the edits were kept over, goes to the trash first. Written drafts end
    // (and `saved` is emitted for each); the failures are returned and their
    // drafts stay.
    QList<Failure> saveAll();

Q_SIGNALS:
    // A path gained or lost its draft.
    void pathsChanged();
    // `saveAll` wrote `text` to `path`.
    void saved(const QString& path, const QString& text);

private:
    QHash<QString, Draft> m_drafts;
    QSet<QString> m_confirmed;
};
