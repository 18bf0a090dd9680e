#pragma once

#include <QColor>
#include <QIcon>
#include <QPalette>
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

// The agent's own colour in charts: Claude Code warm orange, Codex CLI
// green, Gemini CLI blue, each at least 3:1 against the window background
// of a light palette, or of a dark one when `dark`; other agents grey.
QColor color(const QString& agent, bool dark);
// Whether a palette is a dark one (its window darker than mid-grey).
bool isDark(const QPalette& palette);

// A shade of `base` for the agent: the first agent keeps the colour itself,
// the others get a lighter and a darker shade of it, so stacked bars of one
// hue stay apart.
QColor shade(const QColor& base, const QString& agent);

} // namespace AgentStyle
