#pragma once

// Every test program runs in a sandbox of its own: a fresh temporary folder
// holding the home folder, the XDG data, config, cache, state and runtime
// folders and the temporary folder, set before Qt or any of our code looks at the environment. Git gets its own
// global config and identity there. The folder is removed at exit.
//
// Use COBALTROW_TEST_MAIN(TestClass) for tests without widgets and
// COBALTROW_WIDGET_TEST_MAIN(TestClass) for widget tests.

#include <QCoreApplication>
#ifdef QT_WIDGETS_LIB
#include <QApplication>
#endif
#include <QDir>
#include <QFile>
#include <QString>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace cobaltrow::test {

struct Sandbox {
    std::string base;
    std::string home;
    std::string data;
    std::string tmp;
    std::string runtime;
    std::string config;
    std::string cache;
    std::string state;
};

inline Sandbox& sandbox()
{
    // A static in an inline function is one object for the whole program, whichever source file
    // asks for it.
    static Sandbox s;
    return s;
}

inline QString homeDir() { return QString::fromStdString(sandbox().home); }
inline QString dataDir() { return QString::fromStdString(sandbox().data); }
inline QString tmpDir() { return QString::fromStdString(sandbox().tmp); }
inline QString baseDir() { return QString::fromStdString(sandbox().base); }
inline QString runtimeDir() { return QString::fromStdString(sandbox().runtime); }
inline QString cacheDir() { return QString::fromStdString(sandbox().cache); }
inline QString stateDir() { return QString::fromStdString(sandbox().state); }
inline QString configDir() { return QString::fromStdString(sandbox().config); }

inline void writeText(const std::string& path, const std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

inline void prepareEnvironment()
{
    const char* parent = std::getenv("TMPDIR");
    std::string templ = std::string(parent && *parent ? parent : "/tmp") + "/cobaltrow-test-XXXXXX";
    if (!mkdtemp(templ.data()))
        std::abort();
    Sandbox& s = sandbox();
    s.base = templ;
    s.home = s.base + "/home";
    s.data = s.base + "/data";
    s.tmp = s.base + "/tmp";
    s.runtime = s.base + "/run";
    s.config = s.base + "/config";
    s.cache = s.base + "/cache";
    s.state = s.base + "/state";
    for (const auto& d : {s.home, s.data, s.tmp, s.runtime, s.config, s.cache, s.state})
        std::filesystem::create_directories(d);
    // The runtime folder is private, as a session's is.
    std::filesystem::permissions(s.runtime, std::filesystem::perms::owner_all);

    const std::string gitConfig = s.base + "/gitconfig";
    writeText(gitConfig, "[user]\n\tname = Cobaltrow Test\n\temail = test@cobaltrow.invalid\n"
                         "[init]\n\tdefaultBranch = main\n"
                         "[commit]\n\tgpgsign = false\n");

    setenv("HOME", s.home.c_str(), 1);
    setenv("XDG_DATA_HOME", s.data.c_str(), 1);
    setenv("TMPDIR", s.tmp.c_str(), 1);
    // Where a started app looks for a running one: never the session's.
    setenv("XDG_RUNTIME_DIR", s.runtime.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("GIT_CONFIG_GLOBAL", gitConfig.c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    setenv("GIT_AUTHOR_NAME", "Cobaltrow Test", 1);
    setenv("GIT_AUTHOR_EMAIL", "test@cobaltrow.invalid", 1);
    setenv("GIT_COMMITTER_NAME", "Cobaltrow Test", 1);
    setenv("GIT_COMMITTER_EMAIL", "test@cobaltrow.invalid", 1);
    setenv("XDG_CONFIG_HOME", s.config.c_str(), 1);
    setenv("XDG_CACHE_HOME", s.cache.c_str(), 1);
    setenv("XDG_STATE_HOME", s.state.c_str(), 1);
    // The folders other programs would read as the user's: none of theirs.
    unsetenv("XDG_CONFIG_DIRS");
    unsetenv("XDG_DATA_DIRS");
    unsetenv("CLAUDE_CONFIG_DIR");
    unsetenv("CODEX_HOME");
    unsetenv("COPILOT_HOME");
    unsetenv("QWEN_HOME");
    unsetenv("OPENCODE_DB");
    unsetenv("GIT_DIR");
    unsetenv("GIT_WORK_TREE");

    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(sandbox().base, ec);
    });
}

} // namespace cobaltrow::test

#define COBALTROW_TEST_MAIN(TestObject)                                                           \
    int main(int argc, char** argv)                                                               \
    {                                                                                             \
        cobaltrow::test::prepareEnvironment();                                                    \
        QCoreApplication app(argc, argv);                                                         \
        TestObject tc;                                                                            \
        return QTest::qExec(&tc, argc, argv);                                                     \
    }

#ifdef QT_WIDGETS_LIB
// The test object is declared after the QApplication and so destroyed before it, as widgets it may
// hold require.
#define COBALTROW_WIDGET_TEST_MAIN(TestObject)                                                    \
    int main(int argc, char** argv)                                                               \
    {                                                                                             \
        cobaltrow::test::prepareEnvironment();                                                    \
        QApplication app(argc, argv);                                                             \
        TestObject tc;                                                                            \
        return QTest::qExec(&tc, argc, argv);                                                     \
    }
#endif
