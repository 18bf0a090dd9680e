// cobaltrow-statusline: the command Claude Code runs to draw its status line,
// several times a second, with the session's state as JSON on standard
// input. It keeps the plan-limit windows of that state for Cobaltrow, then
// hands the same input to the status-line command the user had before (or
// prints a short line of its own). Nothing here may break Claude Code's
// status line: every step that fails is skipped.
//
// Plain C++ and simdjson: it starts and ends within a few milliseconds.

#include <simdjson.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ondemand = simdjson::ondemand;

namespace {

constexpr size_t maxInput = size_t(1) << 20;
constexpr int commandSeconds = 10;

// Standard input, whole: at most maxInput bytes are kept, the rest is read
// and dropped so that the writer is never left blocked.
std::string readInput()
{
    std::string in;
    in.reserve(64 * 1024);
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(0, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (in.size() < maxInput)
            in.append(chunk, std::min(size_t(n), maxInput - in.size()));
    }
    return in;
}

std::string homeFolder()
{
    if (const char* h = std::getenv("HOME"); h && *h)
        return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return {};
}

// $VARIABLE when it is an absolute path, else the home folder's `fallback`.
std::string xdgFolder(const char* variable, const char* fallback)
{
    if (const char* v = std::getenv(variable); v && v[0] == '/')
        return v;
    const std::string home = homeFolder();
    return home.empty() ? std::string() : home + fallback;
}

// Creates `path` and its missing parents (private to the user).
bool makeFolders(const std::string& path)
{
    if (path.empty())
        return false;
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        const std::string part = path.substr(0, i);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

// Replaces `path` with `bytes` through a temporary file in its folder, so
// that a reader sees the old file or the new one, never a part; mode 0600.
void replaceFile(const std::string& path, std::string_view bytes)
{
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return;
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, bytes);
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0)
        ::unlink(temp.c_str());
}

// What the status line is drawn from.
struct Input {
    std::optional<std::string_view> rateLimits; // the raw JSON of the object
    std::optional<std::string_view> sessionId;  // the raw JSON of the string
    std::string model;                          // model.display_name
};

Input readState(std::string& in)
{
    Input out;
    const size_t length = in.size();
    in.resize(length + simdjson::SIMDJSON_PADDING);
    ondemand::parser parser;
    ondemand::document doc;
    if (parser.iterate(in.data(), length, in.size()).get(doc))
        return out;
    ondemand::object top;
    if (doc.get_object().get(top))
        return out;
    Input found;
    for (auto field : top) {
        std::string_view key;
        if (field.unescaped_key().get(key))
            return out;
        ondemand::value v = field.value();
        ondemand::json_type t;
        if (v.type().get(t))
            return out;
        if (key == "rate_limits" && t == ondemand::json_type::object) {
            ondemand::object o;
            std::string_view raw;
            if (v.get_object().get(o) || o.raw_json().get(raw))
                return out;
            found.rateLimits = raw;
        } else if (key == "session_id" && t == ondemand::json_type::string) {
            found.sessionId = v.raw_json_token();
            std::string_view s;
            if (v.get_string().get(s))
                return out;
        } else if (key == "model" && t == ondemand::json_type::object) {
            ondemand::object m;
            if (v.get_object().get(m))
                return out;
            for (auto mf : m) {
                std::string_view mk;
                if (mf.unescaped_key().get(mk))
                    return out;
                if (mk != "display_name")
                    continue;
                std::string_view name;
                if (mf.value().get_string().get(name) == simdjson::SUCCESS)
                    found.model.assign(name);
            }
        }
    }
    if (doc.current_location().error() == simdjson::SUCCESS) // something after the object
        return out;
    in.resize(length);
    return found;
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The five_hour window's used percentage, if the limits give one.
std::optional<double> fiveHourPercent(std::string_view rateLimits)
{
    simdjson::dom::parser parser;
    simdjson::dom::element e;
    if (parser.parse(rateLimits.data(), rateLimits.size()).get(e))
        return std::nullopt;
    double used;
    if (e["five_hour"]["used_percentage"].get(used))
        return std::nullopt;
    return used;
}

// Keeps the limits for Cobaltrow: {"readAt","sessionId","rate_limits"} in
// $XDG_STATE_HOME/Cobaltrow/claude-limits.json.
void keepLimits(const Input& input)
{
    if (!input.rateLimits)
        return;
    // The object must be whole JSON (the rest of the input was not all read).
    simdjson::dom::parser check;
    if (check.parse(input.rateLimits->data(), input.rateLimits->size()).error())
        return;
    const std::string base = xdgFolder("XDG_STATE_HOME", "/.local/state");
    if (base.empty())
        return;
    const std::string folder = base + "/Cobaltrow";
    if (!makeFolders(folder))
        return;
    std::string out = "{\"readAt\":" + std::to_string(static_cast<long long>(std::time(nullptr))) +
                      ",\"sessionId\":";
    out += input.sessionId ? std::string(*input.sessionId) : std::string("null");
    out += ",\"rate_limits\":";
    out += trimmed(*input.rateLimits);
    out += "}\n";
    replaceFile(folder + "/claude-limits.json", out);
}

// The command of the status line saved when the bridge was switched on.
std::optional<std::string> savedCommand()
{
    const std::string base = xdgFolder("XDG_DATA_HOME", "/.local/share");
    if (base.empty())
        return std::nullopt;
    simdjson::padded_string text;
    if (simdjson::padded_string::load(base + "/Cobaltrow/statusline.json").get(text))
        return std::nullopt;
    simdjson::dom::parser parser;
    simdjson::dom::element saved;
    if (parser.parse(text).get(saved))
        return std::nullopt;
    std::string_view type, command;
    if (saved["statusLine"]["type"].get(type) || type != "command" ||
        saved["statusLine"]["command"].get(command) || command.empty())
        return std::nullopt;
    return std::string(command);
}

int sigchldPipe[2] = {-1, -1};

void onChild(int)
{
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = ::write(sigchldPipe[1], "x", 1);
    errno = saved;
}

bool makePipe(int fds[2])
{
    if (::pipe(fds) != 0)
        return false;
    for (int i = 0; i < 2; ++i)
        ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
    return true;
}

double monotonicSeconds()
{
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Runs `command` through /bin/sh with `input` on its standard input and this
// program's output as its own; its exit status, or 128 + the signal that
// ended it. After commandSeconds it is killed, with what it started.
int runCommand(const std::string& command, std::string_view input)
{
    int in[2];
    if (!makePipe(sigchldPipe) || !makePipe(in))
        return 1;
    ::fcntl(sigchldPipe[0], F_SETFL, O_NONBLOCK);
    ::fcntl(sigchldPipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction sa = {};
    sa.sa_handler = onChild;
    sa.sa_flags = SA_NOCLDSTOP;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGCHLD, &sa, nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        return 1;
    if (pid == 0) {
        ::setpgid(0, 0);
        signal(SIGPIPE, SIG_DFL);
        ::dup2(in[0], 0);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::setpgid(pid, pid); // also here, so that the kill below reaches the group either way
    ::close(in[0]);
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);
    int writer = in[1];
    const double deadline = monotonicSeconds() + commandSeconds;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        const double left = deadline - monotonicSeconds();
        if (left <= 0) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        pollfd fds[2] = {{sigchldPipe[0], POLLIN, 0}, {writer, POLLOUT, 0}};
        const int n = ::poll(fds, writer >= 0 ? 2 : 1, int(left * 1000) + 1);
        if (n < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (::read(sigchldPipe[0], drain, sizeof drain) > 0) {
            }
        }
        if (writer >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t w = ::write(writer, input.data(), input.size());
            if (w > 0)
                input.remove_prefix(size_t(w));
            if (input.empty() || (w < 0 && errno != EAGAIN && errno != EINTR)) {
                ::close(writer);
                writer = -1;
            }
        }
    }
    if (writer >= 0)
        ::close(writer);
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

} // namespace

int main()
{
    signal(SIGPIPE, SIG_IGN);
    std::string in = readInput();
    const std::string input = in; // as given, for the saved command
    const Input state = readState(in);
    keepLimits(state);

    if (const std::optional<std::string> command = savedCommand()) {
        std::fflush(stdout);
        return runCommand(*command, input);
    }
    std::string line = state.model.empty() ? std::string("Claude") : state.model;
    if (state.rateLimits)
        if (const std::optional<double> used = fiveHourPercent(*state.rateLimits)) {
            char pct[64];
            std::snprintf(pct, sizeof pct, " \xC2\xB7 5h %.0f %%", *used);
            line += pct;
        }
    line += '\n';
    writeAll(1, line);
    return 0;
}
