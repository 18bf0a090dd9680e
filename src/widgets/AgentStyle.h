#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

// How the agents that write sessions are shown: their names, icons and the
// shades that tell them apart in a chart. `agent` is a session's agent
// ("claude", "codex", "gemini", "opencode", "copilot", "qwen"); any other value gets
// a neutral look.
namespace AgentStyle {

// "Claude Code", "Codex CLI", "Gemini CLI"; another agent by its own name.
QString title(const QString& agent);

// The agent's symbol ("agent.claude", ...), drawn like the other symbols.
QString iconName(const QString& agent);
QIcon icon(const QString& agent);

// A shade of `base` for the agent: the first agent keeps the colour itself,
// the others get a lighter and a darker shade of it, so stacked bars of one
// hue stay apart.
QColor shade(const QColor& base, const QString& agent);

} // namespace AgentStyle
