#include "catalogue/Store.h"

#include "catalogue/PriceStore.h"

#include <QPromise>

Store::Store(QObject* parent) : QObject(parent), m_prices(PriceStore::defaults()) {}

Store::~Store() = default;

void Store::setSelection(const std::optional<QString>& path)
{
    if (m_selection == path)
        return;
    m_selection = path;
    Q_EMIT selectionChanged();
}

void Store::setPrices(const PriceTable& prices)
{
    m_prices = prices;
    Q_EMIT pricesChanged();
}

std::optional<Project> Store::selected() const
{
    if (!m_selection)
        return std::nullopt;
    for (const Project& p : m_projects)
        if (p.path == *m_selection)
            return p;
    return std::nullopt;
}

QFuture<void> Store::reload()
{
    QPromise<void> done;
    done.start();
    done.finish();
    return done.future();
}

void Store::addProject(const QString& path)
{
    if (!m_added.contains(path))
        m_added.append(path);
    setSelection(path);
    reload();
}

void Store::removeProject(const Project& project)
{
    m_added.removeAll(project.path);
    if (m_selection == project.path)
        setSelection(std::nullopt);
    reload();
}
