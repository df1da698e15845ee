/*
 * Turns the MQTT options into an MqttOptions and fetches the password for the broker.
 * parse_mqtt_option takes the options one by one, then finish_mqtt_options checks the
 * combinations, and read_mqtt_password works on the finished options, whose user name, host and
 * TLS setting decide what it takes and which notes it adds. A password file passes through
 * first_line, which opens it, reads it within a limit and cuts it to one line. Failures come back
 * as false with a reason, while doubtful but workable settings only yield notes.
 */
#include "tools/meterhost/cli/mqtt_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hostrun/file_kind.h"
#include "hostrun/regular_file.h"
#include "tools/common/host_port.h"
#include "tools/common/number_arg.h"
#include "tools/meterhost/cli/option_ids.h"
#include "tools/meterhost/cli/secret_text.h"
#include "tools/meterhost/cli/topic_prefix.h"

namespace meterhost {

namespace {

// HOST, HOST:PORT, [IPV6] or [IPV6]:PORT.
bool parse_broker(const std::string& text, MqttOptions& o)
{
    std::string host;
    std::string port;
    if (!tools::split_host_port(text, host, port))
        return false;
    o.enabled = true;
    o.host = host;
    // std::stoi throws on text that is not a number or does not fit an int, so this relies on
    // split_host_port letting only a valid port through. 0 stands for no port given, and
    // effective_port() then picks one by TLS.
    o.port = port.empty() ? 0 : std::stoi(port);
    return true;
}

// The text as it may be shown on a terminal: bytes outside printable ASCII
// as \xNN.
std::string printable(const std::string& text)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        // char may be signed, and a negative value would index outside kHex. As unsigned, a line
        // feed becomes \x0a and the byte 0xc3 becomes \xc3.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f) {
            out += c;
        } else {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        }
    }
    return out;
}

// out changes only when the text is valid, so a refused prefix leaves the earlier one in place.
bool topic_option(const char* name, const std::string& text, std::string& out, std::string& error)
{
    if (valid_topic_prefix(text)) {
        out = text;
        return true;
    }
    error = std::string("--") + name +
            " wants topic levels separated by \"/\" in UTF-8, without \"+\" and \"#\", not starting with \"$\" "
            "and not empty at either end or between, not \"" +
            printable(text) + "\"";
    return false;
}

// Only what names this machine for certain: a numeric 127.x.x.x, ::1 or
// "localhost" (a name such as 127.example.com may be anywhere).
bool loopback(const std::string& host)
{
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    return host == "localhost";
}

constexpr off_t kMaxPasswordFile = 4096;

std::string too_large(const std::string& path)
{
    return "the password file " + path + " is larger than " + std::to_string(kMaxPasswordFile) +
           " bytes: it holds the password on its first line";
}

// Opened without following a link and without waiting (a FIFO would wait for
// a writer); only a small regular file is read. -1 with the error said.
int open_password_file(const std::string& path, std::string& error, std::string& warning)
{
    const hostrun::RegularFile file =
        hostrun::open_regular_file(AT_FDCWD, path, O_RDONLY | O_NOFOLLOW, kMaxPasswordFile);
    const struct stat& st = file.st;
    if (file.fault == hostrun::RegularFile::cannot_open)
        error = file.error == ELOOP ? "the password file " + path + " is a symbolic link: name the file itself"
                                    : "cannot read the password file " + path + ": " + std::strerror(file.error);
    else if (file.fault == hostrun::RegularFile::too_large)
        error = too_large(path);
    else if (file.fault != hostrun::RegularFile::none)
        error = "the password file " + path + " is not a regular file";
    // error doubles as the sign of failure, so callers have to pass it in empty. On success the
    // open descriptor belongs to the caller, who closes it.
    if (!error.empty())
        return -1;
    // The wider permission is tested first, so a file with mode 0644 gets one warning, about every
    // user. Either way the file is still used.
    if ((st.st_mode & S_IROTH) != 0)
        warning = "the password file " + path + " can be read by every user: chmod go-r " + path;
    else if ((st.st_mode & S_IRGRP) != 0)
        warning = "the password file " + path + " can be read by the users of its group: chmod go-r " + path;
    return file.fd;
}

// The whole file, within its limit: one byte past it tells a file that grew
// after it was looked at. False with the error said.
bool read_password_file(int fd, const std::string& path, std::string& text, std::size_t& got, std::string& error)
{
    if (!hostrun::read_within(fd, static_cast<std::size_t>(kMaxPasswordFile), text)) {
        error = "cannot read the password file " + path + ": " + std::strerror(errno);
        return false;
    }
    got = text.size();
    if (got > static_cast<std::size_t>(kMaxPasswordFile)) {
        error = too_large(path);
        return false;
    }
    return true;
}

// The first line of the file, whole.
bool first_line(const std::string& path, std::string& line, std::string& error, std::string& warning)
{
    const int fd = open_password_file(path, error, warning);
    if (fd < 0)
        return false;
    // Caps the cut below: for text without a line feed find gives npos, and std::min then takes
    // the length, so the whole text is the first line.
    std::size_t length = 0;
    // Kept in a variable so that the descriptor is closed and the buffer wiped on failure too,
    // before the function returns.
    const bool read = read_password_file(fd, path, line, length, error);
    ::close(fd);
    // Only the first line is the password; the rest is wiped.
    wipe_secret(line, read ? std::min(line.find('\n'), length) : 0);
    if (!read)
        return false;
    // A file with CRLF line ends leaves the carriage return on the line: "abc\r\n" was cut to
    // "abc\r" and becomes "abc". It has to go before the test for an empty line, or a lone CRLF
    // would pass as a password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.empty()) {
        error = "the password file " + path + " holds no password on its first line";
        return false;
    }
    return true;
}

} // namespace

bool parse_mqtt_option(int id, const char* arg, MqttOptions& o, std::string& error)
{
    const std::string text = arg != nullptr ? arg : "";
    switch (id) {
    case o_mqtt:
        if (parse_broker(text, o))
            return true;
        error = "--mqtt wants HOST or HOST:PORT (port 1 to 65535), not \"" + text + "\"";
        return false;
    case o_mqtt_topic: return topic_option("mqtt-topic", text, o.topic, error);
    case o_mqtt_discovery:
        // Discovery is on with or without a prefix. No argument (null) keeps the default prefix,
        // while an empty one goes to topic_option to be judged.
        o.discovery = true;
        return arg == nullptr || topic_option("mqtt-discovery", text, o.discovery_prefix, error);
    case o_mqtt_user:
        if (!text.empty()) {
            o.user = text;
            return true;
        }
        error = "--mqtt-user wants a user name";
        return false;
    case o_mqtt_password_file: o.password_file = text; return true;
    case o_mqtt_password:
        error = "--mqtt-password is not taken: a password on the command line is seen by every user of the "
                "machine; use --mqtt-password-file FILE or the environment variable MQTT_PASSWORD";
        return false;
    case o_mqtt_cafile: o.cafile = text; return true;
    case o_mqtt_insecure: o.insecure = true; return true;
    case o_mqtt_writes: o.writes = true; return true;
    case o_mqtt_writable: return parse_register_ranges(text, o.writable, error);
    case o_mqtt_remove: o.remove = true; return true;
    case o_mqtt_per_entity: o.per_entity = true; return true;
    default: error = "unknown option"; return false;
    }
}

bool finish_mqtt_options(const MqttOptions& o, std::string& error)
{
    // discovery_prefix is left out because it has a default and would always count as given.
    const bool any = !o.topic.empty() || o.discovery || !o.user.empty() || !o.password_file.empty() ||
                     !o.cafile.empty() || o.insecure || o.writes || !o.writable.empty() || o.remove ||
                     o.per_entity;
    if (any && !o.enabled)
        error = "the --mqtt-... options need --mqtt HOST[:PORT]";
    else if (!o.password_file.empty() && o.user.empty())
        error = "--mqtt-password-file needs --mqtt-user";
    else if (o.insecure && o.cafile.empty())
        error = "--mqtt-insecure belongs to TLS, which --mqtt-cafile turns on";
    else if (o.writes && o.writable.empty())
        error = "--mqtt-writes needs --mqtt-writable ADDR[-ADDR],...: the registers that may be written";
    else if (!o.writes && !o.writable.empty())
        error = "--mqtt-writable belongs to --mqtt-writes";
    else if (o.per_entity && !o.discovery)
        error = "--mqtt-discovery-per-entity belongs to --mqtt-discovery";
    else
        return true;
    return false;
}

bool read_mqtt_password(const MqttOptions& o, std::string& password, std::string& error,
                        std::vector<std::string>& notes)
{
    password.clear();
    // The file wins: with one named, MQTT_PASSWORD is not looked at, even when reading the file
    // fails.
    if (!o.password_file.empty()) {
        std::string warning;
        if (!first_line(o.password_file, password, error, warning))
            return false;
        if (!warning.empty())
            notes.push_back(warning);
    } else if (const char* env = std::getenv("MQTT_PASSWORD")) {
        // A password without a user name is left out with a note. An empty variable gives neither
        // a note nor a password.
        if (o.user.empty() && env[0] != '\0')
            notes.push_back("MQTT_PASSWORD is set but --mqtt-user is not: connecting without a user name");
        else
            password = env;
    }
    // A core dump of the process would hold the password: from here on the
    // kernel writes none, and other users' debuggers cannot attach.
    if (!password.empty())
        ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // To this machine itself the password crosses no network, so only other hosts get the note.
    if (!password.empty() && !o.tls() && !loopback(o.host))
        notes.push_back("the MQTT password goes to " + o.host + " unencrypted: --mqtt-cafile FILE turns on TLS");
    return true;
}

bool regular_input_file(const std::string& what, const std::string& path, std::string& error)
{
    // Opened without waiting, so that a FIFO is refused instead of waiting
    // for a writer; a link is followed (CA bundles are links).
    // One that cannot be opened is left to its reader, which says so.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return true;
    struct stat st {};
    // Asks the open descriptor, not the path, so the answer is about the file that was opened even
    // if the name changes meanwhile.
    const bool stated = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (stated && S_ISREG(st.st_mode))
        return true;
    error = "the " + what + " " + path + " is " + (stated ? hostrun::file_kind(st.st_mode) : "unknown") +
            ", not a regular file";
    return false;
}

std::string default_mqtt_topic()
{
    // gethostname need not end a cut-off name with a zero byte; the zeroed array and the size less
    // one make sure of it.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        std::strcpy(name, "localhost");
    std::string host = name;
    // "+" and "#" are MQTT wildcards and "/" starts a new level, so "a/b" becomes "a_b" and the
    // host stays one level of the topic.
    for (char& c : host)
        if (c == '+' || c == '#' || c == '/')
            c = '_';
    return "mirnakpx48/" + host;
}

} // namespace meterhost
