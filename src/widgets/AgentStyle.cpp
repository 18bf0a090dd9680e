/*
 * Maps a session's agent string to its title, icon and chart colours by exact, case-sensitive
 * comparison. Each lookup keeps its own chain of names and ends in a fallback, so a new agent has
 * to be added to title, iconName, color and shade separately. The colour functions differ in their
 * source: color has fixed values per agent, while shade derives its result from the base it is
 * given.
 */
#include "widgets/AgentStyle.h"

#include "widgets/Icons.h"

#include <algorithm>
#include <cmath>

namespace AgentStyle {

QString title(const QString& agent)
{
    if (agent == QLatin1String("claude"))
        return QStringLiteral("Claude Code");
    if (agent == QLatin1String("codex"))
        return QStringLiteral("Codex CLI");
    if (agent == QLatin1String("gemini"))
        return QStringLiteral("Gemini CLI");
    if (agent == QLatin1String("opencode"))
        return QStringLiteral("OpenCode");
    if (agent == QLatin1String("copilot"))
        return QStringLiteral("Copilot CLI");
    if (agent == QLatin1String("qwen"))
        return QStringLiteral("Qwen Code");
    if (agent.isEmpty())
        return QStringLiteral("Unknown agent");
    return agent;
}

QString iconName(const QString& agent)
{
    // Only these names are joined to the prefix; another string gets the neutral symbol instead of
    // a name that may have no drawing.
    if (agent == QLatin1String("claude") || agent == QLatin1String("codex") ||
        agent == QLatin1String("gemini") || agent == QLatin1String("opencode") ||
        agent == QLatin1String("copilot") || agent == QLatin1String("qwen"))
        return QStringLiteral("agent.") + agent;
    return QStringLiteral("agent.other");
}

QIcon icon(const QString& agent)
{
    return Icons::symbol(iconName(agent));
}

QColor color(const QString& agent, bool dark)
{
    if (agent == QLatin1String("claude"))
        return dark ? QColor(0xe8, 0x84, 0x5c) : QColor(0xc2, 0x55, 0x2d);
    if (agent == QLatin1String("codex"))
        return dark ? QColor(0x3c, 0xc3, 0x9a) : QColor(0x0e, 0x7c, 0x66);
    if (agent == QLatin1String("gemini"))
        return dark ? QColor(0x8c, 0x9e, 0xff) : QColor(0x4a, 0x5f, 0xd6);
    // The agents opencode, copilot and qwen end here as well, although they have titles and icons
    // of their own.
    return dark ? QColor(0xa8, 0xa8, 0xa8) : QColor(0x6e, 0x6e, 0x6e);
}

bool isDark(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

// Adding 0.92 and wrapping at 1 turns the hue back by 0.08: a base hue of 0.60 gives 0.52 for
// opencode, 0.68 for copilot and 0.76 for qwen. The upper bound on opencode's raised lightness and
// the lower bound on copilot's reduced one stop them short of white and black.
QColor shade(const QColor& base, const QString& agent)
{
    if (agent == QLatin1String("claude"))
        return base;
    if (agent == QLatin1String("codex"))
        return base.lighter(150);
    if (agent == QLatin1String("gemini"))
        return base.darker(165);
    // The next three between those, and apart from each other by hue.
    if (agent == QLatin1String("opencode"))
        return QColor::fromHslF(std::fmod(base.hslHueF() + 0.92f, 1.0f), base.hslSaturationF(),
                                std::clamp(base.lightnessF() * 1.2f, 0.0f, 0.8f));
    if (agent == QLatin1String("copilot"))
        return QColor::fromHslF(std::fmod(base.hslHueF() + 0.08f, 1.0f), base.hslSaturationF(),
                                std::clamp(base.lightnessF() * 0.85f, 0.15f, 1.0f));
    if (agent == QLatin1String("qwen"))
        return QColor::fromHslF(std::fmod(base.hslHueF() + 0.16f, 1.0f),
                                base.hslSaturationF() * 0.8f,
                                std::clamp(base.lightnessF(), 0.25f, 0.7f));
    return QColor::fromHslF(base.hslHueF(), base.hslSaturationF() * 0.25f, 0.55f);
}

} // namespace AgentStyle
