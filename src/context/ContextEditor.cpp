/*
 * Keeps one selected file's text next to the text it is measured against, and moves both between
 * disk, drafts and the tab. scan() lists the files and picks one, load() fills the state from a
 * draft or the disk, and setText() mirrors each edit into the drafts. save() passes checks for
 * outside changes and links before it writes; either can stop it with a question. A conflict is
 * answered by keepEdits() or reloadFromDisk(), a link by confirmLink() and another save(). Editors
 * given the same drafts object share edits and link consents.
 */
#include "context/ContextEditor.h"

#include "catalogue/AtomicFile.h"
#include "context/ContextDrafts.h"
#include "context/ContextLink.h"
#include "context/DiskCopy.h"
#include "context/TextFile.h"
#include "context/WordCount.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace {

// The entries of a rules folder: its own files (links followed), sorted by
// plain code-unit comparison, without hidden names and without folders.
// Files with unsaved edits stay listed when they are gone from the disk.
void appendRules(QList<ContextFile>& out, const QString& folder, const QString& scope,
                 const QSet<QString>& drafted)
{
    // The order is left open because drafted names are added below and the whole list is sorted
    // afterwards.
    QStringList names = QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString& path : drafted) {
        if (TextFile::folderOf(path) == folder) {
            // The extra 1 skips the slash: for the folder "/p/.cursor/rules" of 16 characters,
            // mid(17) of "/p/.cursor/rules/a.md" gives "a.md".
            const QString name = path.mid(folder.size() + 1);
            if (!names.contains(name))
                names.append(name);
        }
    }
    std::sort(names.begin(), names.end());
    for (const QString& name : std::as_const(names)) {
        if (name.startsWith(QLatin1Char('.')))
            continue;
        const QString path = folder + QLatin1Char('/') + name;
        const QFileInfo info(path);
        // A missing file is listed only for its draft, marked as not existing. A folder matches
        // neither branch, even if its path has a draft.
        if (info.exists() && !info.isDir())
            out.append({path, scope, true});
        else if (drafted.contains(path) && !info.exists())
            out.append({path, scope, false});
    }
}

// setText() compares the status with this text to clear it at the next edit; other messages, such
// as failures, stay until replaced or until a load.
const QString savedText = QStringLiteral("Saved");

} // namespace

ContextEditor::ContextEditor(const Project& project, QObject* parent)
    : ContextEditor(project, ContextDrafts::shared(), parent)
{}

ContextEditor::ContextEditor(const Project& project, ContextDrafts* drafts, QObject* parent)
    : QObject(parent), m_project(project), m_drafts(drafts)
{
    connect(m_drafts, &ContextDrafts::pathsChanged, this, &ContextEditor::draftsChanged);
    connect(m_drafts, &ContextDrafts::saved, this, &ContextEditor::takeSavedElsewhere);
}

void ContextEditor::setProject(const Project& project)
{
    m_project = project;
}

QList<ContextFile> ContextEditor::candidates(const QString& projectPath, const QString& home,
                                             const QSet<QString>& drafted)
{
    QList<ContextFile> out;
    // Without the project's folder nothing is offered to be created in it.
    const bool folderFound = QFileInfo(projectPath).isDir();
    // A file is listed if it is offered for creation, exists, or has a draft. With the project
    // folder gone, `offered` is false for CLAUDE.md, so only a draft can keep it in the list.
    auto always = [&](const QString& path, const QString& scope, bool offered) {
        const bool exists = QFileInfo::exists(path);
        if (offered || exists || drafted.contains(path))
            out.append({path, scope, exists});
    };
    auto ifPresent = [&](const QString& path, const QString& scope) { always(path, scope, false); };
    const QString& P = projectPath;
    const QString& H = home;
    const QString& project = ContextScope::project;
    const QString& user = ContextScope::home;

    // The order matters: scan() takes the first match, so project files win over home files, and
    // with nothing on disk and no drafts the project's CLAUDE.md is chosen.
    always(P + QLatin1String("/CLAUDE.md"), project, folderFound);
    always(P + QLatin1String("/AGENTS.md"), project, folderFound);
    always(P + QLatin1String("/GEMINI.md"), project, folderFound);
    ifPresent(P + QLatin1String("/.claude/CLAUDE.md"), project);
    ifPresent(P + QLatin1String("/.cursorrules"), project);
    appendRules(out, P + QLatin1String("/.cursor/rules"), project, drafted);

    always(H + QLatin1String("/.claude/CLAUDE.md"), user, true);
    always(H + QLatin1String("/.codex/AGENTS.md"), user, true);
    always(H + QLatin1String("/.gemini/GEMINI.md"), user, true);
    ifPresent(H + QLatin1String("/CLAUDE.md"), user);
    ifPresent(H + QLatin1String("/AGENTS.md"), user);
    ifPresent(H + QLatin1String("/GEMINI.md"), user);
    appendRules(out, H + QLatin1String("/.cursor/rules"), user, drafted);
    return out;
}

// Returns a copy, so changing the result does not change m_files. A selected path that is not in
// the list gives nullopt, which load() shows as empty text.
std::optional<ContextFile> ContextEditor::current() const
{
    if (!m_selected)
        return std::nullopt;
    for (const ContextFile& f : m_files) {
        if (f.path == *m_selected)
            return f;
    }
    return std::nullopt;
}

bool ContextEditor::canSave() const
{
    // A missing file can be saved even with empty text, which creates it.
    const std::optional<ContextFile> file = current();
    return file && m_readOnly.isEmpty() && (!file->exists || m_text != m_saved);
}

QString ContextEditor::diskText(const QString& path)
{
    return TextFile::load(path).text;
}

bool ContextEditor::hasDraft(const QString& path) const
{
    return m_drafts->contains(path);
}

void ContextEditor::scan()
{
    const std::optional<QString> previous = m_selected;
    // These are the drafts of all projects; candidates() picks out those whose paths belong to
    // this project or the home folder.
    const QStringList drafted = m_drafts->paths();
    m_folderFound = QFileInfo(m_project.path).isDir();
    m_files =
        candidates(m_project.path, QDir::homePath(), QSet<QString>(drafted.begin(), drafted.end()));
    Q_EMIT filesChanged();

    auto listed = [&](const QString& path) {
        return std::any_of(m_files.cbegin(), m_files.cend(),
                           [&](const ContextFile& f) { return f.path == path; });
    };
    std::optional<QString> choice;
    // The previous choice survives only with a draft. Without one, a rescan may move to another
    // file even if the old one is still listed.
    if (previous && hasDraft(*previous) && listed(*previous))
        choice = previous;
    for (const ContextFile& f : std::as_const(m_files)) {
        if (choice)
            break;
        if (hasDraft(f.path))
            choice = f.path;
    }
    for (const ContextFile& f : std::as_const(m_files)) {
        if (choice)
            break;
        if (f.exists)
            choice = f.path;
    }
    if (!choice && !m_files.isEmpty())
        choice = m_files.first().path;
    m_selected = choice;
    // Emitted even when the path is unchanged, since the text is loaded again in any case.
    Q_EMIT selectedChanged();
    load();
}

// Replaces all state tied to the selected file. The flags are reset first because the draft and
// disk branches each set only some of them; a draft, for example, leaves m_readOnly empty and so
// stays editable.
void ContextEditor::load()
{
    setStatus(std::nullopt);
    m_saveWhenKept = false;
    m_keptOver = false;
    m_readOnly.clear();
    m_partial = false;
    std::optional<QString> conflict;
    const std::optional<ContextFile> file = current();
    if (!file) {
        m_text.clear();
        m_saved.clear();
    } else if (const ContextDrafts::Draft* draft = m_drafts->find(file->path)) {
        // The edits come back as they were left; the disk copy is only
        // compared, never loaded over them.
        m_text = draft->text;
        m_saved = draft->base;
        m_keptOver = draft->keptOver;
        if (!TextFile::holds(file->path, draft->base))
            conflict = file->path;
    } else {
        const TextFile::Contents contents = TextFile::load(file->path);
        m_text = contents.text;
        m_saved = m_text;
        m_readOnly = contents.readOnlyNote();
        m_partial = contents.problem == TextFile::Contents::Problem::TooLarge;
    }
    m_words = countWords(m_text);
    m_longLines = false;
    // Measures each line without its newline and stops at the first that is too long. For "ab\ncd"
    // the first line runs from 0 to 2 and the second from 3 to 5; `at` then becomes 6, past the
    // end.
    for (qsizetype at = 0; at < m_text.size() && !m_longLines;) {
        qsizetype end = m_text.indexOf(u'\n', at);
        if (end < 0)
            end = m_text.size();
        m_longLines = end - at > longLine;
        at = end + 1;
    }
    readLink();
    Q_EMIT loaded();
    Q_EMIT textChanged();
    Q_EMIT savedChanged();
    // Raised last, so that whoever asks the user about the conflict already sees the new text.
    setConflict(conflict);
}

void ContextEditor::select(const std::optional<QString>& path)
{
    if (path == m_selected)
        return;
    m_selected = path;
    Q_EMIT selectedChanged();
    load();
}

void ContextEditor::setText(const QString& text)
{
    // The equality test also ends the round trip when a view reports back text it was just given.
    if (text == m_text || !m_readOnly.isEmpty())
        return;
    // Needs the old text together with its count, so it must run before m_text is replaced.
    m_words = countWordsAfterEdit(m_text, m_words, text);
    m_text = text;
    // Stored before textChanged, so listeners that call hasDraft() get the new state.
    keepDraft();
    Q_EMIT textChanged();
    if (m_status == savedText)
        setStatus(std::nullopt);
}

// Checks run from cheap refusals to questions, then the copy of the other version, then the write.
// Each early return leaves the edited text and its draft as they were.
bool ContextEditor::save(const ContextFile& file)
{
    const bool isCurrent = m_selected == file.path;
    if (isCurrent && !m_readOnly.isEmpty())
        return false;
    // Someone else (an agent adding to its memory, another editor) wrote the
    // file since it was read: writing now would silently undo that. Once the
    // user kept the edits over that version, it is what the disk may hold.
    if (isCurrent && QFileInfo(file.path).isFile()) {
        const TextFile::Contents now = TextFile::load(file.path);
        // Equal text is not enough for a file that is not editable, because what was loaded may be
        // only its start. Such a file also counts as a conflict unless the user has already kept
        // the edits over it.
        if (now.text != m_saved || (!now.editable() && !m_keptOver)) {
            m_saveWhenKept = true;
            // setConflict() ignores an unchanged value, so a repeated save of the same file must
            // emit the signal itself to ask again.
            if (m_conflict == file.path)
                Q_EMIT conflictChanged();
            setConflict(file.path);
            return false;
        }
    }
    const QString home = QDir::homePath();
    const QString target =
        ContextLink::target(file.path, ContextLink::rootFor(file.path, m_project.path, home));
    // Ends without a status and remembers nothing: after confirmLink() the caller has to call
    // save() again, unlike a conflict, where keepEdits() resumes the save.
    if (!target.isEmpty() && !m_drafts->isConfirmed(file.path, target) &&
        !QFileInfo(target).isDir() && ContextLink::isOutside(target, m_project.path, home)) {
        Q_EMIT linkConfirmationNeeded(file.path, target);
        return false;
    }
    DiskCopy::Kept kept;
    if (isCurrent && m_keptOver) {
        QString why;
        // The copy comes before the write, because afterwards the other version would be gone. If
        // it fails, the save stops.
        const std::optional<DiskCopy::Kept> copy = DiskCopy::keep(file.path, why);
        if (!copy) {
            setStatus(QStringLiteral("Save failed: the version on disk could not be kept: ") + why);
            return false;
        }
        kept = *copy;
    }
    const AtomicFile::Result written =
        AtomicFile::write(file.path, m_text.toUtf8(), {.createFolders = true});
    if (!written) {
        setStatus(QStringLiteral("Save failed: ") + written.reason);
        return false;
    }
    if (isCurrent) {
        // Updated before the draft is removed, because remove() signals at once and listeners
        // should then see no unsaved edits.
        m_saved = m_text;
        m_keptOver = false;
        m_drafts->remove(file.path);
        setConflict(std::nullopt);
        // For a file that is not selected, the draft ends only if it holds exactly the text just
        // written; different edits are kept.
        readLink();
    } else if (const ContextDrafts::Draft* draft = m_drafts->find(file.path);
               draft && draft->text == m_text) {
        m_drafts->remove(file.path);
    }
    Q_EMIT savedChanged();
    // The list is corrected in place instead of rescanned, which could change the selection.
    for (ContextFile& f : m_files) {
        if (f.path == file.path) {
            if (!f.exists) {
                f.exists = true;
                Q_EMIT filesChanged();
            }
            break;
        }
    }
    const QString notice = DiskCopy::notice(kept, home);
    setStatus(notice.isEmpty() ? savedText : notice);
    return true;
}

// The consent goes into the drafts object, so it also holds for other editors that share it.
void ContextEditor::confirmLink(const QString& path, const QString& target)
{
    m_drafts->confirm(path, target);
}

void ContextEditor::keepEdits()
{
    if (!m_conflict)
        return;
    // Copied because the next line clears m_conflict.
    const QString path = *m_conflict;
    setConflict(std::nullopt);
    if (m_selected != path)
        return;
    // With base "a", edits "b" and "c" now on disk, m_saved becomes "c". The next save finds the
    // disk equal to it, passes the conflict check, keeps a copy of "c" and writes "b".
    m_saved = TextFile::load(path).text;
    m_keptOver = true;
    keepDraft();
    Q_EMIT savedChanged();
    // The flag is cleared before save() runs, because save() may set it again if the file has
    // changed once more.
    if (std::exchange(m_saveWhenKept, false))
        save(*current());
}

void ContextEditor::reloadFromDisk()
{
    if (!m_conflict)
        return;
    const QString path = *m_conflict;
    m_saveWhenKept = false;
    // The draft must go before load(), which would otherwise bring the edits back instead of the
    // disk text.
    m_drafts->remove(path);
    setConflict(std::nullopt);
    if (m_selected == path)
        load();
}

void ContextEditor::keepDraft()
{
    if (!m_selected)
        return;
    // Typing back to the saved text ends the draft. Otherwise m_saved is stored as its base, which
    // load() and saveAll() later compare with the disk.
    if (m_text == m_saved)
        m_drafts->remove(*m_selected);
    else
        m_drafts->put(*m_selected, {m_text, m_saved, m_project.path, m_keptOver});
}

void ContextEditor::readLink()
{
    // Without a current file both link strings become empty, so nothing remains from the previous
    // selection.
    const std::optional<ContextFile> file = current();
    m_linkTarget =
        file ? ContextLink::target(
                   file->path, ContextLink::rootFor(file->path, m_project.path, QDir::homePath()))
             : QString();
    m_linkShown = m_linkTarget.isEmpty()
                      ? QString()
                      : ContextLink::shown(file->path, m_linkTarget, QDir::homePath());
}

void ContextEditor::takeSavedElsewhere(const QString& path, const QString& text)
{
    // Another tab, or the window closing, saved a draft; when it is the one
    // shown here, the text on disk is now the edited text.
    if (m_selected != path || m_text != text)
        return;
    m_saved = text;
    setConflict(std::nullopt);
    for (ContextFile& f : m_files) {
        if (f.path == path && !f.exists) {
            f.exists = true;
            Q_EMIT filesChanged();
        }
    }
    Q_EMIT savedChanged();
    setStatus(savedText);
}

void ContextEditor::setStatus(const std::optional<QString>& status)
{
    if (status == m_status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

// Signals only real changes, so callers can clear the conflict without checking whether there was
// one.
void ContextEditor::setConflict(const std::optional<QString>& conflict)
{
    if (conflict == m_conflict)
        return;
    m_conflict = conflict;
    Q_EMIT conflictChanged();
}
