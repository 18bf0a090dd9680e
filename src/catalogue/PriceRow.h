#pragma once

#include <QList>
#include <QString>
#include <QUuid>

// One row of the price table, in US dollars per million tokens.
struct PriceRow {
    QUuid id;
    QString key;
    double input = 0;
    double output = 0;
    double cacheWrite = 0;
    double cacheRead = 0;

    friend bool operator==(const PriceRow&, const PriceRow&) = default;
};

using PriceTable = QList<PriceRow>;
