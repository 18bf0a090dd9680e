#include "catalogue/PriceStore.h"

#include <QDir>
#include <QStandardPaths>

namespace PriceStore {

QString dir()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    const QString d = base + QStringLiteral("/Cobaltrow");
    QDir().mkpath(d);
    return d;
}

const PriceTable& defaults()
{
    static const PriceTable rows = {
        {QUuid::createUuid(), QStringLiteral("opus"), 15.0, 75.0, 18.75, 1.5},
        {QUuid::createUuid(), QStringLiteral("sonnet"), 3.0, 15.0, 3.75, 0.3},
        {QUuid::createUuid(), QStringLiteral("haiku"), 1.0, 5.0, 1.25, 0.1},
        {QUuid::createUuid(), QStringLiteral("default"), 3.0, 15.0, 3.75, 0.3},
    };
    return rows;
}

QByteArray encodePrices(const PriceTable&) { return "[]"; }
std::optional<PriceTable> decodePrices(const QByteArray&) { return std::nullopt; }
QByteArray encodeAdded(const QStringList&) { return "[]"; }
std::optional<QStringList> decodeAdded(const QByteArray&) { return std::nullopt; }
bool writeFileAtomically(const QString&, const QByteArray&) { return false; }

} // namespace PriceStore
