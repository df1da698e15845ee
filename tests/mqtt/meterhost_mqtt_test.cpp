// meterhost with --mqtt, end to end: meterhost polls metersim over loopback
// TCP (or its own simulated meters) and publishes to a real mosquitto broker
// on 127.0.0.1, with mosquitto_sub and mosquitto_pub as the other side.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>
#include <csignal>
#include <sys/stat.h>

#include "tests/mqtt/broker.h"
#include "tests/mqtt/discovery_checks.h"
#include "tests/mqtt/ha_sensor_rules.h"
#include "tests/support/text_lines.h"
#include "tools/meterhost/cli/mqtt_options.h"

namespace {

using namespace meterhost;
using namespace mqtt_test;
using namespace std::chrono_literals;

// The figures of meterhost's "summary: mqtt: ..." line; false without one.
struct Summary {
    long long published = -1, dropped = -1, reconnects = -1;
};
bool summary_of(const std::string& err, Summary& s)
{
    static const std::regex line(R"(summary: mqtt: (\d+) published, (\d+) dropped, (\d+) reconnects)");
    std::smatch m;
    if (!std::regex_search(err, m, line))
        return false;
    s.published = std::stoll(m[1]);
    s.dropped = std::stoll(m[2]);
    s.reconnects = std::stoll(m[3]);
    return true;
}

const std::vector<ValueName>& kValues = all_values();

int round_of(const Received* m) { return m != nullptr ? parsed(m->payload)["round"].asInt() : -1; }

class MeterhostMqtt : public ::testing::Test {
protected:
    void start_broker(const std::string& password_file = "")
    {
        if (listeners_.empty())
            listeners_ = {Listener{}};
        broker_.start(listeners_, password_file);
    }
    std::string broker_address(int port = 0) const
    {
        return "127.0.0.1:" + std::to_string(port != 0 ? port : broker_.port());
    }

    // metersim answering slave 1 on a free loopback port; its port.
    int start_meter(const std::vector<std::string>& extra = {})
    {
        const std::string port_file = dir_.file("meter.port");
        std::vector<std::string> argv = emulator();
        argv.insert(argv.end(), {program(Tool::metersim), "--tcp", "0", "--port-file", port_file, "--seconds", "120"});
        argv.insert(argv.end(), extra.begin(), extra.end());
        meter_.start(argv, dir_.file("meter.log"), dir_.file("meter.log"));
        EXPECT_TRUE(eventually([&] { return !read_file(port_file).empty(); })) << read_file(dir_.file("meter.log"));
        return std::atoi(read_file(port_file).c_str());
    }

    std::vector<std::string> host_argv(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv = emulator();
        argv.push_back(program(Tool::meterhost));
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    // meterhost in the background; its output in NAME.out and NAME.err.
    void start_host(const std::string& name, const std::vector<std::string>& args,
                    const std::vector<std::string>& environment = {})
    {
        host_.start(host_argv(args), dir_.file(name + ".out"), dir_.file(name + ".err"), environment);
    }
    // meterhost to its end (at most 60 s); its exit status.
    int run_host(const std::string& name, const std::vector<std::string>& args,
                 const std::vector<std::string>& environment = {})
    {
        start_host(name, args, environment);
        const int status = host_.wait_for_exit(60s);
        if (status < 0)
            host_.stop(SIGKILL);
        return status;
    }
    std::string out(const std::string& name) const { return read_file(dir_.file(name + ".out")); }
    std::string err(const std::string& name) const { return read_file(dir_.file(name + ".err")); }

    // A subscriber to `filters` that is in place: it got a probe published
    // under the first filter's prefix after it started.
    void listen(Subscriber& sub, const std::vector<std::string>& filters, const ClientAuth& auth = ClientAuth())
    {
        const std::string probe = filters.front().substr(0, filters.front().size() - 1) + "probe";
        sub.start(listeners_.front().port, filters, auth);
        ASSERT_TRUE(eventually([&] {
            publish(listeners_.front().port, probe, "{}");
            return count_on(sub.messages(), probe) > 0;
        })) << "the subscriber did not start";
    }

    ScratchDir dir_;
    Broker broker_{dir_};
    std::vector<Listener> listeners_;
    Child meter_;
    Child host_;
};

TEST_F(MeterhostMqtt, TwoMetersOnOneLineOneMissingStateAvailabilityAndDiscovery)
{
    start_broker();
    const int meter_port = start_meter();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool english;
        bool per_entity; // one config per value, not one per meter
    };
    const Case cases[] = {
        {"values under the device's keys, one config per meter", {}, false, false},
        {"values under their English names, one config per value",
         {"--names", "en", "--mqtt-discovery-per-entity"}, true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string run = "bus" + std::to_string(++n);
        const std::string prefix = "e2e/" + run;
        const std::string discovery = "ha-" + run;
        std::vector<std::string> args = {"--tcp", "127.0.0.1:" + std::to_string(meter_port), "--slave", "1,2",
                                         "--timeout-ms", "200", "--rounds", "2", "--interval", "0.1", "--format",
                                         "records", "--mqtt", broker_address(), "--mqtt-topic", prefix,
                                         "--mqtt-discovery=" + discovery};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Slave 2 is not on the line: its rounds fail, so the run does.
        ASSERT_EQ(run_host(run, args), 1) << err(run);
        Summary summary;
        ASSERT_TRUE(summary_of(err(run), summary)) << err(run);
        EXPECT_EQ(summary.reconnects, 0);
        // meterhost online, its device, 2 meters' configs, slave 1's state and
        // availability, slave 2's availability, meterhost offline.
        const long long configs = c.per_entity ? 2 * static_cast<long long>(kValues.size()) : 2;
        EXPECT_GE(summary.published, configs + 6) << err(run);

        // The last record of slave 1 on standard output is its state.
        std::string last_record;
        for (const std::string& line : lines_of(out(run)))
            if (parsed(line)["slave"] == 1)
                last_record = line;
        ASSERT_EQ(parsed(last_record)["round"], 2) << out(run);

        // A subscriber that comes after the run gets it all retained.
        Subscriber sub(dir_, run);
        sub.start(broker_.port(), {prefix + "/#", discovery + "/#"});
        const auto topics_of = c.per_entity ? config_topics : device_topics;
        const std::vector<std::string> configs1 = topics_of(discovery, {"e2e_" + run + "_1"});
        const std::vector<std::string> configs2 = topics_of(discovery, {"e2e_" + run + "_2"});
        std::vector<std::string> expected = {prefix + "/status", prefix + "/1/state", prefix + "/1/availability",
                                             prefix + "/2/availability"};
        expected.insert(expected.end(), configs1.begin(), configs1.end());
        expected.insert(expected.end(), configs2.begin(), configs2.end());
        ASSERT_TRUE(sub.wait_for([&](const std::vector<Received>& m) { return has_all(m, expected); }))
            << sub.messages().size() << " messages";
        const std::vector<Received> got = sub.messages();
        for (const std::string& topic : expected) {
            SCOPED_TRACE(topic);
            EXPECT_EQ(Subscriber::last_on(got, topic)->qos, 1);
            EXPECT_TRUE(Subscriber::last_on(got, topic)->retain);
        }
        EXPECT_EQ(Subscriber::last_on(got, prefix + "/status")->payload, "offline");
        // The run has ended: no meter is polled any more.
        EXPECT_EQ(Subscriber::last_on(got, prefix + "/1/availability")->payload, "offline");
        EXPECT_EQ(Subscriber::last_on(got, prefix + "/2/availability")->payload, "offline");
        EXPECT_EQ(Subscriber::last_on(got, prefix + "/2/state"), nullptr) << "the missing meter has no state";
        const std::string state_text = Subscriber::last_on(got, prefix + "/1/state")->payload;
        EXPECT_EQ(state_text, last_record);
        const Json::Value state = parsed(state_text);
        EXPECT_EQ(state["slave"], 1);
        EXPECT_EQ(state["round"], 2);
        EXPECT_EQ(state["source"], "meter");
        EXPECT_TRUE(state["time"].isString());
        EXPECT_EQ(state["values"].size(), kValues.size());

        for (int slave : {1, 2}) {
            const std::string device = "e2e_" + run + "_" + std::to_string(slave);
            const std::vector<std::string>& topics = slave == 1 ? configs1 : configs2;
            std::map<std::string, Json::Value> entities;
            if (!c.per_entity) {
                entities = entities_of(parsed(Subscriber::last_on(got, topics.front())->payload));
                EXPECT_EQ(entities.size(), kValues.size());
            }
            for (std::size_t k = 0; k < kValues.size(); ++k) {
                const ValueName& value = kValues[k];
                const std::string topic = c.per_entity ? topics[k] : topics.front() + " " + value.name;
                SCOPED_TRACE(topic);
                const Json::Value config =
                    c.per_entity ? parsed(Subscriber::last_on(got, topic)->payload) : entities[value.name];
                expect_config(config, value, DiscoveredMeter{prefix, device, slave});
                // The template picks the value meterhost printed out of the
                // state; the update time is the state's own time.
                const std::string picks = config["value_template"].asString();
                if (slave == 1) {
                    EXPECT_FALSE(template_value(picks, state).isNull()) << picks;
                }
                if (std::string(value.name) == "update_time") {
                    EXPECT_EQ(picks, "{{ value_json['time'] }}");
                    continue;
                }
                const std::string key = template_key(picks);
                EXPECT_EQ(key, c.english ? value.name : value.key);
                if (slave == 1) {
                    EXPECT_EQ(state["values"][key], parsed(last_record)["values"][key]);
                }
            }
        }
        sub.stop();
    }
}

// Values restored from --state-dir are published as the state, but only a
// round read from the meter says it is online: a meter that no longer answers
// is never announced online for its cached values.
TEST_F(MeterhostMqtt, CachedValuesAreStateButNeverMakeTheMeterOnline)
{
    start_broker();
    const std::string state_dir = dir_.file("state");
    const std::vector<std::string> common = {"--slave", "1", "--timeout-ms", "200", "--rounds", "1",
                                             "--format", "records", "--state-dir", state_dir, "--mqtt",
                                             broker_address()};
    // Each run under its own prefix: the second one's subscriber sees only what it sent.
    auto args_for = [&](int meter_port, const std::string& prefix) {
        std::vector<std::string> args = {"--tcp", "127.0.0.1:" + std::to_string(meter_port), "--mqtt-topic", prefix};
        args.insert(args.end(), common.begin(), common.end());
        return args;
    };
    // A first run reads slave 1 and leaves its values in the state folder.
    ASSERT_EQ(run_host("fill", args_for(start_meter(), "e2e/fill")), 0) << err("fill");
    meter_.stop();
    std::remove(dir_.file("meter.port").c_str());

    // Now the simulator answers only slave 5: slave 1's round fails.
    Subscriber sub(dir_, "cache");
    ASSERT_NO_FATAL_FAILURE(listen(sub, {"e2e/cache/#"}));
    ASSERT_EQ(run_host("cached", args_for(start_meter({"--slave", "5"}), "e2e/cache")), 1) << err("cached");
    ASSERT_TRUE(sub.wait_for([](const std::vector<Received>& m) {
        const Received* s = Subscriber::last_on(m, "e2e/cache/status");
        return s != nullptr && s->payload == "offline" && Subscriber::last_on(m, "e2e/cache/1/availability");
    })) << err("cached");
    std::vector<std::string> availability;
    std::vector<std::string> sources;
    for (const Received& m : sub.messages()) {
        if (m.topic == "e2e/cache/1/availability")
            availability.push_back(m.payload);
        if (m.topic == "e2e/cache/1/state")
            sources.push_back(parsed(m.payload)["source"].asString());
    }
    EXPECT_EQ(availability, std::vector<std::string>{"offline"}) << err("cached");
    EXPECT_EQ(sources, std::vector<std::string>{"cache"}) << err("cached");
}

TEST_F(MeterhostMqtt, TheLastWillSaysOfflineWhenMeterhostIsKilled)
{
    start_broker();
    Subscriber sub(dir_, "will");
    ASSERT_NO_FATAL_FAILURE(listen(sub, {"e2e/will/#"}));
    start_host("will", {"--simulate", "--rounds", "0", "--interval", "0.1", "--format", "records", "--mqtt",
                        broker_address(), "--mqtt-topic", "e2e/will"});
    ASSERT_TRUE(sub.wait_for([](const std::vector<Received>& m) {
        const Received* s = Subscriber::last_on(m, "e2e/will/status");
        return s != nullptr && s->payload == "online" && Subscriber::last_on(m, "e2e/will/1/state") != nullptr;
    })) << err("will");
    EXPECT_EQ(host_.stop(SIGKILL), 128 + SIGKILL);
    ASSERT_TRUE(sub.wait_for([](const std::vector<Received>& m) {
        const Received* s = Subscriber::last_on(m, "e2e/will/status");
        return s != nullptr && s->payload == "offline";
    }));
    const std::vector<Received> got = sub.messages();
    EXPECT_TRUE(Subscriber::last_on(got, "e2e/will/status")->retain);
    // Killed, meterhost said nothing more: the offline came from the broker.
    EXPECT_EQ(err("will").find("summary: mqtt"), std::string::npos) << err("will");
}

TEST_F(MeterhostMqtt, ABrokerStoppedAndStartedAgainGetsTheLatestStateAndDiscoveryAgain)
{
    start_broker();
    const std::string config = "ha-restart/device/e2e_restart_1/config";
    Subscriber before(dir_, "before");
    ASSERT_NO_FATAL_FAILURE(listen(before, {"e2e/restart/#", "ha-restart/#"}));
    start_host("restart", {"--simulate", "--rounds", "0", "--interval", "0.2", "--format", "records", "--mqtt",
                           broker_address(), "--mqtt-topic", "e2e/restart", "--mqtt-discovery=ha-restart"});
    ASSERT_TRUE(before.wait_for([&](const std::vector<Received>& m) {
        return round_of(Subscriber::last_on(m, "e2e/restart/1/state")) >= 2 && Subscriber::last_on(m, config);
    })) << err("restart");
    const std::vector<Received> seen_before = before.messages();
    const int last_before = round_of(Subscriber::last_on(seen_before, "e2e/restart/1/state"));
    before.stop();

    broker_.stop();
    // Polling goes on without the broker: rounds keep coming on standard output.
    const std::size_t printed = lines_of(out("restart")).size();
    ASSERT_TRUE(eventually([&] { return lines_of(out("restart")).size() >= printed + 5; }))
        << "meterhost stopped polling while the broker was away: " << err("restart");
    const int last_while_away = parsed(lines_of(out("restart")).back())["round"].asInt();
    broker_.restart();

    // The restarted broker kept nothing: what it holds, meterhost sent again.
    Subscriber after(dir_, "after");
    after.start(broker_.port(), {"e2e/restart/#", "ha-restart/#"});
    const std::vector<std::string> configs = device_topics("ha-restart", {"e2e_restart_1"});
    ASSERT_TRUE(after.wait_for(
        [&](const std::vector<Received>& m) {
            const Received* status = Subscriber::last_on(m, "e2e/restart/status");
            return status != nullptr && status->payload == "online" && has_all(m, configs) &&
                   round_of(Subscriber::last_on(m, "e2e/restart/1/state")) > last_while_away;
        },
        30s))
        << err("restart");
    // No queue of the rounds missed: the first state after the broker came
    // back is one polled while it was away or later, never the next old one.
    std::vector<int> rounds;
    for (const Received& m : after.messages())
        if (m.topic == "e2e/restart/1/state")
            rounds.push_back(round_of(&m));
    ASSERT_FALSE(rounds.empty());
    EXPECT_GE(rounds.front(), last_while_away) << "last before the stop: " << last_before;
    EXPECT_TRUE(std::is_sorted(rounds.begin(), rounds.end()));
    const std::vector<Received> got = after.messages();
    ASSERT_NE(Subscriber::last_on(got, "e2e/restart/1/availability"), nullptr);
    EXPECT_EQ(Subscriber::last_on(got, "e2e/restart/1/availability")->payload, "online");

    EXPECT_EQ(host_.stop(SIGTERM), 0) << err("restart");
    Summary summary;
    ASSERT_TRUE(summary_of(err("restart"), summary)) << err("restart");
    EXPECT_EQ(summary.reconnects, 1);
    // The states of the rounds while the broker was away, but the latest.
    EXPECT_GE(summary.dropped, last_while_away - last_before - 1);
}

TEST_F(MeterhostMqtt, APasswordFromAFileOrTheEnvironmentAndNowhereInMeterhostsOutput)
{
    const std::string secret = "e2e-secret-R4v9";
    const std::string users = dir_.file("users");
    make_password_file(dir_, users, "meter", secret);
    start_broker(users);
    int n = 0;
    for (const PasswordCase& c : password_cases(dir_, secret)) {
        SCOPED_TRACE(c.name);
        const std::string run = "cred" + std::to_string(++n);
        const std::string prefix = "e2e/" + run;
        const std::string state_dir = dir_.file(run + ".state");
        const std::string log = dir_.file(run + ".log");
        std::vector<std::string> args = {"--simulate", "--rounds", "3", "--interval", "0.1", "--format", "records",
                                         "--trace", "--log", log, "--state-dir", state_dir, "--mqtt",
                                         broker_address(), "--mqtt-topic", prefix, "--mqtt-user", "meter"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Every round completed: 0, or 3 when the broker never took the
        // final messages.
        ASSERT_EQ(run_host(run, args, c.environment), c.connects ? 0 : 3) << err(run);

        std::string everything = out(run) + err(run) + read_file(log);
        std::size_t files = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(state_dir))
            if (entry.is_regular_file()) {
                everything += read_file(entry.path().string());
                ++files;
            }
        EXPECT_GT(files, 0u) << "the state directory holds nothing";
        EXPECT_NE(err(run).find("trace: slave 1"), std::string::npos) << "the run traced nothing";
        EXPECT_EQ(everything.find(secret), std::string::npos);

        Subscriber sub(dir_, run);
        if (c.connects) {
            sub.start(broker_.port(), {prefix + "/#"}, ClientAuth{"meter", secret, ""});
            EXPECT_TRUE(sub.wait_for([&](const std::vector<Received>& m) {
                return round_of(Subscriber::last_on(m, prefix + "/1/state")) == 3;
            })) << err(run);
            EXPECT_EQ(err(run).find("could not be reached"), std::string::npos) << err(run);
        } else {
            EXPECT_NE(err(run).find("meterhost: the MQTT broker " + broker_address() +
                                    " could not be reached at the end: the broker refused the connection: "
                                    "not authorised"),
                      std::string::npos)
                << err(run);
        }
    }
}

TEST_F(MeterhostMqtt, TlsWithACertificateTheTestMade)
{
    const Certificates certs = make_certificates(dir_);
    // A plain listener for the subscriber, and one with TLS for meterhost.
    listeners_ = {Listener{}, Listener{0, certs.here_cert, certs.here_key}};
    start_broker();
    struct Case {
        const char* name;
        std::string cafile;
        bool connects;
    };
    const Case cases[] = {
        {"the CA that signed the broker's certificate", certs.ca, true},
        {"a CA that did not", certs.other_ca, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string run = "tls" + std::to_string(++n);
        const std::string prefix = "e2e/" + run;
        ASSERT_EQ(run_host(run, {"--simulate", "--rounds", "2", "--interval", "0.1", "--format", "records", "--mqtt",
                                 broker_address(listeners_[1].port), "--mqtt-topic", prefix, "--mqtt-cafile",
                                 c.cafile}),
                  c.connects ? 0 : 3)
            << err(run);
        // In place once it got its probe: the retained state came before.
        Subscriber sub(dir_, run);
        ASSERT_NO_FATAL_FAILURE(listen(sub, {prefix + "/#"}));
        if (c.connects) {
            EXPECT_EQ(round_of(Subscriber::last_on(sub.messages(), prefix + "/1/state")), 2) << err(run);
        } else {
            EXPECT_NE(err(run).find("meterhost: the MQTT broker " + broker_address(listeners_[1].port) +
                                    " could not be reached at the end"),
                      std::string::npos)
                << err(run);
            // Nothing went out over the connection that failed its check.
            EXPECT_EQ(count_on(sub.messages(), prefix + "/1/state"), 0u);
        }
    }
}

TEST_F(MeterhostMqtt, WritesFromTheBrokerCarriedOutOrRefusedEachWithAResult)
{
    start_broker();
    const int meter_port = start_meter();
    Subscriber sub(dir_, "writes");
    ASSERT_NO_FATAL_FAILURE(listen(sub, {"e2e/writes/#"}));
    start_host("writes", {"--tcp", "127.0.0.1:" + std::to_string(meter_port), "--rounds", "0", "--interval", "0.1",
                          "--format", "records", "--mqtt", broker_address(), "--mqtt-topic", "e2e/writes",
                          "--mqtt-writes", "--mqtt-writable", "40-49"});
    // meterhost subscribes to the write topics before it says it is online.
    ASSERT_TRUE(sub.wait_for([](const std::vector<Received>& m) {
        const Received* s = Subscriber::last_on(m, "e2e/writes/status");
        return s != nullptr && s->payload == "online";
    })) << err("writes");

    std::string too_many = "{\"address\":40,\"values\":[0";
    for (int k = 1; k < 124; ++k)
        too_many += ",0";
    too_many += "]}";
    struct Case {
        const char* name;
        std::string message;
        std::string result;
        const char* stored; // what metersim says it stored, or nullptr
    };
    const Case cases[] = {
        {"one register, confirmed", R"({"address":40,"values":[1234]})",
         R"({"address":40,"values":[1234],"result":"confirmed","echo":[1234]})", "metersim: write 40=1234"},
        {"a run of registers, confirmed", R"({"address":41,"values":[7,8]})",
         R"({"address":41,"values":[7,8],"result":"confirmed","echo":[16,2]})", "metersim: write 41=7,8"},
        {"a register that is not writable", R"({"address":97,"values":[1]})",
         R"({"address":97,"values":[1],"result":"refused","reason":"register 97 is not writable"})", nullptr},
        {"a run that leaves the writable registers", R"({"address":48,"values":[1,2,3]})",
         R"({"address":48,"values":[1,2,3],"result":"refused","reason":"register 50 is not writable"})", nullptr},
        {"not JSON", "address 40 = 1", R"({"result":"refused","reason":"the message is not a JSON object"})",
         nullptr},
        {"an address of the wrong type", R"({"address":"40","values":[1]})",
         R"({"result":"refused","reason":"\"address\" must be a whole number from 0 to 65535"})", nullptr},
        {"values of the wrong type", R"({"address":40,"values":[1.5]})",
         R"({"result":"refused","reason":"\"values\" must be an array of 1 to 123 whole numbers from 0 to 65535"})",
         nullptr},
        {"too many values", too_many,
         R"({"result":"refused","reason":"\"values\" holds 124 values; at most 123 go into one write"})", nullptr},
    };
    std::size_t results = 0;
    std::size_t stored = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(publish(broker_.port(), "e2e/writes/1/write", c.message));
        ASSERT_TRUE(sub.wait_for([&](const std::vector<Received>& m) {
            return count_on(m, "e2e/writes/1/write/result") > results;
        })) << err("writes");
        ++results;
        const std::vector<Received> got = sub.messages();
        const Received* result = Subscriber::last_on(got, "e2e/writes/1/write/result");
        EXPECT_EQ(parsed(result->payload), parsed(c.result)) << result->payload;
        EXPECT_FALSE(result->retain);
        // The meter stored the confirmed writes, and only those.
        if (c.stored != nullptr) {
            ++stored;
            EXPECT_NE(read_file(dir_.file("meter.log")).find(c.stored), std::string::npos);
            EXPECT_NE(err("writes").find(std::string("meterhost: ") + (c.stored + 10) + " confirmed by slave 1"),
                      std::string::npos)
                << err("writes");
        }
        const std::string meter_log = read_file(dir_.file("meter.log"));
        std::size_t writes = 0;
        for (std::size_t at = meter_log.find("metersim: write "); at != std::string::npos;
             at = meter_log.find("metersim: write ", at + 1))
            ++writes;
        EXPECT_EQ(writes, stored) << meter_log;
    }
    EXPECT_EQ(host_.stop(SIGTERM), 0) << err("writes");
}

TEST_F(MeterhostMqtt, EveryExitLeavesMeterhostAndEachMeterOfflineRetained)
{
    start_broker();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool signal;     // ended by SIGTERM once a state arrived
        const char* out; // standard output, "" for a file of its own
        int status;
    };
    const Case cases[] = {
        {"the end of --rounds 1", {"--rounds", "1"}, false, "", 0},
        {"a signal", {"--rounds", "0", "--interval", "0.1"}, true, "", 0},
        {"values that cannot be written", {"--rounds", "3", "--interval", "0.1"}, false, "/dev/full", 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string run = "exit" + std::to_string(++n);
        const std::string prefix = "e2e/" + run;
        std::vector<std::string> args = {"--simulate", "--slave", "1,2", "--format", "records", "--mqtt",
                                         broker_address(), "--mqtt-topic", prefix, "--mqtt-discovery=ha-" + run};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Subscriber live(dir_, run + "-live");
        ASSERT_NO_FATAL_FAILURE(listen(live, {prefix + "/#"}));
        const std::string out = c.out[0] != '\0' ? std::string(c.out) : dir_.file(run + ".out");
        host_.start(host_argv(args), out, dir_.file(run + ".err"));
        if (c.signal) {
            ASSERT_TRUE(live.wait_for([&](const std::vector<Received>& m) {
                return Subscriber::last_on(m, prefix + "/2/state") != nullptr;
            })) << err(run);
            ::kill(host_.pid(), SIGTERM);
        }
        // The broker took the last messages: no exit status 3, nothing said.
        // (States that a newer round replaced while one waited for its
        // acknowledgement may count as dropped.)
        ASSERT_EQ(host_.wait_for_exit(60s), c.status) << err(run);
        Summary summary;
        ASSERT_TRUE(summary_of(err(run), summary)) << err(run);
        EXPECT_EQ(err(run).find("meterhost: the MQTT broker"), std::string::npos) << err(run);

        Subscriber after(dir_, run + "-after");
        ASSERT_NO_FATAL_FAILURE(listen(after, {prefix + "/#"}));
        const std::vector<Received> got = after.messages();
        for (const std::string& topic : {prefix + "/status", prefix + "/1/availability", prefix + "/2/availability"}) {
            SCOPED_TRACE(topic);
            const Received* last = Subscriber::last_on(got, topic);
            ASSERT_NE(last, nullptr) << err(run);
            EXPECT_TRUE(last->retain);
            EXPECT_EQ(last->payload, "offline") << err(run);
        }
        live.stop();
        after.stop();
    }
}

// Every round completed, but the broker did not take the last messages:
// an exit status of its own, the messages counted as dropped. A meter that
// failed still makes it 1.
TEST_F(MeterhostMqtt, ABrokerThatNeverTookTheFinalMessagesHasAnExitStatusOfItsOwn)
{
    start_broker();
    const int meter_port = start_meter({"--slave", "5"});
    struct Case {
        const char* name;
        std::vector<std::string> line;
        bool away;   // nothing listens at the broker's address
        bool paused; // the broker holds the connection and acknowledges nothing
        int status;
    };
    const Case cases[] = {
        {"nothing listens at the broker's address", {"--simulate"}, true, false, 3},
        {"the broker acknowledges nothing at the end", {"--simulate"}, false, true, 3},
        {"and a meter failed", {"--tcp", "127.0.0.1:" + std::to_string(meter_port), "--timeout-ms", "200"}, true,
         false, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string run = "unacked" + std::to_string(++n);
        const std::string prefix = "e2e/" + run;
        std::vector<std::string> args = c.line;
        args.insert(args.end(), {"--format", "records", "--mqtt",
                                 c.away ? broker_address(free_port()) : broker_address(), "--mqtt-topic", prefix});
        if (c.paused) {
            args.insert(args.end(), {"--rounds", "0", "--interval", "0.1"});
            Subscriber live(dir_, run);
            ASSERT_NO_FATAL_FAILURE(listen(live, {prefix + "/#"}));
            start_host(run, args);
            ASSERT_TRUE(live.wait_for([&](const std::vector<Received>& m) {
                return Subscriber::last_on(m, prefix + "/1/state") != nullptr;
            })) << err(run);
            live.stop();
            broker_.signal(SIGSTOP);
            ::kill(host_.pid(), SIGTERM);
        } else {
            args.insert(args.end(), {"--rounds", "1"});
            start_host(run, args);
        }
        const int status = host_.wait_for_exit(60s);
        broker_.signal(SIGCONT);
        ASSERT_EQ(status, c.status) << err(run);
        Summary summary;
        ASSERT_TRUE(summary_of(err(run), summary)) << err(run);
        // At least meterhost's offline and the meter's availability.
        EXPECT_GE(summary.dropped, 2) << err(run);
        EXPECT_NE(err(run).find("meterhost: the MQTT broker "), std::string::npos) << err(run);
    }
}

// States the broker had not acknowledged when it stopped are sent again after
// the reconnect; they must never come after a newer one, nor stay retained
// over it. The broker is held (SIGSTOP) while rounds go on, so that several
// states wait unacknowledged, the meter is held so that no round comes after
// the reconnect, then the broker is killed and started again.
TEST_F(MeterhostMqtt, StatesTheBrokerNeverAcknowledgedNeverComeAfterANewerOne)
{
    start_broker();
    const int meter_port = start_meter();
    const std::string state = "e2e/order/1/state";
    Subscriber before(dir_, "order-before");
    ASSERT_NO_FATAL_FAILURE(listen(before, {"e2e/order/#"}));
    start_host("order", {"--tcp", "127.0.0.1:" + std::to_string(meter_port), "--timeout-ms", "60000", "--rounds",
                         "0", "--interval", "0.2", "--format", "records", "--mqtt", broker_address(),
                         "--mqtt-topic", "e2e/order"});
    ASSERT_TRUE(before.wait_for([&](const std::vector<Received>& m) {
        return round_of(Subscriber::last_on(m, state)) >= 2;
    })) << err("order");
    before.stop();

    broker_.signal(SIGSTOP);
    const std::size_t printed = lines_of(out("order")).size();
    ASSERT_TRUE(eventually([&] { return lines_of(out("order")).size() >= printed + 4; })) << err("order");
    ::kill(meter_.pid(), SIGSTOP);
    broker_.signal(SIGKILL);
    broker_.stop();
    broker_.restart();

    Subscriber after(dir_, "order-after");
    after.start(broker_.port(), {"e2e/order/#"});
    ASSERT_TRUE(after.wait_for(
        [&](const std::vector<Received>& m) {
            const Received* status = Subscriber::last_on(m, "e2e/order/status");
            return status != nullptr && status->payload == "online" && Subscriber::last_on(m, state) != nullptr;
        },
        30s))
        << err("order");
    ::kill(meter_.pid(), SIGCONT);
    ::kill(host_.pid(), SIGTERM);
    ASSERT_EQ(host_.wait_for_exit(30s), 0) << err("order");
    EXPECT_EQ(err("order").find("meterhost: the MQTT broker"), std::string::npos) << err("order");

    // The newest state meterhost had is its last record; the broker holds it.
    const Json::Value newest = parsed(lines_of(out("order")).back());
    ASSERT_TRUE(after.wait_for([&](const std::vector<Received>& m) {
        return round_of(Subscriber::last_on(m, state)) == newest["round"].asInt();
    })) << err("order");
    std::vector<int> rounds;
    for (const Received& m : after.messages())
        if (m.topic == state)
            rounds.push_back(round_of(&m));
    EXPECT_TRUE(std::is_sorted(rounds.begin(), rounds.end())) << ::testing::PrintToString(rounds);
    Subscriber last(dir_, "order-last");
    ASSERT_NO_FATAL_FAILURE(listen(last, {"e2e/order/#"}));
    ASSERT_NE(Subscriber::last_on(last.messages(), state), nullptr);
    EXPECT_EQ(parsed(Subscriber::last_on(last.messages(), state)->payload), newest);
}

// The identity meterhost said it took at start.
std::string identity_in(const std::string& err)
{
    static const std::regex line(R"(meterhost: MQTT identity (\S+) \()");
    std::smatch m;
    return std::regex_search(err, m, line) ? m[1].str() : "";
}

// By default the identity comes from the host and the line: runners on two
// lines of one host never share a topic or a unique_id, and a second runner
// on the same line is turned away, named the first.
TEST_F(MeterhostMqtt, OneIdentityPerHostAndLineASecondRunnerOnItIsRefused)
{
    start_broker();
    const int meter_port = start_meter();
    Subscriber sub(dir_, "identity");
    ASSERT_NO_FATAL_FAILURE(listen(sub, {"ha-identity/#", "mirnakpx48/#"}));
    const std::vector<std::string> common = {"--format", "records", "--mqtt", broker_address(),
                                             "--mqtt-discovery=ha-identity"};
    auto args = [&](std::vector<std::string> line) {
        line.insert(line.end(), common.begin(), common.end());
        return line;
    };
    start_host("first", args({"--simulate", "--rounds", "0", "--interval", "0.1"}));
    ASSERT_TRUE(eventually([&] { return !identity_in(err("first")).empty(); })) << err("first");
    const std::string first = identity_in(err("first"));
    EXPECT_EQ(first, default_mqtt_topic() + "/simulated");
    ASSERT_TRUE(sub.wait_for([&](const std::vector<Received>& m) {
        return Subscriber::last_on(m, first + "/1/state") != nullptr;
    })) << err("first");

    const std::string same_log = dir_.file("same.err");
    EXPECT_EQ(run(host_argv(args({"--simulate", "--rounds", "1"})), same_log), 1) << read_file(same_log);
    EXPECT_NE(read_file(same_log).find("meterhost: the MQTT identity " + first + " at the broker " +
                                        broker_address() + " is in use by another meterhost, process " +
                                        std::to_string(host_.pid())),
              std::string::npos)
        << read_file(same_log);
    EXPECT_EQ(read_file(same_log).find("round 1"), std::string::npos) << "the refused runner polled";

    const std::string other_log = dir_.file("other.err");
    const std::string meter = "127.0.0.1:" + std::to_string(meter_port);
    EXPECT_EQ(run(host_argv(args({"--tcp", meter, "--rounds", "1"})), other_log), 0) << read_file(other_log);
    const std::string other = identity_in(read_file(other_log));
    EXPECT_EQ(other, default_mqtt_topic() + "/tcp_127_0_0_1_" + std::to_string(meter_port));
    EXPECT_EQ(host_.stop(SIGTERM), 0) << err("first");

    // Each runner's configs: unique_ids that no other runner has, and a
    // device name that says which controller and line it is.
    ASSERT_TRUE(sub.wait_for([&](const std::vector<Received>& m) {
        return count_on(m, first + "/status") > 0 && Subscriber::last_on(m, other + "/status") != nullptr &&
               Subscriber::last_on(m, other + "/status")->payload == "offline";
    })) << read_file(other_log);
    std::set<std::string> unique_ids;
    std::set<std::string> device_names;
    std::size_t configs = 0;
    for (const Received& m : sub.messages()) {
        if (m.topic.rfind("ha-identity/device/", 0) != 0 || m.payload.empty())
            continue;
        for (const auto& entity : entities_of(parsed(m.payload))) {
            const Json::Value& c = entity.second;
            const std::string state = c["state_topic"].asString();
            const std::string prefix = state.substr(0, state.rfind("/1/"));
            if (prefix != first && prefix != other)
                continue;
            ++configs;
            unique_ids.insert(prefix + " " + c["unique_id"].asString());
            device_names.insert(c["device"]["name"].asString());
        }
    }
    std::set<std::string> ids_only;
    for (const std::string& id : unique_ids)
        ids_only.insert(id.substr(id.find(' ') + 1));
    EXPECT_EQ(ids_only.size(), 2 * kValues.size()) << configs << " configs";
    EXPECT_EQ(device_names.size(), 2u);
}

// A meter dropped from --slave is taken off the broker at the next start:
// no config, no state, "offline"; --mqtt-remove takes off every meter the
// identity announced.
TEST_F(MeterhostMqtt, MetersNoLongerPolledAreTakenOffTheBrokerAndRemoveTakesOffAll)
{
    start_broker();
    const std::vector<std::string> common = {"--simulate", "--format", "records", "--mqtt", broker_address(),
                                             "--mqtt-topic", "e2e/rm", "--mqtt-discovery=ha-rm"};
    auto args = [&](std::vector<std::string> more) {
        more.insert(more.begin(), common.begin(), common.end());
        return more;
    };
    // What a subscriber that comes now gets retained.
    int looks = 0;
    auto retained = [&] {
        Subscriber sub(dir_, "rm-look" + std::to_string(++looks));
        listen(sub, {"e2e/rm/#", "ha-rm/#"});
        std::vector<Received> got = sub.messages();
        sub.stop();
        return got;
    };
    struct Step {
        const char* name;
        std::vector<std::string> args;
        std::vector<int> kept;    // meters whose state and configs stay
        std::vector<int> removed; // meters with neither, availability offline
    };
    const Step steps[] = {
        {"three meters announced", {"--slave", "1-3", "--rounds", "1"}, {1, 2, 3}, {}},
        {"slaves 2 and 3 no longer polled", {"--slave", "1", "--rounds", "1"}, {1}, {2, 3}},
        {"everything removed", {"--mqtt-remove"}, {}, {1, 2, 3}},
    };
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::string run = "rm" + std::to_string(++n);
        ASSERT_EQ(run_host(run, args(step.args)), 0) << err(run);
        const std::vector<Received> got = retained();
        for (int slave : step.kept) {
            SCOPED_TRACE("kept: slave " + std::to_string(slave));
            EXPECT_NE(Subscriber::last_on(got, "e2e/rm/" + std::to_string(slave) + "/state"), nullptr) << err(run);
            EXPECT_TRUE(has_all(got, device_topics("ha-rm", {"e2e_rm_" + std::to_string(slave)})));
        }
        for (int slave : step.removed) {
            SCOPED_TRACE("removed: slave " + std::to_string(slave));
            const std::string meter = "e2e/rm/" + std::to_string(slave);
            EXPECT_EQ(Subscriber::last_on(got, meter + "/state"), nullptr) << err(run);
            for (const auto topics_of : {config_topics, device_topics})
                for (const std::string& topic : topics_of("ha-rm", {"e2e_rm_" + std::to_string(slave)}))
                    EXPECT_EQ(Subscriber::last_on(got, topic), nullptr) << topic;
            ASSERT_NE(Subscriber::last_on(got, meter + "/availability"), nullptr);
            EXPECT_EQ(Subscriber::last_on(got, meter + "/availability")->payload, "offline");
        }
    }
    EXPECT_NE(err("rm2").find("meterhost: took off the MQTT broker what slaves 2, 3 had announced under e2e/rm"),
              std::string::npos)
        << err("rm2");
}

// Every config two runners announce, read as the server reads it: the topic
// layout, the keys it needs, unique_ids that no other meter or runner has,
// unit and state class that the device class allows, and a template that
// finds its value in the meter's real state.
TEST_F(MeterhostMqtt, EveryDiscoveryConfigReadsAsTheServerReadsIt)
{
    start_broker();
    const int meter_port = start_meter({"--slave", "1,2"});
    Subscriber sub(dir_, "ha-read");
    ASSERT_NO_FATAL_FAILURE(listen(sub, {"e2e/read/#", "ha-read/#"}));
    const struct {
        const char* prefix;
        std::vector<std::string> line;
    } runners[] = {
        // An older server's form: one config per value.
        {"e2e/read/sim", {"--simulate", "--names", "en", "--mqtt-discovery-per-entity"}},
        {"e2e/read/tcp", {"--tcp", "127.0.0.1:" + std::to_string(meter_port)}},
    };
    for (const auto& r : runners) {
        std::vector<std::string> args = r.line;
        args.insert(args.end(), {"--slave", "1,2", "--rounds", "1", "--format", "records", "--mqtt",
                                 broker_address(), "--mqtt-topic", r.prefix, "--mqtt-discovery=ha-read"});
        ASSERT_EQ(run_host("read", args), 0) << err("read");
    }
    // Each runner's meters (one config per value, one per meter), and each
    // runner itself as the device they are reached through.
    const std::size_t expected = 2 * kValues.size() + 1 + 2 + 1;
    ASSERT_TRUE(sub.wait_for([&](const std::vector<Received>& m) {
        return std::count_if(m.begin(), m.end(), [](const Received& r) {
                   return r.topic.rfind("ha-read/", 0) == 0 && !r.payload.empty();
               }) >= static_cast<long>(expected);
    })) << err("read");
    const std::vector<Received> got = sub.messages();

    // Every entity as the server takes it, a device config's components
    // with what they share.
    static const std::regex layout(
        R"(ha-read/((binary_)?sensor/[A-Za-z0-9_-]+/[A-Za-z0-9_-]+|device/[A-Za-z0-9_-]+)/config)");
    std::vector<std::pair<std::string, Json::Value>> entities;
    for (const Received& m : got) {
        if (m.topic.rfind("ha-read/", 0) != 0 || m.payload.empty())
            continue;
        EXPECT_TRUE(std::regex_match(m.topic, layout)) << m.topic;
        const Json::Value c = parsed(m.payload);
        if (m.topic.find("/device/") == std::string::npos) {
            entities.emplace_back(m.topic, c);
            continue;
        }
        for (const auto& entity : entities_of(c))
            entities.emplace_back(m.topic + " " + entity.first, entity.second);
    }
    std::set<std::string> unique_ids;
    std::size_t configs = 0;
    for (const auto& entity : entities) {
        const std::string& where = entity.first;
        const Json::Value& c = entity.second;
        SCOPED_TRACE(where);
        ++configs;
        EXPECT_TRUE(c["device"]["identifiers"].isArray() && c["device"]["identifiers"].size() == 1);
        EXPECT_TRUE(unique_ids.insert(c["unique_id"].asString()).second) << "a unique_id twice";
        EXPECT_TRUE(c["origin"]["name"].isString());
        for (const char* key : {"unique_id", "name", "state_topic", "device"})
            EXPECT_TRUE(c.isMember(key)) << key;
        if (where.find("/binary_sensor/") != std::string::npos) {
            // meterhost's connection: on while its status says online.
            EXPECT_EQ(c["device_class"], "connectivity");
            EXPECT_EQ(c["payload_on"], "online");
            EXPECT_EQ(c["payload_off"], "offline");
            EXPECT_NE(Subscriber::last_on(got, c["state_topic"].asString()), nullptr);
            continue;
        }
        for (const char* key : {"value_template", "availability"})
            EXPECT_TRUE(c.isMember(key)) << key;
        // A meter is reached through its runner's device, which exists.
        EXPECT_NE(std::find_if(got.begin(), got.end(), [&](const Received& r) {
                      return r.topic.find("/binary_sensor/" + c["device"]["via_device"].asString() + "/") !=
                             std::string::npos;
                  }),
                  got.end())
            << c["device"]["via_device"].asString();

        const std::string unit = c.get("unit_of_measurement", "").asString();
        const std::string state_class = c.get("state_class", "").asString();
        if (c.isMember("device_class")) {
            const SensorRule* rule = sensor_rule(c["device_class"].asString());
            ASSERT_NE(rule, nullptr) << c["device_class"].asString();
            EXPECT_NE(std::find(rule->units.begin(), rule->units.end(), unit), rule->units.end()) << unit;
            EXPECT_NE(std::find(rule->state_classes.begin(), rule->state_classes.end(), state_class),
                      rule->state_classes.end())
                << state_class;
        } else {
            const std::vector<std::string>& plain = plain_state_classes();
            EXPECT_NE(std::find(plain.begin(), plain.end(), state_class), plain.end()) << state_class;
        }

        // The template finds a value in the state the broker holds.
        const Received* state = Subscriber::last_on(got, c["state_topic"].asString());
        ASSERT_NE(state, nullptr) << c["state_topic"].asString();
        const Json::Value values = parsed(state->payload)["values"];
        const Json::Value picked = template_value(c["value_template"].asString(), parsed(state->payload));
        EXPECT_FALSE(picked.isNull()) << c["value_template"].asString();
        if (state_class != "") {
            EXPECT_TRUE(picked.isNumeric()) << c["value_template"].asString();
        }
        // A timestamp the server takes: ISO 8601 with its offset.
        static const std::regex iso(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?[+-]\d{2}:\d{2})");
        if (c.get("device_class", "").asString() == "timestamp") {
            EXPECT_TRUE(std::regex_match(picked.asString(), iso)) << picked.asString();
        }
    }
    EXPECT_EQ(configs, 2 * 2 * kValues.size() + 2);
}

// Home Assistant's birth message on <discovery prefix>/status: meterhost
// sends its configs and the current states again, since the server may have
// lost them; a retained "online" there is an old one and brings nothing.
TEST_F(MeterhostMqtt, TheServersBirthMessageBringsDiscoveryAndTheStatesAgain)
{
    start_broker();
    const std::string config = device_topics("ha-birth", {"e2e_birth_1"}).front();
    const std::string last_config = "ha-birth/binary_sensor/e2e_birth_gateway/status/config";
    ASSERT_TRUE(publish(broker_.port(), "ha-birth/status", "online", true));
    Subscriber sub(dir_, "birth");
    ASSERT_NO_FATAL_FAILURE(listen(sub, {"e2e/birth/#", "ha-birth/device/#", "ha-birth/binary_sensor/#"}));
    // One round, then a wait that outlasts the test: whatever comes later
    // is an answer to the birth message.
    start_host("birth", {"--simulate", "--rounds", "0", "--interval", "600", "--format", "records", "--mqtt",
                         broker_address(), "--mqtt-topic", "e2e/birth", "--mqtt-discovery=ha-birth"});
    ASSERT_TRUE(sub.wait_for([&](const std::vector<Received>& m) {
        return count_on(m, last_config) == 1 && count_on(m, "e2e/birth/1/state") == 1;
    })) << err("birth");
    EXPECT_EQ(count_on(sub.messages(), config), 1u) << "the retained birth brought the configs again";
    ASSERT_TRUE(publish(broker_.port(), "ha-birth/status", "online"));
    ASSERT_TRUE(sub.wait_for([&](const std::vector<Received>& m) {
        return count_on(m, config) == 2 && count_on(m, last_config) == 2 && count_on(m, "e2e/birth/1/state") == 2;
    })) << err("birth");
    const std::vector<Received> got = sub.messages();
    std::vector<std::string> states;
    for (const Received& m : got)
        if (m.topic == "e2e/birth/1/state")
            states.push_back(m.payload);
    EXPECT_EQ(states.front(), states.back()) << "the state again, not a new round";
    EXPECT_EQ(host_.stop(SIGTERM), 0) << err("birth");
}

} // namespace

namespace {

// A figure of /proc/PID/status in KiB ("VmHWM"), or -1.
long long status_kib(pid_t pid, const std::string& field)
{
    for (const std::string& line : lines_of(read_file("/proc/" + std::to_string(pid) + "/status")))
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::atoll(line.c_str() + field.size() + 1);
    return -1;
}

std::size_t results_on(const std::vector<Received>& messages, const std::string& topic)
{
    return count_on(messages, topic);
}

// An input file that is not a regular file is refused at the start, by name,
// without waiting on it: a FIFO would wait for a writer for ever.
TEST_F(MeterhostMqtt, ACaFileThatIsNotARegularFileIsRefusedAtOnce)
{
    const std::string fifo = dir_.file("ca-fifo.crt");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir_.file("ca-folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    struct Case {
        const char* name;
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {"a FIFO", fifo, "meterhost: the CA file " + fifo + " is a FIFO, not a regular file"},
        {"a folder", folder, "meterhost: the CA file " + folder + " is a directory, not a regular file"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string run = "cafile" + std::to_string(++n);
        start_host(run, {"--simulate", "--rounds", "1", "--mqtt", broker_address(free_port()), "--mqtt-cafile", c.path});
        const int status = host_.wait_for_exit(10s);
        if (status < 0)
            host_.stop(SIGKILL);
        EXPECT_EQ(status, 1) << "meterhost waited on the CA file: " << err(run);
        EXPECT_NE(err(run).find(c.error), std::string::npos) << err(run);
    }
}

TEST_F(MeterhostMqtt, ABrokerThatNeverAnswersTheConnectIsNamedWithTheTimeItWasGiven)
{
    SilentListener silent;
    // Every round completed, the broker took none of it: 3.
    ASSERT_EQ(run_host("silent", {"--simulate", "--rounds", "1", "--mqtt", broker_address(silent.port())}), 3)
        << err("silent");
    EXPECT_NE(err("silent").find("meterhost: the MQTT broker " + broker_address(silent.port()) +
                                 " did not answer the connect within 4 s"),
              std::string::npos)
        << err("silent");
}

// Once it holds a password, meterhost gives no core dump: the kernel writes
// none for a process that is not dumpable. The same run without a password
// shows that this machine does write cores (into the working folder, with
// the core_pattern "core"), and that the core holds what meterhost held.
TEST_F(MeterhostMqtt, WithAPasswordTheProcessLeavesNoCoreDump)
{
    if (!emulator().empty())
        GTEST_SKIP() << "under the emulator the core would be the emulator's";
    const std::string secret = "core-secret-Zq81";
    write_private_file(dir_.file("pw"), secret + "\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool dumpable;
    };
    const Case cases[] = {
        {"no password", {}, true},
        {"a password from its file", {"--mqtt-user", "meter", "--mqtt-password-file", dir_.file("pw")}, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string run = "core" + std::to_string(++n);
        const std::string folder = dir_.file(run);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        const std::string prefix = "e2e/core-held-" + std::to_string(n);
        std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$1\" && shift && ulimit -c unlimited && exec \"$@\"",
                                         "sh", folder, program(Tool::meterhost), "--simulate", "--rounds", "0",
                                         "--interval", "0.1", "--format", "records", "--mqtt",
                                         broker_address(free_port()), "--mqtt-topic", prefix};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        host_.start(argv, dir_.file(run + ".out"), dir_.file(run + ".err"));
        ASSERT_TRUE(eventually([&] { return lines_of(out(run)).size() >= 2; })) << err(run);
        ::kill(host_.pid(), SIGABRT);
        EXPECT_EQ(host_.wait_for_exit(30s), 128 + SIGABRT) << err(run);
        std::string core;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename().string().compare(0, 4, "core") == 0)
                core = entry.path().string();
        if (c.dumpable) {
            if (core.empty())
                GTEST_SKIP() << "this machine writes no core files (core_pattern "
                             << read_file("/proc/sys/kernel/core_pattern") << "), so none can be looked into";
            EXPECT_NE(read_file(core).find(prefix), std::string::npos) << "the core does not hold the topic";
        } else {
            EXPECT_TRUE(core.empty()) << "a core was written: " << core;
            if (!core.empty()) {
                EXPECT_EQ(read_file(core).find(secret), std::string::npos) << "the password is in the core";
            }
        }
    }
}

// A message of many megabytes on the write topic never reaches meterhost's
// memory: its connect tells the broker the largest packet it takes, and the
// broker does not send it a larger one. Its peak memory stays where a
// normal write left it, and writes after it are carried out.
TEST_F(MeterhostMqtt, AHugeMessageOnTheWriteTopicStaysOutOfMeterhostsMemory)
{
    start_broker();
    Subscriber sub(dir_, "big");
    ASSERT_NO_FATAL_FAILURE(listen(sub, {"e2e/big/#"}));
    start_host("big", {"--simulate", "--rounds", "0", "--interval", "0.2", "--format", "records", "--mqtt",
                       broker_address(), "--mqtt-topic", "e2e/big", "--mqtt-writes", "--mqtt-writable", "40"});
    ASSERT_TRUE(sub.wait_for([](const std::vector<Received>& m) {
        const Received* s = Subscriber::last_on(m, "e2e/big/status");
        return s != nullptr && s->payload == "online";
    })) << err("big");
    auto result_of = [&](int value) {
        return sub.wait_for([&](const std::vector<Received>& m) {
            for (const Received& r : m)
                if (r.topic == "e2e/big/1/write/result" && parsed(r.payload)["values"][0] == value)
                    return true;
            return false;
        });
    };
    ASSERT_TRUE(publish(broker_.port(), "e2e/big/1/write", R"({"address":40,"values":[1]})"));
    ASSERT_TRUE(result_of(1)) << err("big");
    const long long before = status_kib(host_.pid(), "VmHWM");
    ASSERT_GT(before, 0);

    constexpr std::size_t kHuge = 64u << 20;
    std::string huge = R"({"address":40,"values":[3]})";
    huge.resize(kHuge, ' ');
    ASSERT_TRUE(publish(broker_.port(), "e2e/big/1/write", huge));
    huge.clear();
    huge.shrink_to_fit();
    ASSERT_TRUE(publish(broker_.port(), "e2e/big/1/write", R"({"address":40,"values":[2]})"));
    ASSERT_TRUE(result_of(2)) << err("big");
    const long long after = status_kib(host_.pid(), "VmHWM");
    EXPECT_LT(after - before, 8 * 1024) << "peak memory " << before << " KiB before, " << after << " KiB after";
    EXPECT_EQ(host_.stop(SIGTERM), 0) << err("big");
}

// A stream of writes to a meter that never answers them: each write waits
// for its time-out, yet the rounds go on while the stream lasts, the queue
// stays bounded, and every write gets a result, the refused ones counted.
TEST_F(MeterhostMqtt, AStreamOfWritesLeavesTheRoundsTheirTurn)
{
    start_broker();
    const int meter_port = start_meter({"--write-echo", "none"});
    Subscriber sub(dir_, "flood");
    ASSERT_NO_FATAL_FAILURE(listen(sub, {"e2e/flood/#"}));
    start_host("flood", {"--tcp", "127.0.0.1:" + std::to_string(meter_port), "--rounds", "0", "--interval", "0.2",
                         "--timeout-ms", "300", "--format", "records", "--mqtt", broker_address(), "--mqtt-topic",
                         "e2e/flood", "--mqtt-writes", "--mqtt-writable", "40"});
    ASSERT_TRUE(sub.wait_for([](const std::vector<Received>& m) {
        const Received* s = Subscriber::last_on(m, "e2e/flood/status");
        return s != nullptr && s->payload == "online";
    })) << err("flood");

    constexpr int kWrites = 200;
    Child stream;
    stream.start({"/bin/sh", "-c",
                  "i=0; while [ $i -lt " + std::to_string(kWrites) +
                      " ]; do echo \"{\\\"address\\\":40,\\\"values\\\":[$i]}\"; i=$((i+1)); sleep 0.05; done | \"$0\" "
                      "-h 127.0.0.1 -p " + std::to_string(broker_.port()) + " -q 1 -t e2e/flood/1/write -l",
                  program(Tool::mosquitto_pub)},
                 dir_.file("stream.out"), dir_.file("stream.err"));
    ASSERT_TRUE(sub.wait_for([](const std::vector<Received>& m) { return count_on(m, "e2e/flood/1/write/result") > 0; }))
        << read_file(dir_.file("stream.err"));
    const std::size_t rounds_before = lines_of(out("flood")).size();
    ASSERT_TRUE(eventually([&] { return lines_of(out("flood")).size() >= rounds_before + 5; }, 30s))
        << "no rounds while the writes came: " << err("flood");
    EXPECT_LT(stream.wait_for_exit(0ms), 0) << "the rounds came only after the stream had ended";
    ASSERT_EQ(stream.wait_for_exit(60s), 0) << read_file(dir_.file("stream.err"));
    EXPECT_EQ(host_.stop(SIGTERM), 0) << err("flood");

    ASSERT_TRUE(sub.wait_for([&](const std::vector<Received>& m) {
        return results_on(m, "e2e/flood/1/write/result") >= static_cast<std::size_t>(kWrites);
    })) << results_on(sub.messages(), "e2e/flood/1/write/result") << " results";
    std::size_t refused = 0;
    for (const Received& m : sub.messages())
        if (m.topic == "e2e/flood/1/write/result" && parsed(m.payload)["result"] == "refused")
            ++refused;
    EXPECT_EQ(results_on(sub.messages(), "e2e/flood/1/write/result"), static_cast<std::size_t>(kWrites));
    EXPECT_GT(refused, 0u);
    EXPECT_NE(err("flood").find(", " + std::to_string(refused) + " writes refused"), std::string::npos)
        << err("flood");
}

} // namespace
