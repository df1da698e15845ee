/*
 * Runs an MQTT broker and its command-line clients as child processes for tests over real sockets.
 * Processes and tests meet through files in scratch folders: the broker writes its log there, a
 * subscriber writes one JSON line per message, and both are read back from the start at each look.
 * Child starts, awaits and stops the processes; Broker, Subscriber and the one-shot run() rest on
 * it. Readiness is found by polling with a limit, and a broken setup throws std::runtime_error.
 * Broker::start must come before a port given as 0 is used, since it picks the number.
 */
#include "tests/mqtt/broker.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <json/reader.h>
#include <json/value.h>

extern char** environ;

namespace mqtt_test {

namespace {

using namespace std::chrono_literals;

[[noreturn]] void broken(const std::string& what) { throw std::runtime_error(what); }

// The pointers lead into the given strings, so these must live and stay unchanged until the spawn
// is done. The closing null pointer marks the end for the new program.
std::vector<char*> c_words(std::vector<std::string>& words)
{
    std::vector<char*> out;
    for (std::string& w : words)
        out.push_back(&w[0]);
    out.push_back(nullptr);
    return out;
}

bool accepts_connections(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

std::string current_user()
{
    const passwd* pw = ::getpwuid(::getuid());
    return pw != nullptr ? pw->pw_name : "root";
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

} // namespace

ScratchDir::ScratchDir()
{
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the folder would land in the root directory.
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/mqtt-test.XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr)
        broken("mkdtemp: " + std::string(std::strerror(errno)));
    path_ = pattern;
}

// FTW_DEPTH hands over a folder's contents before the folder, because a folder must be empty to be
// removed. FTW_PHYS has symbolic links removed themselves and does not follow them out of the
// folder.
ScratchDir::~ScratchDir() { ::nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

void Child::start(const std::vector<std::string>& argv, const std::string& out, const std::string& err,
                  const std::vector<std::string>& environment)
{
    // Without this a process still running would lose its pid here and could no longer be stopped
    // or reaped.
    stop();
    std::vector<std::string> words = argv;
    std::vector<char*> args = c_words(words);
    // The given entries replace this process's of the same name.
    auto named_in = [&](const std::string& entry) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        return std::any_of(environment.begin(), environment.end(),
                           [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; });
    };
    std::vector<std::string> env_words = environment;
    for (char** e = environ; *e != nullptr; ++e)
        if (!named_in(*e))
            env_words.push_back(*e);
    std::vector<char*> env = c_words(env_words);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Appending lets output and errors share one file, as run() and the broker do, without
    // overwriting each other, and keeps the log of earlier starts.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // posix_spawnp returns its error number and need not set errno, so rc is what strerror gets.
    const int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // On failure the pid is unspecified; -1 keeps the later methods from signalling or
        // awaiting it.
        pid_ = -1;
        broken("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
}

// Returns the exit code, 128 plus the signal number for a killed process (SIGKILL gives 137), or
// -1 while it still runs. The loop looks before it checks the time, so a limit of 0 still makes
// one look.
int Child::wait_for_exit(std::chrono::milliseconds limit)
{
    if (pid_ <= 0)
        return status_;
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // waitpid has released the pid and the system may give it to another process, so it is
            // forgotten at once.
            pid_ = -1;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < end);
    return -1;
}

int Child::stop(int sig)
{
    // The guard matters for more than speed: kill with pid -1 would signal every process this user
    // may signal.
    if (pid_ <= 0)
        return status_;
    ::kill(pid_, sig);
    if (wait_for_exit(5s) >= 0)
        return status_;
    ::kill(pid_, SIGKILL);
    return wait_for_exit(5s);
}

int run(const std::vector<std::string>& argv, const std::string& log)
{
    Child child;
    child.start(argv, log, log);
    const int status = child.wait_for_exit(60s);
    if (status < 0)
        child.stop(SIGKILL);
    return status;
}

std::string read_file(const std::string& path)
{
    // A file that is not there reads as an empty text, so a log or an output can be looked at
    // before its writer has made it.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        broken("cannot write " + path);
}

void write_private_file(const std::string& path, const std::string& text)
{
    write_file(path, text);
    if (::chmod(path.c_str(), 0600) != 0)
        broken("cannot chmod " + path + ": " + std::strerror(errno));
}

std::string program(Tool tool)
{
    static const char* const kPaths[] = {MQTT_TEST_MOSQUITTO, MQTT_TEST_MOSQUITTO_SUB, MQTT_TEST_MOSQUITTO_PUB,
                                         MQTT_TEST_MOSQUITTO_PASSWD, MQTT_TEST_OPENSSL, MQTT_TEST_DRIVER,
                                         MQTT_TEST_METERHOST, MQTT_TEST_METERSIM};
    const std::string path = kPaths[static_cast<int>(tool)];
    // CMake stores a value ending in NOTFOUND for a program it did not find; callers get an empty
    // string for it.
    return path.find("NOTFOUND") == std::string::npos ? path : "";
}

std::vector<std::string> emulator()
{
    std::istringstream words(MQTT_TEST_EMULATOR);
    std::vector<std::string> out;
    for (std::string w; words >> w;)
        out.push_back(w);
    return out;
}

int free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        broken("no free port: " + std::string(std::strerror(errno)));
    ::close(fd);
    return ntohs(address.sin_port);
}

void Broker::start(std::vector<Listener>& listeners, const std::string& password_file)
{
    // Ports given as 0 are filled in in the caller's list, which tells the test where to connect.
    // The copy kept below lets restart() reuse the same ports.
    for (Listener& l : listeners)
        if (l.port == 0)
            l.port = free_port();
    listeners_ = listeners;
    password_file_ = password_file;
    restart();
}

void Broker::restart()
{
    // The broker keeps the user that runs the test (it would switch from root
    // to its own user, who cannot read the scratch folder).
    // Every log line, so that a test can tell a clean disconnect from a
    // connection that was dropped (and fired the client's will).
    std::string config = "user " + current_user() + "\npersistence false\nlog_type all\n";
    config += password_file_.empty() ? "allow_anonymous true\n"
                                     : "allow_anonymous false\npassword_file " + password_file_ + "\n";
    for (const Listener& l : listeners_) {
        config += "listener " + std::to_string(l.port) + " 127.0.0.1\n";
        if (!l.certfile.empty())
            config += "certfile " + l.certfile + "\nkeyfile " + l.keyfile + "\n";
    }
    write_file(dir_.file("mosquitto.conf"), config);
    // Child::start stops a broker that still runs. The log is appended to, so log() covers the
    // runs before as well.
    process_.start({program(Tool::mosquitto), "-c", dir_.file("mosquitto.conf")}, dir_.file("broker.log"),
                   dir_.file("broker.log"));
    // The second condition ends the wait early when the broker has died; eventually() then returns
    // true as well, so running() has to tell the two cases apart.
    for (const Listener& l : listeners_)
        if (!eventually([&] { return accepts_connections(l.port) || process_.wait_for_exit(0ms) >= 0; }, 10s) ||
            !process_.running())
            broken("the broker did not start: " + log());
}

void Broker::stop() { process_.stop(); }

void Broker::signal(int sig)
{
    if (process_.running())
        ::kill(process_.pid(), sig);
}

std::string Broker::log() const { return read_file(dir_.file("broker.log")); }

void Subscriber::start(int port, const std::vector<std::string>& topics, const ClientAuth& auth)
{
    // %j prints a message as one line of JSON. --retain-as-published keeps the retain flag as the
    // sender set it; without it the broker clears the flag on messages it forwards live. The
    // option belongs to MQTT 5, hence mqttv5.
    std::vector<std::string> argv = {program(Tool::mosquitto_sub), "-h", "127.0.0.1", "-p", std::to_string(port),
                                     "-q", "1", "-V", "mqttv5", "--retain-as-published", "-F", "%j",
                                     "-i", "test-" + name_};
    for (const std::string& t : topics) {
        argv.push_back("-t");
        argv.push_back(t);
    }
    if (!auth.user.empty())
        argv.insert(argv.end(), {"-u", auth.user, "-P", auth.password});
    if (!auth.cafile.empty())
        argv.insert(argv.end(), {"--cafile", auth.cafile});
    // Child opens the file for appending, so the old one is removed first; otherwise messages()
    // would return those of an earlier start too.
    const std::string out = dir_.file(name_ + ".sub");
    ::unlink(out.c_str());
    process_.start(argv, out, dir_.file(name_ + ".sub.err"));
}

std::vector<Received> Subscriber::messages() const
{
    std::vector<Received> out;
    std::istringstream lines(read_file(dir_.file(name_ + ".sub")));
    Json::CharReaderBuilder builder;
    for (std::string line; std::getline(lines, line);) {
        // A line still being written has no line feed yet: getline gives it
        // only at the end of the file, where it is left for the next look.
        if (lines.eof())
            break;
        Json::Value v;
        std::istringstream one(line);
        std::string errors;
        if (!Json::parseFromStream(builder, one, &v, &errors))
            continue;
        out.push_back({v["topic"].asString(), v["payload"].asString(), v["qos"].asInt(), v["retain"].asInt() != 0});
    }
    return out;
}

bool Subscriber::wait_for(const std::function<bool(const std::vector<Received>&)>& done,
                          std::chrono::milliseconds limit) const
{
    return eventually([&] { return done(messages()); }, limit);
}

// Searches from the newest message back. The result points into the given vector and is null when
// nothing came on the topic, so a temporary must not be passed and the result kept.
const Received* Subscriber::last_on(const std::vector<Received>& messages, const std::string& topic)
{
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if (it->topic == topic)
            return &*it;
    return nullptr;
}

bool publish(int port, const std::string& topic, const std::string& payload, bool retain)
{
    std::vector<std::string> argv = {program(Tool::mosquitto_pub), "-h", "127.0.0.1", "-p", std::to_string(port),
                                     "-q", "1", "-t", topic};
    // A payload that no command line can carry (a NUL byte, many megabytes)
    // goes through a file.
    const bool through_file = payload.find('\0') != std::string::npos || payload.size() > 65536;
    ScratchDir dir;
    if (through_file) {
        write_file(dir.file("payload"), payload);
        argv.insert(argv.end(), {"-f", dir.file("payload")});
    } else {
        argv.insert(argv.end(), {"-m", payload});
    }
    if (retain)
        argv.push_back("-r");
    return run(argv, "/dev/null") == 0;
}

Certificates make_certificates(const ScratchDir& dir)
{
    const std::string openssl = program(Tool::openssl);
    const std::string log = dir.file("openssl.log");
    auto must = [&](const std::vector<std::string>& argv) {
        if (run(argv, log) != 0)
            broken("openssl failed: " + read_file(log));
    };
    auto make_ca = [&](const std::string& name) {
        must({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", dir.file(name + ".key"), "-out", dir.file(name + ".crt"), "-days", "2", "-subj",
              "/CN=" + name});
        return dir.file(name + ".crt");
    };
    auto make_server = [&](const std::string& name, const std::string& alt) {
        write_file(dir.file(name + ".ext"), "subjectAltName=" + alt + "\n");
        must({openssl, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
              dir.file(name + ".key"), "-out", dir.file(name + ".csr"), "-subj", "/CN=" + name});
        must({openssl, "x509", "-req", "-in", dir.file(name + ".csr"), "-CA", dir.file("test-ca.crt"), "-CAkey",
              dir.file("test-ca.key"), "-CAcreateserial", "-out", dir.file(name + ".crt"), "-days", "2", "-extfile",
              dir.file(name + ".ext")});
    };
    Certificates c;
    // Must come before make_server, which signs with the key and certificate made here.
    c.ca = make_ca("test-ca");
    c.other_ca = make_ca("other-ca");
    make_server("here", "IP:127.0.0.1");
    make_server("elsewhere", "DNS:elsewhere.example");
    c.here_cert = dir.file("here.crt");
    c.here_key = dir.file("here.key");
    c.elsewhere_cert = dir.file("elsewhere.crt");
    c.elsewhere_key = dir.file("elsewhere.key");
    return c;
}

void make_password_file(const ScratchDir& dir, const std::string& path, const std::string& user,
                        const std::string& password)
{
    const std::string log = dir.file("passwd.log");
    if (run({program(Tool::mosquitto_passwd), "-b", "-c", path, user, password}, log) != 0)
        broken("mosquitto_passwd failed: " + read_file(log));
}

std::vector<PasswordCase> password_cases(const ScratchDir& dir, const std::string& secret)
{
    write_private_file(dir.file("secret"), secret + "\n");
    write_private_file(dir.file("wrong"), "not-" + secret + "\n");
    // An empty MQTT_PASSWORD= replaces one inherited from the test's own environment. In the third
    // case the environment holds the right password, so a connection that succeeds would show that
    // the file was ignored.
    return {
        {"from a file", {"--mqtt-password-file", dir.file("secret")}, {"MQTT_PASSWORD="}, true},
        {"from the environment", {}, {"MQTT_PASSWORD=" + secret}, true},
        // The file is taken before the environment.
        {"a wrong one from a file", {"--mqtt-password-file", dir.file("wrong")}, {"MQTT_PASSWORD=" + secret}, false},
        {"none", {}, {"MQTT_PASSWORD="}, false},
    };
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done())
            return true;
        // Checked after done(), so the condition is tested at least once, and once more after the
        // last sleep.
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
}

SilentListener::SilentListener(bool full)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    // Without full the kernel completes connections into the queue while nobody accepts them, so a
    // client connects and then hears nothing.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, full ? 0 : 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        broken("cannot listen on loopback: " + std::string(std::strerror(errno)));
    port_ = ntohs(a.sin_port);
    // Connections that are never accepted fill the queue (its length is the
    // backlog plus one); the next attempts get no answer at all.
    for (int k = 0; full && k < 4; ++k) {
        // Non-blocking, because a connect to the full queue would otherwise wait here for an
        // answer; its result does not matter.
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers_.push_back(c);
    }
}

SilentListener::~SilentListener()
{
    for (int c : fillers_)
        ::close(c);
    ::close(fd_);
}

} // namespace mqtt_test
