#include "context/ContextEditor.h"

#include "context/TextFile.h"
#include "context/WordCount.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace {

// The entries of a rules folder: its own files (links followed), sorted by
// plain code-unit comparison, without hidden names and without folders.
void appendRules(QList<ContextFile>& out, const QString& folder, const QString& scope)
{
    QStringList names = QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    std::sort(names.begin(), names.end());
    for (const QString& name : std::as_const(names)) {
        if (name.startsWith(QLatin1Char('.')))
            continue;
        const QString path = folder + QLatin1Char('/') + name;
        const QFileInfo info(path);
        if (info.exists() && !info.isDir())
            out.append({path, scope, true});
    }
}

} // namespace

ContextEditor::ContextEditor(const Project& project, QObject* parent)
    : QObject(parent), m_project(project)
{}

void ContextEditor::setProject(const Project& project)
{
    m_project = project;
}

QList<ContextFile> ContextEditor::candidates(const QString& projectPath, const QString& home)
{
    QList<ContextFile> out;
    auto always = [&](const QString& path, const QString& scope) {
        out.append({path, scope, QFileInfo::exists(path)});
    };
    auto ifPresent = [&](const QString& path, const QString& scope) {
        if (QFileInfo::exists(path))
            out.append({path, scope, true});
    };
    const QString& P = projectPath;
    const QString& H = home;
    const QString& project = ContextScope::project;
    const QString& user = ContextScope::home;

    always(P + QLatin1String("/CLAUDE.md"), project);
    always(P + QLatin1String("/AGENTS.md"), project);
    always(P + QLatin1String("/GEMINI.md"), project);
    ifPresent(P + QLatin1String("/.claude/CLAUDE.md"), project);
    ifPresent(P + QLatin1String("/.cursorrules"), project);
    appendRules(out, P + QLatin1String("/.cursor/rules"), project);

    always(H + QLatin1String("/.claude/CLAUDE.md"), user);
    always(H + QLatin1String("/.codex/AGENTS.md"), user);
    always(H + QLatin1String("/.gemini/GEMINI.md"), user);
    ifPresent(H + QLatin1String("/CLAUDE.md"), user);
    ifPresent(H + QLatin1String("/AGENTS.md"), user);
    ifPresent(H + QLatin1String("/GEMINI.md"), user);
    appendRules(out, H + QLatin1String("/.cursor/rules"), user);
    return out;
}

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
    const std::optional<ContextFile> file = current();
    return file && (!file->exists || m_text != m_saved);
}

void ContextEditor::scan()
{
    m_files = candidates(m_project.path, QDir::homePath());
    Q_EMIT filesChanged();

    std::optional<QString> choice;
    for (const ContextFile& f : std::as_const(m_files)) {
        if (f.exists) {
            choice = f.path;
            break;
        }
    }
    if (!choice && !m_files.isEmpty())
        choice = m_files.first().path;
    m_selected = choice;
    Q_EMIT selectedChanged();
    load();
}

void ContextEditor::load()
{
    setStatus(std::nullopt);
    const std::optional<ContextFile> file = current();
    const QString contents = file ? TextFile::read(file->path) : QString();
    m_text = contents;
    m_saved = contents;
    m_words = countWords(m_text);
    Q_EMIT loaded();
    Q_EMIT textChanged();
    Q_EMIT savedChanged();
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
    if (text == m_text)
        return;
    m_words = countWordsAfterEdit(m_text, m_words, text);
    m_text = text;
    Q_EMIT textChanged();
}

bool ContextEditor::save(const ContextFile& file)
{
    if (const int err = TextFile::write(file.path, m_text.toUtf8())) {
        setStatus(QStringLiteral("Save failed: ") + QString::fromLocal8Bit(std::strerror(err)));
        return false;
    }
    m_saved = m_text;
    Q_EMIT savedChanged();
    for (ContextFile& f : m_files) {
        if (f.path == file.path) {
            if (!f.exists) {
                f.exists = true;
                Q_EMIT filesChanged();
            }
            break;
        }
    }
    setStatus(QStringLiteral("Saved"));
    return true;
}

void ContextEditor::setStatus(const std::optional<QString>& status)
{
    if (status == m_status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}
