#pragma once

// Real transcript folders in the test's sandboxed home, read back through
// the Store's own reload.

#include "catalogue/Store.h"
#include "support/TestEnv.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

inline QString projectsRoot()
{
    return cobaltrow::test::homeDir() + QStringLiteral("/.claude/projects");
}

// One transcript for the working folder `cwd`, with one assistant message of
// `model` per entry of `inputs` (input tokens only), all logged now.
inline void writeTranscript(const QString& cwd, const QList<qint64>& inputs,
                            const QString& model = QStringLiteral("claude-sonnet-4"))
{
    const QString dir = projectsRoot() + QLatin1Char('/') +
                        QString(cwd).replace(QLatin1Char('/'), QLatin1Char('-'));
    QDir().mkpath(dir);
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    auto line = [](const QJsonObject& o) {
        return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    };
    QByteArray text = line({{"type", "user"},
                            {"cwd", cwd},
                            {"timestamp", now},
                            {"message", QJsonObject{{"content", "hello"}}}});
    int n = 0;
    for (qint64 input : inputs) {
        const QJsonObject usage{{"input_tokens", input},
                                {"output_tokens", 0},
                                {"cache_creation_input_tokens", 0},
                                {"cache_read_input_tokens", 0}};
        text += line({{"type", "assistant"},
                      {"cwd", cwd},
                      {"timestamp", now},
                      {"message", QJsonObject{{"id", QStringLiteral("m%1").arg(++n)},
                                              {"model", model},
                                              {"usage", usage}}}});
    }
    QFile f(dir + QStringLiteral("/session.jsonl"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

inline void reload(Store& store)
{
    QFuture<void> done = store.reload();
    QTRY_VERIFY(done.isFinished());
}
