#include "Inspect.h"

void appendUsage(QJsonObject&, const Store&, const std::optional<QString>&) {}
