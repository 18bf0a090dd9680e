#pragma once

#include "catalogue/Project.h"
#include "context/ContextFile.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

class ContextDrafts;

// The state of one project's Context tab: the candidate files, the chosen
// one, its text as edited and as last read or written, and the outcome of
// the last save. Unsaved edits live on in the drafts (by file path) when the
// tab rescans, another file is chosen or the tab is rebuilt, and come back
// when their file is chosen again. Everything runs on the interface thread
// and touches the file system directly; the files involved are small.
class ContextEditor : public QObject {
    Q_OBJECT
public:
    // More words than this make a file long.
    static constexpr qsizetype longWords = 2000;

    // Keeps its drafts in the application's shared drafts.
    explicit ContextEditor(const Project& project, QObject* parent = nullptr);
    ContextEditor(const Project& project, ContextDrafts* drafts, QObject* parent = nullptr);

    const Project& project() const { return m_project; }
    // The project's record changed but not its path; nothing is rescanned.
    void setProject(const Project& project);
    ContextDrafts* drafts() const { return m_drafts; }

    const QList<ContextFile>& files() const { return m_files; }
    const std::optional<QString>& selected() const { return m_selected; }
    const QString& text() const { return m_text; }
    const QString& saved() const { return m_saved; }
    const std::optional<QString>& status() const { return m_status; }
    // Whether the project's folder was there at the last scan. Without it the
    // project's files are not offered (only those with unsaved edits stay).
    bool folderFound() const { return m_folderFound; }

    // The first file whose path is `selected`, if any.
    std::optional<ContextFile> current() const;
    // Words in `text`; kept up to date on every change of the text.
    qsizetype words() const { return m_words; }
    bool isLong() const { return m_words > longWords; }
    // Lines longer than this are not wrapped on screen.
    static constexpr qsizetype longLine = 10000;
    // Whether the text, as last loaded, has a line longer than `longLine`.
    bool hasLongLines() const { return m_longLines; }
    // Whether the current file's text differs from the file's.
    bool hasUnsavedEdits() const { return m_text != m_saved; }
    // Whether saving the current file makes sense: always for a file that
    // does not exist yet, otherwise only with unsaved edits; never for a file
    // shown read-only.
    bool canSave() const;
    // Why the current file is shown read-only ("Not UTF-8 text: shown
    // read-only", "Cannot be read: permission denied", "Larger than 8 MiB:
    // shown read-only"); empty when it can be edited. Such a file is never
    // written from here, and its text ignores setText().
    const QString& readOnlyNote() const { return m_readOnly; }
    bool isReadOnly() const { return !m_readOnly.isEmpty(); }
    // Whether `text` is only the start of a larger file (its words too).
    bool isPartial() const { return m_partial; }
    // Where the current file leads when it, or a folder on its way below the
    // project's or the home folder, is a symbolic link, as shown after its
    // name ("AGENTS.md"); empty otherwise. Read at each load and save.
    const QString& linkShown() const { return m_linkShown; }
    // The file a save of the current file writes when a link is on its way;
    // empty otherwise. Read with `linkShown`.
    const QString& linkTarget() const { return m_linkTarget; }
    // The current file's path when its unsaved edits started from a text
    // that is no longer the one on disk (found when it is shown again, or
    // when it is saved): the user is to choose between `keepEdits` and
    // `reloadFromDisk`.
    const std::optional<QString>& conflict() const { return m_conflict; }

    // Rebuilds the candidate list and selects: the current file when it has
    // unsaved edits, else the first file with unsaved edits, else the first
    // existing file, else the first candidate; then loads it.
    void scan();
    // Shows the current file: its unsaved edits when it has any (asking
    // about a changed disk copy), otherwise its text on disk. Clears `status`.
    void load();
    // Chooses another file by path and loads it when the choice changed.
    void select(const std::optional<QString>& path);
    // The editor's text changed.
    void setText(const QString& text);
    // Writes `text` to the file's path. Returns whether it was written; the
    // outcome is also in `status`. When the current file changed on disk
    // since it was read, nothing is written and `conflict` asks first. A
    // file whose path leads through a link to a file outside the project and
    // the agents' folders is written only once the user confirmed that
    // target (`linkConfirmationNeeded`, `confirmLink`). When the edits were
    // kept over another version on disk, that version goes to the trash
    // (DiskCopy) before it is replaced.
    bool save(const ContextFile& file);
    // The user agreed to save through the link at `path` to `target`.
    void confirmLink(const QString& path, const QString& target);

    // Answers to `conflict`: keep the edits (the disk's new text becomes the
    // one they are measured against, and Save moves it to the trash and
    // writes over it; a save that raised the question goes ahead), or drop
    // them and show the file as it is on disk.
    void keepEdits();
    void reloadFromDisk();

    // Whether `path` has unsaved edits here or in another tab.
    bool hasDraft(const QString& path) const;
    // The text of the file at `path` on disk now, as it would be shown.
    static QString diskText(const QString& path);

    // The candidate list for a project folder and a home folder, in order.
    // Files in `drafted` are listed even where a missing file would not be.
    static QList<ContextFile> candidates(const QString& projectPath, const QString& home,
                                         const QSet<QString>& drafted = {});

Q_SIGNALS:
    void filesChanged();
    void selectedChanged();
    // A new file was loaded: `text`, `saved` and `status` were replaced.
    void loaded();
    void textChanged();
    void savedChanged();
    void statusChanged();
    void conflictChanged();
    // Some file gained or lost its unsaved edits.
    void draftsChanged();
    // `save` wants the user's yes before writing through the link at `path`.
    void linkConfirmationNeeded(const QString& path, const QString& target);

private:
    void setStatus(const std::optional<QString>& status);
    void setConflict(const std::optional<QString>& conflict);
    void keepDraft();
    void readLink();
    void takeSavedElsewhere(const QString& path, const QString& text);

    Project m_project;
    ContextDrafts* m_drafts;
    QList<ContextFile> m_files;
    std::optional<QString> m_selected;
    QString m_text;
    QString m_saved;
    std::optional<QString> m_status;
    std::optional<QString> m_conflict;
    QString m_linkShown;
    QString m_linkTarget;
    QString m_readOnly;
    qsizetype m_words = 0;
    bool m_keptOver = false; // the edits were kept over another version on disk
    bool m_longLines = false;
    bool m_partial = false;
    bool m_folderFound = true;
    bool m_saveWhenKept = false; // a save waits for the answer to `conflict`
};
