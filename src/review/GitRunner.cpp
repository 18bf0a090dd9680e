#include "review/GitRunner.h"

#include <QDir>

extern char** environ;

namespace {

using Setting = QPair<QString, QString>;

// What every neutralised command gets, whatever the configuration says.
const QList<Setting>& fixedSettings()
{
    static const QList<Setting> s{
        {QStringLiteral("core.fsmonitor"), QStringLiteral("false")},
        {QStringLiteral("core.hooksPath"), QStringLiteral("/dev/null")},
        // A submodule's own configuration is not read here, so nothing may
        // run inside one: its work tree is not looked into (a moved commit
        // still shows), and no command recurses or summarises.
        {QStringLiteral("diff.ignoreSubmodules"), QStringLiteral("dirty")},
        {QStringLiteral("status.submoduleSummary"), QStringLiteral("false")},
        {QStringLiteral("submodule.recurse"), QStringLiteral("false")},
        {QStringLiteral("diff.submodule"), QStringLiteral("short")},
        // No transport: a partial clone's missing object would otherwise be
        // fetched through the remote's upload-pack, ssh command or helper.
        {QStringLiteral("protocol.allow"), QStringLiteral("never")},
        {QStringLiteral("log.showSignature"), QStringLiteral("false")},
    };
    return s;
}

// The Git variables of our own environment that may reach Git: who commits,
// and where the user's configuration lives. Every other GIT_* variable is
// dropped: they redirect Git to another repository or index, name programs
// (GIT_EXTERNAL_DIFF, GIT_SSH_COMMAND, GIT_ASKPASS, GIT_EDITOR, GIT_PAGER,
// GIT_EXEC_PATH), add configuration or write traces.
bool keptGitVariable(const QString& name)
{
    static const QStringList kept{
        QStringLiteral("GIT_AUTHOR_NAME"),     QStringLiteral("GIT_AUTHOR_EMAIL"),
        QStringLiteral("GIT_AUTHOR_DATE"),     QStringLiteral("GIT_COMMITTER_NAME"),
        QStringLiteral("GIT_COMMITTER_EMAIL"), QStringLiteral("GIT_COMMITTER_DATE"),
        QStringLiteral("GIT_CONFIG_GLOBAL"),   QStringLiteral("GIT_CONFIG_SYSTEM"),
        QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("GIT_CEILING_DIRECTORIES"),
    };
    return kept.contains(name);
}

QList<QByteArray> environmentFor(bool repositoryHooks, const QList<Setting>& viaEnvironment)
{
    // Taken as bytes, so that values that are not UTF-8 pass unchanged.
    QList<QByteArray> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const QByteArray entry(*e);
        const QByteArray name = entry.left(entry.indexOf('='));
        if (name.startsWith("GIT_") && !keptGitVariable(QString::fromLatin1(name)))
            continue;
        env << entry;
    }
    env << "GIT_PAGER=cat"
        << "GIT_TERMINAL_PROMPT=0"
        << "GIT_EDITOR=:"
        << "GIT_SEQUENCE_EDITOR=:";
    if (repositoryHooks)
        return env;
    // An allow list naming no transport refuses every one, whatever
    // protocol.<name>.allow the configuration sets.
    env << "GIT_ALLOW_PROTOCOL="
        << "GIT_PROTOCOL_FROM_USER=0"
        << "GIT_NO_LAZY_FETCH=1";
    // Looking takes no lock: a status does not write the index back, so an
    // agent's own Git never finds it locked by us.
    env << "GIT_OPTIONAL_LOCKS=0";
    if (!viaEnvironment.isEmpty()) {
        env << "GIT_CONFIG_COUNT=" + QByteArray::number(viaEnvironment.size());
        for (qsizetype i = 0; i < viaEnvironment.size(); ++i) {
            const QByteArray n = QByteArray::number(i);
            env << "GIT_CONFIG_KEY_" + n + '=' + viaEnvironment[i].first.toUtf8()
                << "GIT_CONFIG_VALUE_" + n + '=' + viaEnvironment[i].second.toUtf8();
        }
    }
    return env;
}

// The commands that can show a patch, and so run a diff driver.
bool showsDiffs(const QString& command)
{
    return command == QLatin1String("diff") || command == QLatin1String("log") ||
           command == QLatin1String("show");
}

// "<section>.<name>.<key>" → name; empty when the key has no name part.
QString subsection(const QString& key)
{
    const qsizetype first = key.indexOf(u'.');
    const qsizetype last = key.lastIndexOf(u'.');
    return first >= 0 && last > first ? key.mid(first + 1, last - first - 1) : QString();
}

} // namespace

GitRunner::GitRunner(QString folder) : m_folder(std::move(folder)) {}

const QString& GitRunner::program()
{
    static const QString p = QStringLiteral("/usr/bin/git");
    return p;
}

const GitRunner::Config& GitRunner::config() const
{
    if (m_config)
        return *m_config;
    m_config.emplace();
    Config& c = *m_config;
    // The read itself runs neutralised, with the fixed settings only.
    GitRunner reader(m_folder);
    reader.m_config.emplace();
    const ShellResult r = reader.run(
        {QStringLiteral("config"), QStringLiteral("-z"), QStringLiteral("--show-scope"),
         QStringLiteral("--get-regexp"), QStringLiteral("^(filter|merge)\\.|^core\\.hookspath$")});
    // 1: nothing matched.
    if (r.code != 0 && r.code != 1) {
        c.failure = r;
        if (c.failure->err.isEmpty())
            c.failure->err = QStringLiteral("git config exited with status %1").arg(r.code);
        if (c.failure->code == 0)
            c.failure->code = -1;
        return c;
    }
    // Entries: <scope> NUL <key> LF <value> NUL.
    const QStringList fields = r.out.split(u'\0');
    for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
        const QString& scope = fields[i];
        const QString& entry = fields[i + 1];
        const qsizetype lf = entry.indexOf(u'\n');
        const QString key = lf >= 0 ? entry.left(lf) : entry;
        const QString value = lf >= 0 ? entry.mid(lf + 1) : QString();
        if (key == QLatin1String("core.hookspath")) {
            // The command scope is our own override.
            if (scope != QLatin1String("command"))
                c.hooksPath = value;
            continue;
        }
        const QString name = subsection(key);
        if (name.isEmpty())
            continue;
        QStringList& names = key.startsWith(QLatin1String("filter.")) ? c.filters : c.mergeDrivers;
        if (!names.contains(name))
            names << name;
    }
    if (c.hooksPath && c.hooksPath->startsWith(QLatin1String("~/")))
        c.hooksPath = QDir::homePath() + c.hooksPath->mid(1);
    return c;
}

std::optional<QString> GitRunner::hooksPath() const
{
    return config().hooksPath;
}

GitRunner::Invocation GitRunner::invocation(const QStringList& args, bool repositoryHooks) const
{
    Invocation inv;
    inv.args << QStringLiteral("--no-pager") << QStringLiteral("-C") << m_folder;
    if (repositoryHooks) {
        inv.args << args;
        inv.environment = environmentFor(true, {});
        return inv;
    }
    const Config& c = config();
    if (c.failure) {
        inv.failure = c.failure;
        return inv;
    }
    QList<Setting> settings = fixedSettings();
    for (const QString& name : c.filters) {
        const QString prefix = QStringLiteral("filter.") + name + u'.';
        settings << Setting{prefix + QStringLiteral("clean"), QString()}
                 << Setting{prefix + QStringLiteral("smudge"), QString()}
                 << Setting{prefix + QStringLiteral("process"), QString()}
                 << Setting{prefix + QStringLiteral("required"), QStringLiteral("false")};
    }
    // An empty command line is no program: Git reports the merge as failed.
    for (const QString& name : c.mergeDrivers)
        settings << Setting{QStringLiteral("merge.") + name + QStringLiteral(".driver"), QString()};

    inv.args << QStringLiteral("--literal-pathspecs");
    // "-c" splits at the first '=', so a name holding one goes through the
    // environment, which carries key and value apart.
    QList<Setting> viaEnvironment;
    for (const Setting& s : settings) {
        if (s.first.contains(u'='))
            viaEnvironment << s;
        else
            inv.args << QStringLiteral("-c") << s.first + u'=' + s.second;
    }
    if (!args.isEmpty()) {
        inv.args << args.first();
        if (showsDiffs(args.first()))
            inv.args << QStringLiteral("--no-ext-diff") << QStringLiteral("--no-textconv")
                     << QStringLiteral("--no-color");
        inv.args << args.mid(1);
    }
    inv.environment = environmentFor(false, viaEnvironment);
    return inv;
}

ShellResult GitRunner::run(const QStringList& args, const GitRun& how) const
{
    Invocation inv = invocation(args, how.repositoryHooks);
    if (inv.failure)
        return *inv.failure;
    RunOptions options = how.process;
    options.environment = std::move(inv.environment);
    return runProcess(program(), inv.args, std::nullopt, how.stdinText, options);
}
