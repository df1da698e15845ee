#pragma once

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// The other side of the gateway in the tests: a mosquitto broker started on
// 127.0.0.1 on a free port with a configuration written into a scratch
// folder, and Debian's mosquitto_sub and mosquitto_pub as its clients. Every
// process is ended by its pid, every wait is bounded.
namespace mqtt_test {

// A scratch folder, removed with everything in it.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A program started in the background, its standard output and error in files.
class Child {
public:
    Child() = default;
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // `environment` entries ("NAME=VALUE") come on top of this process's.
    void start(const std::vector<std::string>& argv, const std::string& out, const std::string& err,
               const std::vector<std::string>& environment = {});
    // Sends `sig` and waits up to 5 s for the end (then SIGKILL). The exit
    // status, or 128 + the signal.
    int stop(int sig = SIGTERM);
    // Waits up to `limit` for the program to end; -1 when it is still running.
    int wait_for_exit(std::chrono::milliseconds limit);
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// Runs a program to its end (at most 60 s); its exit status. Output goes to
// `log` (appended).
int run(const std::vector<std::string>& argv, const std::string& log);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);
// A file only its owner may read (a password file).
void write_private_file(const std::string& path, const std::string& text);
// The programs the build found, "" for one it did not.
enum class Tool { mosquitto, mosquitto_sub, mosquitto_pub, mosquitto_passwd, openssl, gateway_driver, meterhost, metersim };
std::string program(Tool tool);
// The emulator words a cross build runs its own programs under.
std::vector<std::string> emulator();

// A port on 127.0.0.1 that was free a moment ago.
int free_port();

struct Listener {
    int port = 0;
    // TLS: the broker's certificate, its key; empty for plain MQTT.
    std::string certfile;
    std::string keyfile;
};

class Broker {
public:
    explicit Broker(const ScratchDir& dir) : dir_(dir) {}
    ~Broker() { stop(); }

    // Starts mosquitto with these listeners (a port of 0 is picked free and
    // written back) and, when `password_file` is given, no anonymous clients.
    // Waits until every listener takes connections.
    void start(std::vector<Listener>& listeners, const std::string& password_file = "");
    // Starts it again with the same listeners, after stop().
    void restart();
    void stop();
    // Sends `sig` to the broker: SIGSTOP holds it with its connections open
    // (nothing is acknowledged), SIGCONT lets it go on, SIGKILL ends it
    // without a word to its clients.
    void signal(int sig);
    int port() const { return listeners_.at(0).port; }
    std::string log() const;

private:
    const ScratchDir& dir_;
    std::vector<Listener> listeners_;
    std::string password_file_;
    Child process_;
};

// One message as mosquitto_sub printed it.
struct Received {
    std::string topic;
    std::string payload;
    int qos = 0;
    bool retain = false;
};

struct ClientAuth {
    std::string user;
    std::string password;
    std::string cafile;
};

// mosquitto_sub on `topics` at QoS 1, every message's retain flag as it was
// published (MQTT 5), printed one per line into a file.
class Subscriber {
public:
    Subscriber(const ScratchDir& dir, const std::string& name) : dir_(dir), name_(name) {}
    void start(int port, const std::vector<std::string>& topics, const ClientAuth& auth = ClientAuth());
    void stop() { process_.stop(); }
    std::vector<Received> messages() const;
    // Waits up to `limit` until `done` holds for what has arrived.
    bool wait_for(const std::function<bool(const std::vector<Received>&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // The last message on `topic`, or null.
    static const Received* last_on(const std::vector<Received>& messages, const std::string& topic);

private:
    const ScratchDir& dir_;
    std::string name_;
    Child process_;
};

// mosquitto_pub of one message at QoS 1; true when it was delivered.
bool publish(int port, const std::string& topic, const std::string& payload, bool retain = false);

// A CA, and broker certificates signed by it for 127.0.0.1 and for another
// name; a second CA that signed nothing the broker shows. Made by openssl in
// `dir`.
struct Certificates {
    std::string ca;
    std::string other_ca;
    std::string here_cert, here_key;
    std::string elsewhere_cert, elsewhere_key;
};
Certificates make_certificates(const ScratchDir& dir);

// A password file for the broker with one user, made by mosquitto_passwd.
void make_password_file(const ScratchDir& dir, const std::string& path, const std::string& user,
                        const std::string& password);

// The ways a password reaches meterhost, for a broker whose user "meter" has
// `secret` (its password file made in `dir`): meterhost's further options, its
// environment, and whether it gets in.
struct PasswordCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> environment;
    bool connects;
};
std::vector<PasswordCase> password_cases(const ScratchDir& dir, const std::string& secret);

// A listener on a free loopback port that takes connections and never says a
// word: a broker that does not answer CONNECT. A full one has its queue of
// connections filled, so that the kernel drops further attempts unanswered,
// as a host does whose firewall drops the packets.
class SilentListener {
public:
    explicit SilentListener(bool full = false);
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

// Polls `done` every 20 ms for up to `limit`.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace mqtt_test
