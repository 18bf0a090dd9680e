#pragma once

#include "catalogue/Project.h"
#include "context/ContextFile.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

// The state of one project's Context tab: the candidate files, the chosen
// one, its text as edited and as last read or written, and the outcome of
// the last save. Everything runs on the interface thread and touches the
// file system directly; the files involved are small.
class ContextEditor : public QObject {
    Q_OBJECT
public:
    // More words than this make a file long.
    static constexpr qsizetype longWords = 2000;

    explicit ContextEditor(const Project& project, QObject* parent = nullptr);

    const Project& project() const { return m_project; }
    // The project's record changed but not its path; nothing is rescanned.
    void setProject(const Project& project);

    const QList<ContextFile>& files() const { return m_files; }
    const std::optional<QString>& selected() const { return m_selected; }
    const QString& text() const { return m_text; }
    const QString& saved() const { return m_saved; }
    const std::optional<QString>& status() const { return m_status; }

    // The first file whose path is `selected`, if any.
    std::optional<ContextFile> current() const;
    // Words in `text`; kept up to date on every change of the text.
    qsizetype words() const { return m_words; }
    bool isLong() const { return m_words > longWords; }
    // Whether saving the current file makes sense: always for a file that
    // does not exist yet, otherwise only with unsaved edits.
    bool canSave() const;

    // Rebuilds the candidate list, selects the first existing file (or the
    // first candidate) and loads it. Unsaved edits are dropped.
    void scan();
    // Reads the current file into `text` and `saved`; clears `status`.
    void load();
    // Chooses another file by path and loads it when the choice changed.
    void select(const std::optional<QString>& path);
    // The editor's text changed.
    void setText(const QString& text);
    // Writes `text` to the file's path. Returns whether it was written; the
    // outcome is also in `status`.
    bool save(const ContextFile& file);

    // The candidate list for a project folder and a home folder, in order.
    static QList<ContextFile> candidates(const QString& projectPath, const QString& home);

Q_SIGNALS:
    void filesChanged();
    void selectedChanged();
    // A new file was loaded: `text`, `saved` and `status` were replaced.
    void loaded();
    void textChanged();
    void savedChanged();
    void statusChanged();

private:
    void setStatus(const std::optional<QString>& status);

    Project m_project;
    QList<ContextFile> m_files;
    std::optional<QString> m_selected;
    QString m_text;
    QString m_saved;
    std::optional<QString> m_status;
    qsizetype m_words = 0;
};
