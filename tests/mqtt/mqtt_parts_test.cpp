// The MQTT gateway's parts that need no broker: the options, the password's
// sources, the inbound write messages and their results, the outbox and the
// discovery messages.
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "tests/mqtt/broker.h"
#include "tools/meterhost/sinks/mqtt/mqtt_cleanup.h"
#include "tools/meterhost/sinks/mqtt/mqtt_discovery.h"
#include "tools/jsonfile/json_text.h"
#include "tools/meterhost/cli/mqtt_options.h"
#include "tools/meterhost/cli/options.h"
#include "tools/meterhost/cli/topic_prefix.h"
#include "tools/meterhost/sinks/mqtt/mqtt_identity.h"
#include "tools/meterhost/sinks/mqtt/mqtt_outbox.h"
#include "tools/meterhost/sinks/mqtt/mqtt_publisher.h"
#include "tools/meterhost/sinks/mqtt/mqtt_write.h"

namespace {

using namespace meterhost;
using namespace std::string_literals;

// Parses with the strict reader and hands the document back for field checks. EXPECT_TRUE is used
// because a function that returns a value cannot hold an ASSERT, so a failed parse is reported,
// together with the text and the parser's error, and the caller still goes on with whatever v
// holds.
Json::Value parsed(const std::string& text)
{
    Json::Value v;
    std::string errors;
    bool too_deep = false;
    EXPECT_TRUE(jsonfile::parse_strict_text(text, 10, v, errors, too_deep)) << text << ": " << errors;
    return v;
}

// The command line as meterhost's own parser hands the MQTT options over.
bool parse_words(std::vector<std::string> words, MqttOptions& o, std::string& error)
{
    // The parser gets the words as main would, with the program name at index 0. The insert has to
    // come before any pointer is taken, since it moves the strings and would leave earlier
    // pointers dangling. The words are a copy of the caller's, so the parser may write into them,
    // and they live until the return.
    words.insert(words.begin(), "meterhost");
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(&w[0]);
    // As in main, a null pointer follows the last word. It is not counted: the size handed over is
    // that of words, so {"--mqtt", "b"} gives 3 words with the program name while argv holds 4
    // pointers.
    argv.push_back(nullptr);
    return parse_mqtt_options(static_cast<int>(words.size()), argv.data(), o, error);
}

TEST(MqttOptions, ReadAsGivenOrRefusedWithTheirReason)
{
    // A refused row uses only text, which has to occur somewhere in the error; its host and port
    // are fillers. An accepted row is checked for host and effective port, and for text only when
    // it turns discovery on.
    struct Case {
        const char* name;
        std::vector<std::string> words;
        bool ok;
        std::string host;
        int port;         // effective
        std::string text; // what the error says, or the topic / discovery prefix read
    };
    // The port depends on two things: one given in --mqtt wins, otherwise --mqtt-cafile moves the
    // default from 1883 to 8883. "fd00::7" must not be split at a colon, or 7 would become the
    // port; only brackets make a port after an IPv6 address possible. In the UTF-8 rows 0xC3 opens
    // a two-byte character, so it is broken at the end of the text or before "(", and complete
    // before 0xA4.
    const Case cases[] = {
        {"host alone takes 1883", {"--mqtt", "broker.lan"}, true, "broker.lan", 1883, ""},
        {"host and port", {"--mqtt", "broker.lan:1884"}, true, "broker.lan", 1884, ""},
        {"TLS takes 8883", {"--mqtt", "broker.lan", "--mqtt-cafile", "ca.pem"}, true, "broker.lan", 8883, ""},
        {"TLS with its own port", {"--mqtt", "broker.lan:9883", "--mqtt-cafile", "ca.pem"}, true, "broker.lan", 9883, ""},
        {"IPv6 in brackets with port", {"--mqtt", "[::1]:1885"}, true, "::1", 1885, ""},
        {"IPv6 without brackets is a host", {"--mqtt", "fd00::7"}, true, "fd00::7", 1883, ""},
        {"empty port", {"--mqtt", "broker:"}, false, "", 0, "--mqtt wants HOST or HOST:PORT"},
        {"empty host", {"--mqtt", ":1883"}, false, "", 0, "--mqtt wants HOST or HOST:PORT"},
        {"port 0", {"--mqtt", "broker:0"}, false, "", 0, "port 1 to 65535"},
        {"port past 65535", {"--mqtt", "broker:65536"}, false, "", 0, "port 1 to 65535"},
        {"wildcard in the prefix", {"--mqtt", "b", "--mqtt-topic", "site/+/meters"}, false, "", 0, "without \"+\" and \"#\""},
        {"prefix ends in a slash", {"--mqtt", "b", "--mqtt-topic", "site/"}, false, "", 0, "not empty at either end"},
        {"prefix starts with a slash", {"--mqtt", "b", "--mqtt-topic", "/site"}, false, "", 0, "not empty at either end"},
        {"prefix not UTF-8", {"--mqtt", "b", "--mqtt-topic", "site/\xff\xfe"}, false, "", 0, "in UTF-8"},
        {"prefix cut inside a character", {"--mqtt", "b", "--mqtt-topic", "z\xc3"}, false, "", 0, "in UTF-8"},
        {"prefix of the broker's own topics", {"--mqtt", "b", "--mqtt-topic", "$SYS/meters"}, false, "", 0, "not starting with \"$\""},
        {"prefix with an empty level", {"--mqtt", "b", "--mqtt-topic", "site//meters"}, false, "", 0, "or between"},
        {"prefix in UTF-8 beyond ASCII", {"--mqtt", "b", "--mqtt-topic", "z\xc3\xa4hler/1"}, true, "b", 1883, ""},
        {"discovery prefix not UTF-8", {"--mqtt", "b", "--mqtt-discovery=h\xc3("}, false, "", 0, "--mqtt-discovery wants"},
        {"discovery prefix of the broker's own topics", {"--mqtt", "b", "--mqtt-discovery=$ha"}, false, "", 0, "--mqtt-discovery wants"},
        {"discovery prefix by default", {"--mqtt", "b", "--mqtt-discovery"}, true, "b", 1883, "homeassistant"},
        {"discovery prefix given", {"--mqtt", "b", "--mqtt-discovery=ha"}, true, "b", 1883, "ha"},
        {"discovery prefix with a wildcard", {"--mqtt", "b", "--mqtt-discovery=h#"}, false, "", 0, "--mqtt-discovery wants"},
        {"an MQTT option without --mqtt", {"--mqtt-topic", "site"}, false, "", 0, "need --mqtt HOST[:PORT]"},
        {"password file without user", {"--mqtt", "b", "--mqtt-password-file", "pw"}, false, "", 0, "needs --mqtt-user"},
        {"insecure without TLS", {"--mqtt", "b", "--mqtt-insecure"}, false, "", 0, "--mqtt-cafile turns on"},
        {"writes without writable registers", {"--mqtt", "b", "--mqtt-writes"}, false, "", 0, "needs --mqtt-writable"},
        {"writable registers without writes", {"--mqtt", "b", "--mqtt-writable", "40"}, false, "", 0, "belongs to --mqtt-writes"},
        {"bad writable list", {"--mqtt", "b", "--mqtt-writes", "--mqtt-writable", "50-40"}, false, "", 0, "first <= last"},
    };
    // Each row starts from fresh options, so nothing an earlier command line set can carry over.
    // The ASSERT on the verdict ends the whole test, later rows included, because the checks after
    // it make sense only when the row was accepted or refused as expected.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MqttOptions o;
        std::string error;
        ASSERT_EQ(parse_words(c.words, o, error), c.ok) << error;
        if (!c.ok) {
            // The error is searched for a characteristic piece instead of being compared whole, so
            // the wording around that piece can change without touching the table.
            EXPECT_NE(error.find(c.text), std::string::npos) << error;
            continue;
        }
        EXPECT_TRUE(o.enabled);
        EXPECT_EQ(o.host, c.host);
        EXPECT_EQ(o.effective_port(), c.port);
        // With a bare --mqtt-discovery the default prefix has to appear here, with
        // --mqtt-discovery=ha the given one. The accepted rows without discovery skip this
        // comparison.
        if (o.discovery) {
            EXPECT_EQ(o.discovery_prefix, c.text);
        }
    }
}

TEST(MqttOptions, APasswordOnTheCommandLineIsRefusedWithoutBeingRepeated)
{
    // Both spellings have to be refused: the password as a word of its own and joined to the
    // option by "=". In the second form the password is part of the option word itself, so an
    // error that quoted the offending word would give it away.
    const std::vector<std::vector<std::string>> lines = {
        {"--mqtt", "b", "--mqtt-user", "meter", "--mqtt-password", "pw-7Qx-test-secret"},
        {"--mqtt", "b", "--mqtt-user", "meter", "--mqtt-password=pw-7Qx-test-secret"},
    };
    for (const auto& words : lines) {
        SCOPED_TRACE(words.back());
        MqttOptions o;
        std::string error;
        EXPECT_FALSE(parse_words(words, o, error));
        EXPECT_NE(error.find("--mqtt-password-file FILE or the environment variable MQTT_PASSWORD"), std::string::npos)
            << error;
        // The search is for a piece from the middle of the password, so an error that quoted it
        // only in part, cut at either end, fails as well.
        EXPECT_EQ(error.find("7Qx-test"), std::string::npos) << error;
    }
}

TEST(MqttOptions, ThePasswordComesFromItsFileOrTheEnvironmentAndNoNoteHoldsIt)
{
    mqtt_test::ScratchDir dir;
    const std::string secret = "pw-7Qx-test-secret";
    // The fields combine into the password's source. Text, or a mode other than 0, means a file is
    // written; neither of them together with an expected error means the option names a file that
    // does not exist; otherwise no file option is set. A mode without text stands for a file made
    // from the row's own password.
    struct Case {
        const char* name;
        const char* file_text; // null: no --mqtt-password-file
        mode_t mode;
        const char* env;       // null: MQTT_PASSWORD unset
        const char* user;
        const char* host;
        bool ok;
        std::string password;
        std::vector<std::string> notes; // what the notes say, in order
        std::string error;
    };
    const std::string s = secret;
    const Case cases[] = {
        {"first line of the file", "pw-7Qx-test-secret\nsecond line\n", 0600, nullptr, "meter", "127.0.0.1", true, s, {}, ""},
        {"line end of another system", "pw-7Qx-test-secret\r\n", 0600, nullptr, "meter", "127.0.0.1", true, s, {}, ""},
        {"no line end", "pw-7Qx-test-secret", 0600, nullptr, "meter", "127.0.0.1", true, s, {}, ""},
        {"the file wins over the environment", "pw-7Qx-test-secret\n", 0600, "other", "meter", "127.0.0.1", true, s, {}, ""},
        {"the environment", nullptr, 0, "pw-7Qx-test-secret", "meter", "127.0.0.1", true, s, {}, ""},
        {"neither", nullptr, 0, nullptr, "meter", "127.0.0.1", true, "", {}, ""},
        {"the environment without a user", nullptr, 0, "pw-7Qx-test-secret", "", "127.0.0.1", true, "",
         {"MQTT_PASSWORD is set but --mqtt-user is not"}, ""},
        {"a file every user can read", "pw-7Qx-test-secret\n", 0644, nullptr, "meter", "127.0.0.1", true, s,
         {"can be read by every user: chmod go-r"}, ""},
        {"a file its group can read", "pw-7Qx-test-secret\n", 0640, nullptr, "meter", "127.0.0.1", true, s,
         {"can be read by the users of its group: chmod go-r"}, ""},
        {"unencrypted to another machine", nullptr, 0, "pw-7Qx-test-secret", "broker.lan", "broker.lan", true, s,
         {"the MQTT password goes to broker.lan unencrypted"}, ""},
        {"a name that only starts like loopback", nullptr, 0, "pw-7Qx-test-secret", "meter", "127.example.com", true,
         s, {"the MQTT password goes to 127.example.com unencrypted"}, ""},
        {"loopback of IPv6", nullptr, 0, "pw-7Qx-test-secret", "meter", "::1", true, s, {}, ""},
        {"loopback by name", nullptr, 0, "pw-7Qx-test-secret", "meter", "localhost", true, s, {}, ""},
        {"loopback beyond 127.0.0.1", nullptr, 0, "pw-7Qx-test-secret", "meter", "127.3.4.5", true, s, {}, ""},
        {"a first line over 1024 bytes, whole", nullptr, 0600, nullptr, "meter", "127.0.0.1", true,
         std::string(3000, 'p') + "-7Qx-test", {}, ""},
        {"an empty file", "", 0600, nullptr, "meter", "127.0.0.1", false, "", {}, "holds no password on its first line"},
        {"a file that is not there", nullptr, 0, nullptr, "meter", "127.0.0.1", false, "", {}, "cannot read the password file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MqttOptions o;
        o.enabled = true;
        o.host = c.host;
        o.user = c.user;
        // The file takes its name from the row, so row names that lead here have to differ from
        // each other and must not contain a slash.
        if (c.file_text != nullptr || c.mode != 0) {
            // A long password is its own file's first line.
            o.password_file = dir.file(std::string(c.name) + ".pw");
            // For the long row the expected password is written as the first line with another
            // line after it, which shows that reading stops at the line end. The chmod afterwards
            // sets the exact mode, which creating the file alone would not, because the umask
            // takes bits away.
            mqtt_test::write_file(o.password_file, c.file_text != nullptr ? c.file_text : c.password + "\nnext\n");
            ::chmod(o.password_file.c_str(), c.mode);
        } else if (!c.error.empty()) {
            // Nothing creates this file, so the path is sure to be missing inside the fresh
            // scratch folder.
            o.password_file = dir.file("missing.pw");
        }
        // The variable is set or cleared for every row. Otherwise an MQTT_PASSWORD in the
        // environment the tests are started from would reach the rows that expect none.
        if (c.env != nullptr)
            ::setenv("MQTT_PASSWORD", c.env, 1);
        else
            ::unsetenv("MQTT_PASSWORD");
        std::string password;
        std::string error;
        std::vector<std::string> notes;
        // The result is kept in a variable so that the environment can be cleared before the first
        // ASSERT. An ASSERT that leaves the test early would otherwise hand the password on to the
        // tests that run later in this process.
        const bool ok = read_mqtt_password(o, password, error, notes);
        ::unsetenv("MQTT_PASSWORD");
        ASSERT_EQ(ok, c.ok) << error;
        EXPECT_EQ(password, c.password);
        // The sizes must agree before the loop, which uses the same index for both lists. It also
        // catches a surplus note, such as a warning about an unencrypted connection on a loopback
        // row.
        ASSERT_EQ(notes.size(), c.notes.size());
        for (std::size_t k = 0; k < notes.size(); ++k) {
            EXPECT_NE(notes[k].find(c.notes[k]), std::string::npos) << notes[k];
            EXPECT_EQ(notes[k].find("7Qx-test"), std::string::npos) << notes[k];
        }
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(error.find("7Qx-test"), std::string::npos) << error;
    }
}

// What --mqtt-password-file refuses to read, each time naming the file: a
// FIFO (which would wait for a writer for ever), a folder, a symbolic link
// and a file too large to be a password.
TEST(MqttOptions, APasswordFileMustBeASmallRegularFileOfItsOwn)
{
    mqtt_test::ScratchDir dir;
    // The symbolic link row points to this file. Its content is a good password, so the link
    // itself is what the refusal has to be about.
    const std::string good = dir.file("good.pw");
    mqtt_test::write_private_file(good, "pw-7Qx-test-secret\n");
    struct Case {
        const char* name;
        // Creates the thing to be refused at the given path. The ASSERTs inside these functions
        // leave only the function itself, not the test around it.
        std::function<void(const std::string&)> make;
        const char* error;
    };
    const Case cases[] = {
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "is not a regular file"},
        {"a folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }, "is not a regular file"},
        {"a symbolic link", [&](const std::string& p) { ASSERT_EQ(::symlink(good.c_str(), p.c_str()), 0); },
         "is a symbolic link"},
        {"larger than a password", [](const std::string& p) { mqtt_test::write_private_file(p, std::string(5000, 'x')); },
         "larger than 4096 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MqttOptions o;
        o.enabled = true;
        o.host = "127.0.0.1";
        o.user = "meter";
        o.password_file = dir.file(std::string(c.name) + ".pw");
        // Stops the test when the setup failed inside make. Without this check the loop would go
        // on with a path where nothing was created, and the refusal would be for the wrong reason.
        ASSERT_NO_FATAL_FAILURE(c.make(o.password_file));
        // Should the read wait on a FIFO after all, a writer comes and goes
        // (bounded), so that the test ends and fails.
        std::thread writer([&] {
            // At most 100 tries 20 ms apart, about 2 seconds. The thread uses up that time where
            // the path cannot be opened for writing, as with the folder, so such a row takes that
            // long even when the read itself returns at once.
            for (int k = 0; k < 100; ++k) {
                // Opening a FIFO for writing with O_NONBLOCK fails while nobody has it open for
                // reading, so it succeeds only once a reader is there; closing it again then gives
                // that reader an end of file. On a regular file the open succeeds at once and,
                // without O_TRUNC, leaves the content as it is.
                const int fd = ::open(o.password_file.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    ::close(fd);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        std::string password;
        std::string error;
        std::vector<std::string> notes;
        const bool ok = read_mqtt_password(o, password, error, notes);
        // The thread uses o by reference and has to end before o goes away at the end of the
        // round. A std::thread destroyed while still joinable would also terminate the whole
        // program, so the join stands ahead of every check.
        writer.join();
        EXPECT_FALSE(ok);
        EXPECT_TRUE(password.empty());
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // The error has to name the path, so that a user learns which file was refused.
        EXPECT_NE(error.find(o.password_file), std::string::npos) << error;
    }
}

TEST(MqttWrites, WritableRegisterLists)
{
    struct Case {
        const char* name;
        const char* text;
        bool ok;
        std::vector<std::pair<int, int>> ranges;
    };
    // A single address becomes a range whose first and last are equal. The ranges stay in the
    // order given, neither sorted nor merged: "40,100-110,7" gives 40-40, 100-110 and 7-7. Both
    // ends are inclusive, and an empty item is an error anywhere in the list, also after the last
    // comma.
    const Case cases[] = {
        {"one register", "40", true, {{40, 40}}},
        {"registers and ranges", "40,100-110,7", true, {{40, 40}, {100, 110}, {7, 7}}},
        {"the whole map", "0-65535", true, {{0, 65535}}},
        {"a range of one", "5-5", true, {{5, 5}}},
        {"empty", "", false, {}},
        {"open range", "40-", false, {}},
        {"negative", "-40", false, {}},
        {"backwards", "50-40", false, {}},
        {"past 65535", "65536", false, {}},
        {"empty item", "40,,41", false, {}},
        {"trailing comma", "40,", false, {}},
        {"not a number", "forty", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RegisterRange> ranges;
        std::string error;
        ASSERT_EQ(parse_register_ranges(c.text, ranges, error), c.ok) << error;
        if (!c.ok) {
            // Whatever is wrong with the list, the error opens with the same statement of what the
            // option wants.
            EXPECT_NE(error.find("--mqtt-writable wants ADDR or ADDR-ADDR"), std::string::npos) << error;
            continue;
        }
        ASSERT_EQ(ranges.size(), c.ranges.size());
        for (std::size_t k = 0; k < ranges.size(); ++k) {
            EXPECT_EQ(ranges[k].first, c.ranges[k].first);
            EXPECT_EQ(ranges[k].last, c.ranges[k].second);
        }
    }
}

TEST(MqttWrites, EveryRegisterOfAWriteMustBeWritable)
{
    // The first two ranges touch but are separate entries, so a write of 40 to 42 fits in neither
    // of them alone. It has to pass because each of its registers is covered by some range.
    const std::vector<RegisterRange> writable = {{40, 41}, {42, 42}, {100, 100}};
    struct Case {
        const char* name;
        int address;
        std::size_t count;
        // The lowest address of the write that no range covers, or -1 when all are covered. Four
        // registers from 40 are 40, 41, 42 and 43, and 43 is the first one outside. Three from 99
        // are 99, 100 and 101; both 99 and 101 are outside, and 99 is reported.
        int blocked;
    };
    const Case cases[] = {
        {"inside one range", 40, 1, -1},
        {"across ranges that touch", 40, 3, -1},
        {"one past the end", 40, 4, 43},
        {"one before the start", 39, 2, 39},
        {"a single register", 100, 1, -1},
        {"a gap in the middle", 99, 3, 99},
        {"nothing near", 2000, 1, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(first_not_writable(writable, c.address, c.count), c.blocked);
    }
}

// Builds the inside of a JSON array, "0,1,2" for a count of 3, without brackets. The numbers stay
// far below 65535, so in the rows with 123 and 124 values only the count can decide.
std::string values_list(std::size_t count)
{
    std::string out;
    for (std::size_t k = 0; k < count; ++k)
        out += (k > 0 ? "," : "") + std::to_string(k);
    return out;
}

TEST(MqttWrites, InboundMessagesReadOrRefusedWithTheirReason)
{
    struct Case {
        const char* name;
        std::string payload;
        bool ok;
        int address;
        // Left empty in the accepted row with 123 values, where only the number of values read is
        // compared.
        std::vector<std::uint16_t> values;
        std::string reason;
    };
    // These two texts are shared by many rows: whatever is wrong with the type or range of a
    // field, the sender gets the one sentence that says what the field has to be.
    const std::string types = "\"values\" must be an array of 1 to 123 whole numbers from 0 to 65535";
    const std::string address = "\"address\" must be a whole number from 0 to 65535";
    // Numbers are judged by how they are written as well as by their value, so 40.0 is refused
    // although it equals 40. The range check covers the whole write: address 65535 with one value
    // passes, with two the second would land on 65536. The overlong row is valid JSON followed by
    // spaces, 27 + 4096 = 4123 bytes, so its length alone refuses it. The rows with a NUL need the
    // s suffix, since a plain literal would be cut at the NUL when it becomes a string; the byte
    // positions in their reasons count from 0.
    const Case cases[] = {
        {"one register", R"({"address":40,"values":[1234]})", true, 40, {1234}, ""},
        {"several registers", R"({"values":[1,2,65535],"address":100})", true, 100, {1, 2, 65535}, ""},
        {"white space", " {\n \"address\" : 0 , \"values\" : [ 0 ] }\n", true, 0, {0}, ""},
        {"the last register", R"({"address":65535,"values":[9]})", true, 65535, {9}, ""},
        {"123 values", "{\"address\":1,\"values\":[" + values_list(123) + "]}", true, 1, {}, ""},
        {"124 values", "{\"address\":1,\"values\":[" + values_list(124) + "]}", false, 0, {}, "holds 124 values; at most 123"},
        {"not JSON", "write 40=1234", false, 0, {}, "not a JSON object"},
        {"cut short", R"({"address":40,"values":[1)", false, 0, {}, "not a JSON object"},
        {"an array", "[40,1234]", false, 0, {}, "not a JSON object"},
        {"a number", "40", false, 0, {}, "not a JSON object"},
        {"text after the object", R"({"address":40,"values":[1]} {})", false, 0, {}, "not a JSON object"},
        {"a key twice", R"({"address":40,"address":41,"values":[1]})", false, 0, {}, "not a JSON object"},
        {"empty", "", false, 0, {}, "not a JSON object"},
        {"no address", R"({"values":[1]})", false, 0, {}, "a write holds \"address\" and \"values\""},
        {"no values", R"({"address":40})", false, 0, {}, "a write holds \"address\" and \"values\""},
        {"another key", R"({"address":40,"values":[1],"slave":2})", false, 0, {}, "unknown key \"slave\""},
        {"address as text", R"({"address":"40","values":[1]})", false, 0, {}, address},
        {"address with a fraction", R"({"address":40.5,"values":[1]})", false, 0, {}, address},
        {"address written as a fraction", R"({"address":40.0,"values":[1]})", false, 0, {}, address},
        {"address true", R"({"address":true,"values":[1]})", false, 0, {}, address},
        {"address negative", R"({"address":-1,"values":[1]})", false, 0, {}, address},
        {"address past 65535", R"({"address":65536,"values":[1]})", false, 0, {}, address},
        {"address null", R"({"address":null,"values":[1]})", false, 0, {}, address},
        {"values not an array", R"({"address":40,"values":1})", false, 0, {}, types},
        {"no values in the array", R"({"address":40,"values":[]})", false, 0, {}, types},
        {"a value as text", R"({"address":40,"values":["1"]})", false, 0, {}, types},
        {"a value past 65535", R"({"address":40,"values":[65536]})", false, 0, {}, types},
        {"a negative value", R"({"address":40,"values":[-1]})", false, 0, {}, types},
        {"a value with a fraction", R"({"address":40,"values":[1.5]})", false, 0, {}, types},
        {"a value in an array", R"({"address":40,"values":[[1]]})", false, 0, {}, types},
        {"a null value", R"({"address":40,"values":[null]})", false, 0, {}, types},
        {"past the last register", R"({"address":65535,"values":[1,2]})", false, 0, {}, "run past 65535"},
        {"longer than 4096 bytes", R"({"address":40,"values":[1]})" + std::string(4096, ' '), false, 0, {},
         "longer than 4096 bytes"},
        {"deeply nested", std::string(50, '[') + std::string(50, ']'), false, 0, {}, "not a JSON object"},
        // The payload is read by its length, whole: the parser would take a
        // NUL for the end of the text and never see what follows.
        {"a NUL and junk after the object", "{\"address\":40,\"values\":[1]}\0junk"s, false, 0, {},
         "a NUL byte at byte 27"},
        {"a NUL and a second write after the object",
         "{\"address\":40,\"values\":[1]}\0{\"address\":41,\"values\":[2]}"s, false, 0, {},
         "a NUL byte at byte 27"},
        {"a NUL at the end", "{\"address\":40,\"values\":[1]}\0"s, false, 0, {},
         "a NUL byte at byte 27"},
        {"a NUL inside a key", "{\"addr\0ess\":40,\"values\":[1]}"s, false, 0, {},
         "a NUL byte at byte 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteRequest r;
        std::string reason;
        // The request is looked at only after an accepted message; for a refused one the reason is
        // all that is checked.
        ASSERT_EQ(parse_write_message(c.payload, r, reason), c.ok) << reason;
        if (!c.ok) {
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
            continue;
        }
        EXPECT_EQ(r.address, c.address);
        if (!c.values.empty()) {
            EXPECT_EQ(r.values, c.values);
        } else {
            // The row without listed values is the one with exactly 123, the largest count that is
            // accepted.
            EXPECT_EQ(r.values.size(), 123u);
        }
    }
}

TEST(MqttWrites, ResultMessagesEchoTheRequestAndWhatTheMeterSaid)
{
    WriteRequest request;
    request.slave = 3;
    request.address = 40;
    request.values = {1234, 7};
    // A null reason means that the message must not have a "reason" key at all, and has_echo says
    // the same for "echo". Their absence is checked with isMember, because reading a missing key
    // would only give a null value.
    struct Case {
        const char* name;
        WriteOutcome outcome;
        const char* result;
        bool has_echo;
        const char* reason;
    };
    const Case cases[] = {
        {"confirmed", {WriteResult::confirmed, {16, 2}, ""}, "confirmed", true, nullptr},
        {"not confirmed", {WriteResult::not_confirmed, {16, 4}, ""}, "not confirmed", true, nullptr},
        {"no reply", {WriteResult::no_reply, {}, "no reply within 1000 ms"}, "no reply", false, "no reply within 1000 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json::Value v = parsed(write_result_message(request, c.outcome));
        EXPECT_EQ(v["address"], 40);
        ASSERT_EQ(v["values"].size(), 2u);
        EXPECT_EQ(v["values"][0], 1234);
        EXPECT_EQ(v["values"][1], 7);
        EXPECT_EQ(v["result"], c.result);
        EXPECT_EQ(v.isMember("echo"), c.has_echo);
        // The guard is needed for the row without a reply: its echo is empty, and index 1 would be
        // out of bounds.
        if (c.has_echo) {
            ASSERT_EQ(v["echo"].size(), c.outcome.echo.size());
            EXPECT_EQ(v["echo"][1], c.outcome.echo[1]);
        }
        EXPECT_EQ(v.isMember("reason"), c.reason != nullptr);
        if (c.reason != nullptr) {
            EXPECT_EQ(v["reason"], c.reason);
        }
    }

    // With a request at hand the refusal repeats its address, so that the sender can tell which
    // write was meant. With a null pointer, for a message that could not be read as a request,
    // there is nothing to repeat and both keys are left out.
    const Json::Value refused = parsed(write_refusal_message(&request, "register 41 is not writable"));
    EXPECT_EQ(refused["result"], "refused");
    EXPECT_EQ(refused["reason"], "register 41 is not writable");
    EXPECT_EQ(refused["address"], 40);
    const Json::Value unread = parsed(write_refusal_message(nullptr, "the message is not a JSON object"));
    EXPECT_EQ(unread["result"], "refused");
    EXPECT_FALSE(unread.isMember("address"));
    EXPECT_FALSE(unread.isMember("values"));
}

TEST(MqttOutbox, OnlyTheLatestStatePerTopicWaits)
{
    // The 2 limits the events only. States are limited by having one place per topic, and further
    // down three of them wait in this box together.
    MqttOutbox box(2);
    // Rounds of two meters while the broker is away: two states wait, in the
    // order their topics first came, each holding its meter's newest round.
    int replaced = 0;
    for (int round = 1; round <= 100; ++round) {
        replaced += box.put_state("p/1/state", "round " + std::to_string(round));
        replaced += box.put_state("p/2/state", "round " + std::to_string(round));
    }
    // put_state returns true when it replaced a waiting state. Of the 200 calls the first for each
    // of the two topics finds nothing to replace, which leaves 198.
    EXPECT_EQ(replaced, 198);
    EXPECT_EQ(box.size(), 2u);
    // The third argument puts the message at the front: queued last, it is the first one taken
    // below. The return value is false because no earlier message on this topic was waiting.
    EXPECT_FALSE(box.put_state("p/status", "online", true));
    MqttOutbox::Message m;
    ASSERT_TRUE(box.take(m));
    EXPECT_EQ(m.topic, "p/status");
    ASSERT_TRUE(box.take(m));
    EXPECT_EQ(m.topic, "p/1/state");
    EXPECT_EQ(m.payload, "round 100");
    EXPECT_TRUE(m.retain);
    ASSERT_TRUE(box.take(m));
    EXPECT_EQ(m.topic, "p/2/state");
    EXPECT_FALSE(box.take(m));
    // Once taken, a topic queues anew.
    EXPECT_FALSE(box.put_state("p/1/state", "round 101"));
}

// A state whose topic has one unacknowledged waits, newest payload kept,
// while the others go; events never wait.
TEST(MqttOutbox, AStateWaitsWhileOneOnItsTopicIsInFlight)
{
    MqttOutbox box(4);
    EXPECT_FALSE(box.put_state("p/1/state", "round 1"));
    EXPECT_FALSE(box.put_state("p/2/state", "round 1"));
    EXPECT_FALSE(box.put_event("p/1/write/result", "r"));
    // The newer payload replaces the waiting one, so the box still holds three messages.
    EXPECT_TRUE(box.put_state("p/1/state", "round 2"));
    const std::set<std::string> busy = {"p/1/state"};
    MqttOutbox::Message m;
    std::vector<std::string> taken;
    // The loop ends when take finds nothing it may hand out, which is not the same as an empty
    // box: the state on the busy topic is still in it, as the size below shows. The event is on a
    // different topic than the busy state and goes out in its turn.
    while (box.take(m, busy))
        taken.push_back(m.topic);
    EXPECT_EQ(taken, (std::vector<std::string>{"p/2/state", "p/1/write/result"}));
    EXPECT_EQ(box.size(), 1u);
    // With no topic busy any more the held state is released, and it carries the second round, not
    // the first.
    ASSERT_TRUE(box.take(m, {}));
    EXPECT_EQ(m.topic, "p/1/state");
    EXPECT_EQ(m.payload, "round 2");
}

// Each line a topic level of its own, one that no other line reads as.
TEST(MqttIdentity, TheLineAsOneTopicLevel)
{
    const struct {
        std::string level;
        const char* expected;
    } cases[] = {
        {line_level_simulated(), "simulated"},
        {line_level_tcp("192.168.1.5", "502"), "tcp_192_168_1_5_502"},
        {line_level_tcp("gw.Plant-7.lan", "1502"), "tcp_gw_plant_7_lan_1502"},
        {line_level_tcp("::1", "502"), "tcp_1_502"},
        {line_level_rtu("/dev/ttyUSB0"), "ttyusb0"},
        {line_level_rtu("/dev/serial/by-id/usb-FTDI_FT232R-if00"), "serial_by_id_usb_ftdi_ft232r_if00"},
        {line_level_rtu("/tmp/pty3"), "tmp_pty3"},
    };
    std::set<std::string> levels;
    for (const auto& c : cases) {
        EXPECT_EQ(c.level, c.expected);
        // The identity built from the level has to pass the topic prefix check itself, or a
        // gateway started with the default would have no valid topics.
        EXPECT_TRUE(valid_topic_prefix(default_identity(c.level))) << c.level;
        levels.insert(c.level);
    }
    // A set drops duplicates, so equal sizes mean that no two of these lines share a level.
    EXPECT_EQ(levels.size(), std::size(cases));
}

// Only a meter's own state topic under this prefix names a meter left over.
TEST(MqttCleanup, TheSlaveOfALeftoverState)
{
    const MqttTopics topics{"site/a"};
    // Slave 0 stands for "not a meter's state topic here". 1 to 247 are the slave addresses Modbus
    // allows, so 248 is not taken for one. "07" is refused although it reads as 7, because
    // removing slave 7 addresses site/a/7/state and would leave the topic with the zero untouched.
    const struct {
        const char* topic;
        int slave;
    } cases[] = {
        {"site/a/7/state", 7},       {"site/a/247/state", 247}, {"site/a/248/state", 0},
        {"site/a/07/state", 0},      {"site/a/0/state", 0},     {"site/a//state", 0},
        {"site/a/7/availability", 0}, {"site/b/7/state", 0},    {"site/a/x/state", 0},
        {"site/a/1/2/state", 0},     {"site/a/status", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(leftover_slave(topics, c.topic), c.slave) << c.topic;
    const std::vector<DiscoveryMessage> removal =
        removal_messages("ha", topics, 7, {value_names_begin(), value_names_end()});
    // Each value's config and the device's config: an earlier run may have
    // announced either form.
    ASSERT_EQ(removal.size(), value_name_count() + 3);
    // Covers every config, the device's included, and stops before the last two messages.
    // Published as retained, an empty payload makes a broker forget the message it kept on that
    // topic. Writing k + 2 on the left avoids a subtraction that could wrap around in an unsigned
    // type.
    for (std::size_t k = 0; k + 2 < removal.size(); ++k)
        EXPECT_EQ(removal[k].payload, "") << removal[k].topic;
    EXPECT_EQ(removal[value_name_count()].topic, "ha/device/site_a_7/config");
    EXPECT_EQ(removal[removal.size() - 2].topic, "site/a/7/state");
    EXPECT_EQ(removal[removal.size() - 2].payload, "");
    EXPECT_EQ(removal.back().topic, "site/a/7/availability");
    // The availability is not cleared like the others but ends on "offline".
    EXPECT_EQ(removal.back().payload, "offline");
}

TEST(MqttOutbox, EventsEachCountUpToTheirRoom)
{
    MqttOutbox box(2);
    // Like put_state, put_event says true when a message was dropped.
    EXPECT_FALSE(box.put_event("p/1/write/result", "a"));
    // Two events on one topic both wait. Unlike a state, an event never replaces an earlier one,
    // since each reports on something of its own.
    EXPECT_FALSE(box.put_event("p/1/write/result", "b"));
    // The box is full, and it is the newcomer that is dropped: "a" and "b" come out later, "c"
    // does not.
    EXPECT_TRUE(box.put_event("p/1/write/result", "c"));
    // States take no room from the events, so this one is accepted with both event places in use,
    // and the box then holds three messages.
    EXPECT_FALSE(box.put_state("p/1/state", "s"));
    EXPECT_EQ(box.size(), 3u);
    MqttOutbox::Message m;
    ASSERT_TRUE(box.take(m));
    EXPECT_EQ(m.payload, "a");
    EXPECT_FALSE(m.retain);
    // Taking one makes room for one.
    EXPECT_FALSE(box.put_event("p/1/write/result", "d"));
    EXPECT_TRUE(box.put_event("p/1/write/result", "e"));
    std::vector<std::string> order;
    while (box.take(m))
        order.push_back(m.payload);
    // Events and states share one queue in the order of arrival. After "a" was taken, "b" and the
    // state were waiting, "d" filled the free place and "e" was dropped.
    EXPECT_EQ(order, (std::vector<std::string>{"b", "s", "d"}));
}

// The publisher hands the client at most kMaxInFlight messages that the
// broker has not acknowledged; each acknowledgement lets the next one go.
TEST(MqttPublisher, AtMostTheInFlightWindowWaitsForAcknowledgements)
{
    // The tally, the list and the counter are declared before the publisher, so they outlive it;
    // the send function below uses the last two by reference.
    MqttTally tally;
    std::vector<int> unacknowledged;
    int next_mid = 0;
    MqttPublisher publisher(MqttTopics{"p"}, {1, 2, 3, 4, 5, 6}, tally,
                            [&](const MqttOutbox::Message&, int& mid) {
                                // Stands in for the client: it gives out message ids from 1
                                // upwards, remembers each as open and reports success. next_mid
                                // therefore ends up as the number of messages sent.
                                mid = ++next_mid;
                                unacknowledged.push_back(mid);
                                return true;
                            });
    // Nothing goes to the client before a connection is up.
    for (int slave = 1; slave <= 6; ++slave)
        publisher.put_records(slave, "{\"round\":1}", true);
    EXPECT_TRUE(unacknowledged.empty());
    // The status, six states and six availabilities wait: 13 messages.
    publisher.connected({});
    // The window has to be filled exactly: fewer would waste it, more would break the limit. The
    // remaining messages stay with the publisher until acknowledgements arrive.
    EXPECT_EQ(unacknowledged.size(), MqttPublisher::kMaxInFlight);
    while (!unacknowledged.empty()) {
        // The id is copied and removed from the list before the publisher hears of it, because
        // acknowledged may send the next message at once, and that adds to the same list. The loop
        // ends when nothing is open and nothing more was sent.
        const int mid = unacknowledged.front();
        unacknowledged.erase(unacknowledged.begin());
        publisher.acknowledged(mid);
        EXPECT_LE(unacknowledged.size(), MqttPublisher::kMaxInFlight);
    }
    EXPECT_EQ(next_mid, 13);
    const MqttCounters c = tally.snapshot();
    EXPECT_EQ(c.published, 13);
    EXPECT_EQ(c.dropped, 0);
}

TEST(MqttDiscovery, IdentifiersAreLettersDigitsAndUnderscores)
{
    // Capitals become lower case, a run of other characters becomes one underscore, and none stays
    // at either end: "  Total (kWh)  " gives total_kwh, without a trace of the spaces or the
    // closing bracket.
    const std::pair<const char*, const char*> cases[] = {
        {"Phase A voltage", "phase_a_voltage"},
        {"mirnakpx48/plant-7.lan", "mirnakpx48_plant_7_lan"},
        {"  Total (kWh)  ", "total_kwh"},
        {"A-B line voltage", "a_b_line_voltage"},
        {"PT", "pt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(id_part(c.first), c.second);
    }
}

// Prefixes that read the same as an identifier still make devices of their
// own: where letters and digits between "/" are not all a prefix has, a hash
// of the exact prefix follows, the same on every run.
TEST(MqttDiscovery, DeviceIdsOfDifferentPrefixesDiffer)
{
    struct Case {
        const char* name;
        const char* prefix;
        const char* device_id;
    };
    // The ids are written out in full, hash included, to pin them: a changed hash would give
    // existing meters new ids, and they would show up as new devices. The number at the end is the
    // slave.
    const Case cases[] = {
        {"lower case and digits between slashes as they are", "site/ctl7", "site_ctl7_3"},
        {"a hyphen", "site/ctl-a", "site_ctl_a_27984362_3"},
        {"a dot", "site/ctl.a", "site_ctl_a_0f9a5c31_3"},
        {"capitals and an underscore", "Site/CTL_A", "site_ctl_a_6e95ea04_3"},
    };
    std::set<std::string> ids;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(discovery_device_id(MqttTopics{c.prefix}, 3), c.device_id);
        // insert reports false in second when the id is already in the set, which here would mean
        // that two prefixes share a device.
        EXPECT_TRUE(ids.insert(discovery_device_id(MqttTopics{c.prefix}, 3)).second);
    }
    // The last three read alike: without the hash they would be one device.
    EXPECT_EQ(id_part(cases[1].prefix), id_part(cases[2].prefix));
    EXPECT_EQ(id_part(cases[1].prefix), id_part(cases[3].prefix));
}

TEST(MqttDiscovery, OneConfigPerValueWithTheDeviceAndItsTopics)
{
    using D = DeviceClass;
    using S = StateClass;
    const std::vector<ValueName> values = {
        {"A相电压", "voltage_phase_a", "Phase A voltage", "V", 1, D::voltage, S::measurement},
        {"当前组合有功总电能", "combined_active_energy_total", "Combined active energy", "kWh", 2, D::energy,
         S::total_increasing},
        {"总功率因数", "power_factor_total", "Power factor", "", 3, D::power_factor, S::measurement},
        {"PT", "pt_ratio", "PT ratio", "", 0, D::none, S::measurement},
        {"更新时间", "update_time", "Time of the round", "", 0, D::none, S::none},
    };
    // What each config says beyond the value's own words ("" left out).
    struct Expected {
        const char* unit;
        const char* device_class;
        const char* state_class;
        const char* entity_category;
        const char* value_template;
    };
    const Expected expected[] = {
        {"V", "voltage", "measurement", "", "{{ value_json['values']['A相电压'] }}"},
        {"kWh", "energy", "total_increasing", "", "{{ value_json['values']['当前组合有功总电能'] }}"},
        {"", "power_factor", "measurement", "", "{{ value_json['values']['总功率因数'] }}"},
        // A constant of the installation: no statistics.
        {"", "", "", "diagnostic", "{{ value_json['values']['PT'] }}"},
        // The state's own time, ISO 8601 with its offset.
        {"", "timestamp", "", "diagnostic", "{{ value_json['time'] }}"},
    };
    // The hyphen in this prefix is what brings the hash into the identifiers below. The topics
    // themselves keep the prefix exactly as it is.
    const MqttTopics topics{"mirnakpx48/plant-7"};
    // Names::keys makes the templates look values up under the device's own keys, here the Chinese
    // ones, while topics and unique ids use the plain English name of each value.
    const std::vector<DiscoveryMessage> messages =
        discovery_messages("homeassistant", topics, 3, values, Names::keys);
    ASSERT_EQ(messages.size(), values.size());
    for (std::size_t k = 0; k < values.size(); ++k) {
        const ValueName& value = values[k];
        SCOPED_TRACE(value.name);
        EXPECT_EQ(messages[k].topic, "homeassistant/sensor/mirnakpx48_plant_7_e5738a8d_3/" + std::string(value.name) + "/config");
        const Json::Value c = parsed(messages[k].payload);
        EXPECT_EQ(c["unique_id"], "mirnakpx48_plant_7_e5738a8d_3_" + std::string(value.name));
        EXPECT_EQ(c["name"], value.meaning);
        EXPECT_EQ(c["state_topic"], "mirnakpx48/plant-7/3/state");
        EXPECT_EQ(c["value_template"], expected[k].value_template);
        // A field without an expected text has to be missing from the config, not present and
        // empty, so both its presence and its text are checked. make_pair turns the literals into
        // plain pointers, which gives all four pairs the same type, as the braced list requires.
        for (const auto& field : {std::make_pair("unit_of_measurement", expected[k].unit),
                                  std::make_pair("device_class", expected[k].device_class),
                                  std::make_pair("state_class", expected[k].state_class),
                                  std::make_pair("entity_category", expected[k].entity_category)}) {
            SCOPED_TRACE(field.first);
            EXPECT_EQ(c.isMember(field.first), field.second[0] != '\0');
            EXPECT_EQ(c.get(field.first, "").asString(), field.second);
        }
        // With the mode "all" a value counts as available only while both topics say so: the
        // gateway's status and this meter's own availability. Either a stopped gateway or a silent
        // meter is enough to make it unavailable.
        ASSERT_EQ(c["availability"].size(), 2u);
        EXPECT_EQ(c["availability"][0]["topic"], "mirnakpx48/plant-7/status");
        EXPECT_EQ(c["availability"][1]["topic"], "mirnakpx48/plant-7/3/availability");
        EXPECT_EQ(c["availability_mode"], "all");
        const Json::Value& device = c["device"];
        ASSERT_EQ(device["identifiers"].size(), 1u);
        EXPECT_EQ(device["identifiers"][0], "mirnakpx48_plant_7_e5738a8d_3");
        EXPECT_EQ(device["name"], "MirnakPX48 slave 3 at plant-7");
        EXPECT_EQ(device["manufacturer"], "Mirnak");
        EXPECT_EQ(device["model"], "PX48");
        // This has to equal the identifier the gateway's own config announces, checked further
        // down, because that match is what ties the meter to the gateway in Home Assistant.
        EXPECT_EQ(device["via_device"], "mirnakpx48_plant_7_e5738a8d_gateway");
    }
    // The device the meters are reached through.
    const DiscoveryMessage gateway = gateway_discovery("homeassistant", topics);
    EXPECT_EQ(gateway.topic, "homeassistant/binary_sensor/mirnakpx48_plant_7_e5738a8d_gateway/status/config");
    const Json::Value g = parsed(gateway.payload);
    EXPECT_EQ(g["device"]["identifiers"][0], "mirnakpx48_plant_7_e5738a8d_gateway");
    EXPECT_EQ(g["state_topic"], "mirnakpx48/plant-7/status");
    // The gateway's sensor reads the same status topic that the meters use for their availability,
    // so these two words have to match what is published there.
    EXPECT_EQ(g["payload_on"], "online");
    EXPECT_EQ(g["payload_off"], "offline");
    EXPECT_EQ(g["device_class"], "connectivity");
}

TEST(MqttDiscovery, EveryValueOfTheTableOnceWithTheKeysTheStatesCarry)
{
    const std::vector<ValueName> table(value_names_begin(), value_names_end());
    // Pins the size of the table: adding or removing a value has to be followed by a change here.
    ASSERT_EQ(table.size(), 62u);
    // The templates have to use the same names as the state messages, which can carry either the
    // device keys or the English names, so the whole table is checked once for each choice.
    for (const Names keys : {Names::keys, Names::english}) {
        SCOPED_TRACE(keys == Names::keys ? "device keys" : "English names");
        const std::vector<DiscoveryMessage> messages =
            discovery_messages("homeassistant", MqttTopics{"mirnakpx48/host"}, 1, table, keys);
        ASSERT_EQ(messages.size(), table.size());
        std::set<std::string> topics;
        std::set<std::string> unique_ids;
        for (std::size_t k = 0; k < table.size(); ++k) {
            SCOPED_TRACE(table[k].name);
            const Json::Value c = parsed(messages[k].payload);
            topics.insert(messages[k].topic);
            unique_ids.insert(c["unique_id"].asString());
            const std::string key = keys == Names::keys ? table[k].key : table[k].name;
            // The time of the round is a field of the state message itself, next to "values", so
            // its template is the same under both choices of names.
            if (std::string(table[k].name) == "update_time") {
                EXPECT_EQ(c["value_template"], "{{ value_json['time'] }}");
            } else {
                EXPECT_EQ(c["value_template"], value_template(key));
            }
        }
        // The sets drop duplicates, so full size means that no two values share a config topic or
        // a unique id; either clash would make one value hide another.
        EXPECT_EQ(topics.size(), table.size());
        EXPECT_EQ(unique_ids.size(), table.size());
    }
}

TEST(MqttDiscovery, TheTemplateQuotesTheKey)
{
    // The key stands between single quotes in the template, so a quote or a backslash in it needs
    // a backslash before it: it's becomes it\'s, and a\b becomes a\\b. Otherwise a quote would end
    // the key early, and a backslash at its end would swallow the closing quote.
    EXPECT_EQ(value_template("it's"), "{{ value_json['values']['it\\'s'] }}");
    EXPECT_EQ(value_template("a\\b"), "{{ value_json['values']['a\\\\b'] }}");
}

} // namespace
