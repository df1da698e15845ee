// What meterhost leaves on a real mosquitto broker, byte for byte against the
// files in tests/e2e/output/: every retained message (the gateway's status,
// each meter's state and availability, every discovery config) after runs
// with the device's keys and with English names, a meter that does not
// answer, and values restored from the cache. Times and ports are masked.
// OUTPUT_UPDATE=1 writes the files from this build instead of comparing.
#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/mqtt/broker.h"

namespace {

using namespace mqtt_test;
using namespace std::chrono_literals;

const char* const kRegisters = R"({"141": 2, "142": 3, "97": 1150, "98": 1155, "99": 1160, "100": 20,
 "0": 0, "1": 1000, "119": 5000, "380": 990, "381": 1000})";

std::string masked(const std::string& text)
{
    static const std::regex iso(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3})?[+-]\d{2}:\d{2})");
    static const std::regex round_time(R"(\d{4}-\d{1,2}-\d{1,2} \d{1,2}:\d{1,2}:\d{1,2})");
    static const std::regex port(R"(127\.0\.0\.1:\d+)");
    std::string out = std::regex_replace(text, iso, "TIME");
    out = std::regex_replace(out, round_time, "TIME");
    return std::regex_replace(out, port, "127.0.0.1:PORT");
}

// The messages as the file holds them: by topic, each with its flags and its
// payload on the next line.
std::string listing(std::vector<Received> messages, const std::string& probe)
{
    messages.erase(std::remove_if(messages.begin(), messages.end(),
                                  [&](const Received& m) { return m.topic == probe; }),
                   messages.end());
    std::stable_sort(messages.begin(), messages.end(),
                     [](const Received& a, const Received& b) { return a.topic < b.topic; });
    std::string out;
    for (const Received& m : messages)
        out += m.topic + " qos " + std::to_string(m.qos) + (m.retain ? " retained\n" : "\n") + masked(m.payload) +
               "\n";
    return out;
}

class MeterhostOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        broker_.start(listeners_);
        write_file(dir_.file("meter.json"), kRegisters);
    }

    // metersim playing `slaves` on a free loopback port; its port.
    int start_meter(const std::string& slaves)
    {
        const std::string port_file = dir_.file("meter.port");
        std::remove(port_file.c_str());
        std::vector<std::string> argv = emulator();
        argv.insert(argv.end(), {program(Tool::metersim), "--tcp", "0", "--port-file", port_file, "--seconds", "120",
                                 "--slave", slaves, "--registers", dir_.file("meter.json")});
        meter_.start(argv, dir_.file("meter.log"), dir_.file("meter.log"));
        EXPECT_TRUE(eventually([&] { return !read_file(port_file).empty(); })) << read_file(dir_.file("meter.log"));
        return std::atoi(read_file(port_file).c_str());
    }

    int run_host(const std::string& name, const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = emulator();
        argv.push_back(program(Tool::meterhost));
        argv.insert(argv.end(), args.begin(), args.end());
        Child host;
        host.start(argv, dir_.file(name + ".out"), dir_.file(name + ".err"), {"TZ=UTC0"});
        const int status = host.wait_for_exit(60s);
        if (status < 0)
            host.stop(SIGKILL);
        return status;
    }

    // Everything retained under `prefix` and `discovery`: a subscriber that
    // came after the run has it all once a message published after it
    // subscribed has come, since the broker sends the retained ones first.
    std::string retained(const std::string& name, const std::string& prefix, const std::string& discovery)
    {
        Subscriber sub(dir_, name);
        sub.start(broker_.port(), {prefix + "/#", discovery + "/#"});
        const std::string probe = prefix + "/probe";
        EXPECT_TRUE(eventually([&] {
            publish(broker_.port(), probe, "{}");
            return Subscriber::last_on(sub.messages(), probe) != nullptr;
        })) << "the subscriber did not start";
        std::string text = listing(sub.messages(), probe);
        sub.stop();
        return text;
    }

    // The listing is tests/e2e/output/NAME.txt.
    void compare(const std::string& name, const std::string& text)
    {
        const std::string path = std::string(MQTT_TEST_OUTPUT_DIR) + "/" + name + ".txt";
        if (std::getenv("OUTPUT_UPDATE") != nullptr) {
            write_file(path, text);
            return;
        }
        EXPECT_EQ(text, read_file(path)) << "what the broker holds after run " << name << " differs from " << path;
    }

    ScratchDir dir_;
    Broker broker_{dir_};
    std::vector<Listener> listeners_ = {Listener{}};
    Child meter_;
};

// Slave 2 of two is missing: its availability is offline and it has no state.
TEST_F(MeterhostOutput, RetainedMessagesOfTwoMetersOneMissingUnderBothNames)
{
    const int port = start_meter("1");
    struct Case {
        const char* run;
        const char* names;
    };
    for (const Case& c : {Case{"mqtt-keys", "keys"}, Case{"mqtt-en", "en"}}) {
        SCOPED_TRACE(c.run);
        const std::string prefix = std::string("out/") + c.run;
        const std::string discovery = std::string("ha-") + c.run;
        ASSERT_EQ(run_host(c.run, {"--tcp", "127.0.0.1:" + std::to_string(port), "--slave", "1,2", "--timeout-ms",
                                   "1000", "--rounds", "2", "--interval", "0", "--format", "records", "--names",
                                   c.names, "--mqtt", "127.0.0.1:" + std::to_string(broker_.port()), "--mqtt-topic",
                                   prefix, "--mqtt-discovery=" + discovery}),
                  1)
            << read_file(dir_.file(std::string(c.run) + ".err"));
        compare(c.run, retained(c.run, prefix, discovery));
    }
}

// The values restored from the cache are the state of a meter that no longer
// answers, which stays offline.
TEST_F(MeterhostOutput, RetainedMessagesOfValuesFromTheCache)
{
    const std::string state = dir_.file("state");
    auto args = [&](int port, const std::string& prefix, const std::string& discovery) {
        return std::vector<std::string>{"--tcp", "127.0.0.1:" + std::to_string(port), "--timeout-ms", "1000",
                                        "--format", "records", "--state-dir", state, "--mqtt",
                                        "127.0.0.1:" + std::to_string(broker_.port()), "--mqtt-topic", prefix,
                                        "--mqtt-discovery=" + discovery};
    };
    // A second for each reply: on a loaded machine the meter that answers
    // never misses one.
    ASSERT_EQ(run_host("fill", args(start_meter("1"), "out/fill", "ha-fill")), 0) << read_file(dir_.file("fill.err"));
    meter_.stop();
    ASSERT_EQ(run_host("mqtt-cache", args(start_meter("5"), "out/mqtt-cache", "ha-mqtt-cache")), 1)
        << read_file(dir_.file("mqtt-cache.err"));
    compare("mqtt-cache", retained("mqtt-cache", "out/mqtt-cache", "ha-mqtt-cache"));
}

} // namespace
