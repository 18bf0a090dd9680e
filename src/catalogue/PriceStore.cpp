#include "catalogue/PriceStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

// Exactly the 36-character form: 8-4-4-4-12 hexadecimal digits, either case.
std::optional<QUuid> parseUuid(const QString& text)
{
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < 36; ++i) {
        const QChar c = text.at(i);
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return std::nullopt;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') ||
                     (c >= u'A' && c <= u'F'))) {
            return std::nullopt;
        }
    }
    return QUuid::fromString(text);
}

std::optional<QJsonArray> parseArray(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    return doc.array();
}

} // namespace

QByteArray encodePrices(const PriceTable& rows)
{
    QJsonArray array;
    for (const PriceRow& r : rows) {
        QJsonObject o;
        o.insert(QLatin1String("id"), r.id.toString(QUuid::WithoutBraces).toUpper());
        o.insert(QLatin1String("key"), r.key);
        o.insert(QLatin1String("input"), r.input);
        o.insert(QLatin1String("output"), r.output);
        o.insert(QLatin1String("cacheWrite"), r.cacheWrite);
        o.insert(QLatin1String("cacheRead"), r.cacheRead);
        array.append(o);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<PriceTable> decodePrices(const QByteArray& json)
{
    const std::optional<QJsonArray> array = parseArray(json);
    if (!array)
        return std::nullopt;
    PriceTable rows;
    rows.reserve(array->size());
    for (const QJsonValue& v : *array) {
        if (!v.isObject())
            return std::nullopt;
        const QJsonObject o = v.toObject();
        const QJsonValue id = o.value(QLatin1String("id"));
        const QJsonValue key = o.value(QLatin1String("key"));
        if (!id.isString() || !key.isString())
            return std::nullopt;
        const std::optional<QUuid> uuid = parseUuid(id.toString());
        if (!uuid)
            return std::nullopt;
        PriceRow row;
        row.id = *uuid;
        row.key = key.toString();
        const std::pair<const char*, double*> numbers[] = {{"input", &row.input},
                                                           {"output", &row.output},
                                                           {"cacheWrite", &row.cacheWrite},
                                                           {"cacheRead", &row.cacheRead}};
        for (const auto& [name, into] : numbers) {
            const QJsonValue n = o.value(QLatin1String(name));
            if (!n.isDouble())
                return std::nullopt;
            *into = n.toDouble();
        }
        rows.append(row);
    }
    return rows;
}

QByteArray encodeAdded(const QStringList& added)
{
    return QJsonDocument(QJsonArray::fromStringList(added)).toJson(QJsonDocument::Compact);
}

std::optional<QStringList> decodeAdded(const QByteArray& json)
{
    const std::optional<QJsonArray> array = parseArray(json);
    if (!array)
        return std::nullopt;
    QStringList added;
    added.reserve(array->size());
    for (const QJsonValue& v : *array) {
        if (!v.isString())
            return std::nullopt;
        added.append(v.toString());
    }
    return added;
}

namespace {

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace

bool writeFileAtomically(const QString& path, const QByteArray& bytes)
{
    // Write a temporary file beside the target, flush it to disk, then rename
    // it over the target: a crash or a full disk leaves either the old file or
    // the new one, never a truncated one.
    const QByteArray target = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    QByteArray temp = target + ".tmp-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat existing;
    const mode_t mode = ::stat(target.constData(), &existing) == 0 && S_ISREG(existing.st_mode)
                            ? (existing.st_mode & 07777)
                            : 0644;
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes.constData(), size_t(bytes.size())) &&
              ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.constData(), target.constData()) == 0;
    if (!ok) {
        ::unlink(temp.constData());
        return false;
    }
    // Make the rename itself durable.
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

std::optional<QByteArray> readFile(const QString& path)
{
    // Only a regular file is opened: a FIFO in its place would block.
    struct stat before;
    if (::stat(QFile::encodeName(path).constData(), &before) != 0 || !S_ISREG(before.st_mode))
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A folder opens on some systems; only a regular file counts.
    struct stat st;
    if (::fstat(file.handle(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxFileBytes)
        return std::nullopt;
    QByteArray bytes = file.read(maxFileBytes + 1);
    if (bytes.size() > maxFileBytes || file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

PriceTable loadPrices()
{
    if (const auto bytes = readFile(dir() + QStringLiteral("/prices.json")))
        if (auto rows = decodePrices(*bytes); rows && !rows->isEmpty())
            return *rows;
    return defaults();
}

QStringList loadAdded()
{
    if (const auto bytes = readFile(dir() + QStringLiteral("/projects.json")))
        if (auto added = decodeAdded(*bytes))
            return *added;
    return {};
}

bool savePrices(const PriceTable& rows)
{
    return writeFileAtomically(dir() + QStringLiteral("/prices.json"), encodePrices(rows));
}

bool saveAdded(const QStringList& added)
{
    return writeFileAtomically(dir() + QStringLiteral("/projects.json"), encodeAdded(added));
}

} // namespace PriceStore
