/*
 * Maps an agent string to its name, symbol and chart shade by exact, case-sensitive comparison;
 * title, iconName and shade each repeat the known values, so a new agent has to be added to all
 * three.
 */
#include "widgets/AgentStyle.h"

#include "widgets/Icons.h"

namespace AgentStyle {

QString title(const QString& agent)
{
    if (agent == QLatin1String("claude"))
        return QStringLiteral("Claude Code");
    if (agent == QLatin1String("codex"))
        return QStringLiteral("Codex CLI");
    if (agent == QLatin1String("gemini"))
        return QStringLiteral("Gemini CLI");
    if (agent.isEmpty())
        return QStringLiteral("Unknown agent");
    return agent;
}

QString iconName(const QString& agent)
{
    if (agent == QLatin1String("claude") || agent == QLatin1String("codex") ||
        agent == QLatin1String("gemini"))
        return QStringLiteral("agent.") + agent;
    return QStringLiteral("agent.other");
}

QIcon icon(const QString& agent)
{
    return Icons::symbol(iconName(agent));
}

QColor shade(const QColor& base, const QString& agent)
{
    if (agent == QLatin1String("claude"))
        return base;
    if (agent == QLatin1String("codex"))
        return base.lighter(150);
    if (agent == QLatin1String("gemini"))
        return base.darker(165);
    // Keeps the hue but a quarter of the saturation (0.8 becomes 0.2) at a fixed lightness, so
    // different unknown agents share one greyish shade.
    return QColor::fromHslF(base.hslHueF(), base.hslSaturationF() * 0.25f, 0.55f);
}

} // namespace AgentStyle
