// The MQTT gateway against a real mosquitto broker on 127.0.0.1, with
// mosquitto_sub and mosquitto_pub as the other side: what it publishes, a
// broker that goes away and comes back, credentials, TLS, inbound writes, and
// its last will when the process that runs it is killed.
#include <algorithm>
#include <memory>
#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "tests/mqtt/broker.h"
#include "tests/mqtt/discovery_checks.h"
#include "tests/support/text_lines.h"
#include "tools/meterhost/sinks/mqtt/mqtt_gateway.h"
#include "tools/jsonfile/json_text.h"

namespace {

using namespace meterhost;
using namespace std::string_literals;
using namespace mqtt_test;
using namespace std::chrono_literals;

const std::vector<ValueName>& kValues = all_values();

// A records object as the runner hands it over: every value of the table,
// each its own number (the time its text), phase A's voltage as given.
std::string records(int slave, int round, double voltage)
{
    Json::Value v(Json::objectValue);
    v["slave"] = slave;
    v["round"] = round;
    v["time"] = "2026-12-18T14:20:01+00:00";
    v["source"] = "meter";
    Json::Value& values = v["values"];
    for (std::size_t k = 0; k < kValues.size(); ++k) {
        if (kValues[k].state_class == StateClass::none)
            values[kValues[k].key] = "2026-12-18 14:20:01";
        else
            values[kValues[k].key] = static_cast<double>(k) + 0.25 + round;
    }
    values["A相电压"] = voltage;
    return jsonfile::compact_text(v, jsonfile::Unicode::utf8);
}

MqttOptions options_for(int port, const std::string& prefix)
{
    MqttOptions o;
    o.enabled = true;
    o.host = "127.0.0.1";
    o.port = port;
    o.topic = prefix;
    return o;
}

MqttTuning quick()
{
    MqttTuning t;
    t.retry_first = 100ms;
    t.retry_most = 400ms;
    t.keepalive_seconds = 5;
    return t;
}

// What a home-automation server does with a value template of the form the
// gateway writes: the key between the last quotes, looked up in "values".

class MqttBroker : public ::testing::Test {
protected:
    // Starts the gateway and, unless the broker is away, waits until it
    // says "online" on PREFIX/status: it has connected and subscribed.
    void start(MqttGateway& gateway, const std::string& prefix = "")
    {
        std::string error;
        ASSERT_TRUE(gateway.start(error)) << error;
        if (!prefix.empty()) {
            ASSERT_NO_FATAL_FAILURE(wait_online(prefix));
        }
    }

    // Waits until the broker holds "online" on PREFIX/status.
    void wait_online(const std::string& prefix)
    {
        Subscriber sub(dir_, "online");
        sub.start(broker_.port(), {prefix + "/status"});
        ASSERT_TRUE(sub.wait_for([&](const std::vector<Received>& m) {
            const Received* s = Subscriber::last_on(m, prefix + "/status");
            return s != nullptr && s->payload == "online";
        })) << "the gateway did not come online on " << prefix;
        sub.stop();
    }

    // A subscriber that waits until the last state of each slave on PREFIX
    // is of `round`.
    static bool states_of_round(const Subscriber& sub, const std::string& prefix, const std::vector<int>& slaves,
                                int round, std::chrono::milliseconds limit = 10s)
    {
        return sub.wait_for(
            [&](const std::vector<Received>& m) {
                for (int slave : slaves) {
                    const Received* s = Subscriber::last_on(m, prefix + "/" + std::to_string(slave) + "/state");
                    if (s == nullptr || parsed(s->payload)["round"].asInt() != round)
                        return false;
                }
                return true;
            },
            limit);
    }

    // A subscriber to `filter`, in place once it gets what is published to
    // `probe` after it.
    void listen(Subscriber& sub, const std::string& filter, const std::string& probe)
    {
        sub.start(broker_.port(), {filter});
        ASSERT_TRUE(eventually([&] {
            publish(broker_.port(), probe, "{}");
            return count_on(sub.messages(), probe) > 0;
        }));
    }

    void start_broker()
    {
        listeners_ = {Listener{}};
        broker_.start(listeners_);
    }

    ScratchDir dir_;
    Broker broker_{dir_};
    std::vector<Listener> listeners_;
};

TEST_F(MqttBroker, StateAvailabilityAndDiscoveryOfTwoMetersOneOfThemMissing)
{
    start_broker();
    MqttOptions o = options_for(broker_.port(), "test/site");
    o.discovery = true;
    o.discovery_prefix = "ha-test";
    // One config per value, as for a server before 2024.11; meterhost's
    // runs check the device-based form.
    o.per_entity = true;
    MqttGateway gateway(o, "", {1, 2}, kValues, Names::keys, quick());
    ASSERT_NO_FATAL_FAILURE(start(gateway));
    const std::string state1 = records(1, 1, 230.5);
    gateway.publish_state(1, state1);
    gateway.publish_unavailable(2);

    // A subscriber that comes later gets it all from the retained messages.
    Subscriber sub(dir_, "late");
    sub.start(broker_.port(), {"test/site/#", "ha-test/#"});
    std::vector<std::string> expected = {"test/site/status", "test/site/1/state", "test/site/1/availability",
                                         "test/site/2/availability"};
    const std::vector<std::string> configs = config_topics("ha-test", {"test_site_1", "test_site_2"});
    expected.insert(expected.end(), configs.begin(), configs.end());
    ASSERT_TRUE(sub.wait_for([&](const std::vector<Received>& m) { return has_all(m, expected); }))
        << sub.messages().size() << " messages";
    const std::vector<Received> got = sub.messages();
    for (const std::string& topic : expected) {
        SCOPED_TRACE(topic);
        const Received& m = *Subscriber::last_on(got, topic);
        EXPECT_EQ(m.qos, 1);
        EXPECT_TRUE(m.retain);
    }
    EXPECT_EQ(Subscriber::last_on(got, "test/site/status")->payload, "online");
    EXPECT_EQ(Subscriber::last_on(got, "test/site/1/state")->payload, state1);
    EXPECT_EQ(Subscriber::last_on(got, "test/site/1/availability")->payload, "online");
    EXPECT_EQ(Subscriber::last_on(got, "test/site/2/availability")->payload, "offline");
    EXPECT_EQ(Subscriber::last_on(got, "test/site/2/state"), nullptr) << "the missing meter has no state";

    std::set<std::string> unique_ids;
    for (int slave : {1, 2}) {
        for (std::size_t k = 0; k < kValues.size(); ++k) {
            const std::string topic = expected[4 + (slave - 1) * kValues.size() + k];
            SCOPED_TRACE(topic);
            const Json::Value c = parsed(Subscriber::last_on(got, topic)->payload);
            unique_ids.insert(c["unique_id"].asString());
            expect_config(c, kValues[k], DiscoveredMeter{"test/site", "test_site_" + std::to_string(slave), slave});
            // The template picks the value out of the state the meter has.
            if (slave == 1) {
                const Json::Value picked = template_value(c["value_template"].asString(), parsed(state1));
                EXPECT_FALSE(picked.isNull()) << c["value_template"].asString();
                if (std::string(kValues[k].name) != "update_time") {
                    EXPECT_EQ(picked, parsed(state1)["values"][kValues[k].key]);
                }
            }
        }
    }
    EXPECT_EQ(unique_ids.size(), 2 * kValues.size());

    // Stopping says "offline" on the status topic and on slave 1's
    // availability (slave 2's says so already), retained. Besides what was
    // expected, meterhost's own device went out.
    EXPECT_TRUE(gateway.stop(5s));
    ASSERT_TRUE(sub.wait_for([](const std::vector<Received>& m) {
        const Received* s = Subscriber::last_on(m, "test/site/status");
        const Received* a = Subscriber::last_on(m, "test/site/1/availability");
        return s != nullptr && s->payload == "offline" && a != nullptr && a->payload == "offline";
    }));
    EXPECT_TRUE(Subscriber::last_on(sub.messages(), "test/site/status")->retain);
    EXPECT_TRUE(Subscriber::last_on(sub.messages(), "test/site/1/availability")->retain);
    const MqttCounters c = gateway.counters();
    EXPECT_EQ(c.published, static_cast<long long>(expected.size()) + 3);
    EXPECT_EQ(c.dropped, 0);
    EXPECT_EQ(c.reconnects, 0);
    EXPECT_EQ(mqtt_summary(c), "mqtt: " + std::to_string(expected.size() + 3) + " published, 0 dropped, 0 reconnects");
}

TEST_F(MqttBroker, TheBrokerGoesAwayAndComesBack)
{
    start_broker();
    MqttOptions o = options_for(broker_.port(), "test/away");
    o.discovery = true;
    o.discovery_prefix = "ha-away";
    o.per_entity = true;
    MqttTuning tuning = quick();
    tuning.retry_most = 800ms;
    MqttGateway gateway(o, "", {1, 2}, kValues, Names::keys, tuning);
    ASSERT_NO_FATAL_FAILURE(start(gateway));
    Subscriber first(dir_, "first");
    first.start(broker_.port(), {"test/away/#"});
    gateway.publish_state(1, records(1, 1, 230.0));
    gateway.publish_state(2, records(2, 1, 230.0));
    ASSERT_TRUE(states_of_round(first, "test/away", {1, 2}, 1));
    // Every message the broker took was acknowledged before it stopped: the
    // status, 2 states, 2 availabilities, meterhost's own device and the
    // configs.
    const long long before_away = 6 + 2 * static_cast<long long>(kValues.size());
    ASSERT_TRUE(eventually([&] { return gateway.counters().published == before_away; }));
    first.stop();

    broker_.stop();
    // While the broker is away every round replaces the waiting state of its
    // meter: what waits stays at one message per topic, every other state
    // counts as dropped.
    constexpr int kRounds = 200;
    for (int round = 2; round <= kRounds; ++round) {
        gateway.publish_state(1, records(1, round, 230.0 + round));
        gateway.publish_state(2, records(2, round, 230.0 + round));
    }
    EXPECT_EQ(gateway.counters().dropped, 2 * (kRounds - 2));

    broker_.restart();
    Subscriber live(dir_, "live");
    live.start(broker_.port(), {"test/away/#", "ha-away/#"});
    ASSERT_TRUE(states_of_round(live, "test/away", {1, 2}, kRounds, 15s)) << broker_.log();
    // The broker kept nothing (no persistence): what it holds now was sent
    // after the reconnect, discovery included.
    Subscriber after(dir_, "after");
    after.start(broker_.port(), {"test/away/#", "ha-away/#"});
    std::vector<std::string> expected = {"test/away/status", "test/away/1/state", "test/away/2/state",
                                         "test/away/1/availability", "test/away/2/availability"};
    const std::vector<std::string> configs = config_topics("ha-away", {"test_away_1", "test_away_2"});
    expected.insert(expected.end(), configs.begin(), configs.end());
    ASSERT_TRUE(after.wait_for([&](const std::vector<Received>& m) { return has_all(m, expected); }));
    const std::vector<Received> held = after.messages();
    EXPECT_EQ(parsed(Subscriber::last_on(held, "test/away/1/state")->payload)["round"], kRounds);
    EXPECT_EQ(parsed(Subscriber::last_on(held, "test/away/2/state")->payload)["round"], kRounds);
    EXPECT_EQ(Subscriber::last_on(held, "test/away/status")->payload, "online");

    // The rounds in between never reached the broker.
    for (const Received& m : live.messages()) {
        if (m.topic.size() > 6 && m.topic.compare(m.topic.size() - 6, 6, "/state") == 0) {
            SCOPED_TRACE(m.payload);
            EXPECT_EQ(parsed(m.payload)["round"], kRounds);
        }
    }
    EXPECT_EQ(gateway.counters().reconnects, 1);
}

TEST_F(MqttBroker, ABrokerThatIsNotThereAtStartIsConnectedOnceItIs)
{
    listeners_ = {Listener{free_port(), "", ""}};
    MqttGateway gateway(options_for(listeners_[0].port, "test/late"), "", {5}, {}, Names::keys, quick());
    ASSERT_NO_FATAL_FAILURE(start(gateway));
    gateway.publish_state(5, records(5, 1, 231.0));
    // A few attempts fail while nothing listens (100 ms, then 200 ms).
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(gateway.counters().published, 0);

    broker_.start(listeners_);
    Subscriber sub(dir_, "late");
    sub.start(broker_.port(), {"test/late/#"});
    ASSERT_TRUE(sub.wait_for([](const std::vector<Received>& m) {
        return Subscriber::last_on(m, "test/late/5/state") != nullptr;
    }));
    EXPECT_EQ(Subscriber::last_on(sub.messages(), "test/late/5/state")->payload, records(5, 1, 231.0));
    EXPECT_EQ(gateway.counters().reconnects, 0) << "the first connection is no reconnect";
}

TEST_F(MqttBroker, StoppingWithTheBrokerAwayReportsWhatWasLeft)
{
    const int port = free_port();
    MqttGateway gateway(options_for(port, "test/gone"), "", {1}, {}, Names::keys, quick());
    ASSERT_NO_FATAL_FAILURE(start(gateway));
    gateway.publish_state(1, records(1, 1, 230.0));
    EXPECT_FALSE(gateway.stop(5s));
    EXPECT_EQ(gateway.undelivered_note(), "the MQTT broker 127.0.0.1:" + std::to_string(port) +
                                              " could not be reached at the end: Connection refused");
    // The state, the meter's availability and the status never went out.
    EXPECT_EQ(gateway.counters().dropped, 3);
    EXPECT_EQ(gateway.counters().published, 0);
}

// A stop that disconnects cleanly: the broker sees the DISCONNECT, so the
// last will never fires and "offline" arrives once, from stop() itself.
// Several runs, since a DISCONNECT that is not sent is lost only some times.
TEST_F(MqttBroker, StoppingDisconnectsCleanlyWithoutTheLastWill)
{
    start_broker();
    Subscriber sub(dir_, "clean");
    ASSERT_NO_FATAL_FAILURE(listen(sub, "test/clean/#", "test/clean/probe"));
    constexpr int kRuns = 20;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::string prefix = "test/clean/" + std::to_string(run);
        MqttGateway gateway(options_for(broker_.port(), prefix), "", {1}, {}, Names::keys, quick());
        ASSERT_NO_FATAL_FAILURE(start(gateway, prefix));
        gateway.publish_state(1, records(1, 1, 230.0));
        EXPECT_TRUE(gateway.stop(5s));
        ASSERT_TRUE(sub.wait_for([&](const std::vector<Received>& m) {
            const Received* s = Subscriber::last_on(m, prefix + "/status");
            return s != nullptr && s->payload == "offline";
        }));
    }
    // Wills that fired would come a little later: give them the time.
    std::this_thread::sleep_for(300ms);
    const std::vector<Received> got = sub.messages();
    for (int run = 0; run < kRuns; ++run) {
        const std::string status = "test/clean/" + std::to_string(run) + "/status";
        const auto offline = std::count_if(got.begin(), got.end(), [&](const Received& m) {
            return m.topic == status && m.payload == "offline";
        });
        EXPECT_EQ(offline, 1) << status;
    }
    // The broker's words for the gateway's connections: each ended by a
    // DISCONNECT, none dropped.
    std::size_t clean = 0;
    for (const std::string& line : lines_of(broker_.log())) {
        if (line.find("Client meterhost-") == std::string::npos)
            continue;
        EXPECT_EQ(line.find("closed its connection"), std::string::npos) << line;
        EXPECT_EQ(line.find("disconnecting"), std::string::npos) << line;
        clean += line.find(" disconnected.") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(clean, static_cast<std::size_t>(kRuns));
}

// The driver program, run as the runner will be, under the cross build's
// emulator where there is one.
std::vector<std::string> driver(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = emulator();
    argv.push_back(program(Tool::gateway_driver));
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

TEST_F(MqttBroker, TheLastWillSaysOfflineWhenTheProcessIsKilled)
{
    start_broker();
    Subscriber sub(dir_, "will");
    sub.start(broker_.port(), {"test/will/#"});
    Child runner;
    runner.start(driver({"--mqtt", "127.0.0.1:" + std::to_string(broker_.port()), "--mqtt-topic", "test/will",
                         "--slaves", "4", "--rounds", "0", "--interval-ms", "50"}),
                 dir_.file("driver.out"), dir_.file("driver.err"));
    ASSERT_TRUE(sub.wait_for([](const std::vector<Received>& m) {
        const Received* s = Subscriber::last_on(m, "test/will/status");
        return s != nullptr && s->payload == "online" && Subscriber::last_on(m, "test/will/4/state") != nullptr;
    })) << read_file(dir_.file("driver.err"));
    EXPECT_EQ(runner.stop(SIGKILL), 128 + SIGKILL);
    ASSERT_TRUE(sub.wait_for([](const std::vector<Received>& m) {
        const Received* s = Subscriber::last_on(m, "test/will/status");
        return s != nullptr && s->payload == "offline";
    }));
    EXPECT_TRUE(Subscriber::last_on(sub.messages(), "test/will/status")->retain);
    // The killed process said nothing more: the broker sent its will.
    EXPECT_EQ(read_file(dir_.file("driver.err")).find("summary:"), std::string::npos);
}

TEST_F(MqttBroker, APasswordFromAFileOrTheEnvironmentAndNowhereInTheOutput)
{
    const std::string secret = "mqtt-test-secret-7Qx";
    const std::string users = dir_.file("users");
    make_password_file(dir_, users, "meter", secret);
    listeners_ = {Listener{}};
    broker_.start(listeners_, users);
    int n = 0;
    for (const PasswordCase& c : password_cases(dir_, secret)) {
        SCOPED_TRACE(c.name);
        const std::string prefix = "test/cred" + std::to_string(++n);
        Subscriber sub(dir_, "cred" + std::to_string(n));
        sub.start(broker_.port(), {prefix + "/#"}, ClientAuth{"meter", secret, ""});
        std::vector<std::string> args = {"--mqtt", "127.0.0.1:" + std::to_string(broker_.port()), "--mqtt-topic",
                                         prefix, "--mqtt-user", "meter", "--rounds", "5", "--interval-ms", "100",
                                         "--retry-ms", "100"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Child runner;
        const std::string out = dir_.file("cred.out" + std::to_string(n));
        const std::string err = dir_.file("cred.err" + std::to_string(n));
        runner.start(driver(args), out, err, c.environment);
        ASSERT_EQ(runner.wait_for_exit(60s), 0) << read_file(err);
        const std::string printed = read_file(out) + read_file(err);
        EXPECT_EQ(printed.find(secret), std::string::npos) << printed;
        if (c.connects) {
            ASSERT_TRUE(sub.wait_for([&](const std::vector<Received>& m) {
                const Received* s = Subscriber::last_on(m, prefix + "/1/state");
                return s != nullptr && parsed(s->payload)["round"] == 5;
            })) << printed;
            EXPECT_NE(printed.find("summary: mqtt: "), std::string::npos) << printed;
            EXPECT_NE(printed.find(" 0 dropped, 0 reconnects"), std::string::npos) << printed;
        } else {
            EXPECT_NE(printed.find("meterhost: the MQTT broker 127.0.0.1:" + std::to_string(broker_.port()) +
                                   " could not be reached at the end: the broker refused the connection: not authorised"),
                      std::string::npos)
                << printed;
            EXPECT_EQ(count_on(sub.messages(), prefix + "/1/state"), 0u);
        }
    }
}

TEST_F(MqttBroker, TlsWithACertificateTheTestMade)
{
    const Certificates certs = make_certificates(dir_);
    // A plain listener for the subscriber, and two TLS listeners.
    listeners_ = {Listener{}, Listener{0, certs.here_cert, certs.here_key},
                  Listener{0, certs.elsewhere_cert, certs.elsewhere_key}};
    broker_.start(listeners_);
    const int here = listeners_[1].port;
    const int elsewhere = listeners_[2].port;

    struct Case {
        const char* name;
        int port;
        std::string cafile;
        bool insecure;
        bool connects;
        const char* failure;
    };
    const Case cases[] = {
        {"the broker's certificate for this address from the CA", here, certs.ca, false, true, ""},
        {"a certificate for another name", elsewhere, certs.ca, false, false, "certificate verify failed"},
        {"another name with --mqtt-insecure", elsewhere, certs.ca, true, true, ""},
        {"a CA that did not sign the certificate", here, certs.other_ca, false, false, "certificate verify failed"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string prefix = "test/tls" + std::to_string(++n);
        MqttOptions o = options_for(c.port, prefix);
        o.cafile = c.cafile;
        o.insecure = c.insecure;
        MqttGateway gateway(o, "", {1}, {}, Names::keys, quick());
        ASSERT_NO_FATAL_FAILURE(start(gateway));
        gateway.publish_state(1, records(1, n, 230.0));
        if (!c.connects) {
            // The wait ends once an attempt has failed.
            EXPECT_FALSE(gateway.stop(20s));
            EXPECT_NE(gateway.undelivered_note().find(c.failure), std::string::npos) << gateway.undelivered_note();
            EXPECT_EQ(gateway.counters().published, 0);
            continue;
        }
        Subscriber sub(dir_, "tls" + std::to_string(n));
        sub.start(listeners_[0].port, {prefix + "/#"});
        ASSERT_TRUE(sub.wait_for([&](const std::vector<Received>& m) {
            const Received* s = Subscriber::last_on(m, prefix + "/1/state");
            return s != nullptr && s->payload == records(1, n, 230.0);
        }));
    }
}

TEST_F(MqttBroker, MissingCaFileFailsAtStart)
{
    MqttOptions o = options_for(8883, "test/nofile");
    o.cafile = dir_.file("no-such-ca.crt");
    MqttGateway gateway(o, "", {1}, {}, Names::keys, quick());
    std::string error;
    EXPECT_FALSE(gateway.start(error));
    EXPECT_EQ(error, "cannot use the CA file " + o.cafile + ": it cannot be read");
}

class MqttWritesOnBroker : public MqttBroker {
protected:
    // A gateway for meter 1 that takes writes to `writable` under `prefix`,
    // online, with `results` in place on the meter's result topic.
    std::unique_ptr<MqttGateway> writing_gateway(const std::string& prefix, std::vector<RegisterRange> writable,
                                                 Subscriber& results)
    {
        MqttOptions o = options_for(broker_.port(), prefix);
        o.writes = true;
        o.writable = std::move(writable);
        auto gateway = std::make_unique<MqttGateway>(o, "", std::vector<int>{1}, std::vector<ValueName>{},
                                                     Names::keys, quick());
        start(*gateway, prefix);
        listen(results, prefix + "/1/write/result", prefix + "/1/write/result");
        return gateway;
    }

    // The result that comes after the first `before` messages.
    static Json::Value result_after(const Subscriber& results, std::size_t before)
    {
        if (!results.wait_for([&](const std::vector<Received>& m) { return m.size() > before; }))
            return Json::Value();
        return parsed(results.messages().back().payload);
    }

    // The runner's side: the next write the gateway queued, within 10 s.
    bool next_write(MqttGateway& g, WriteRequest& r)
    {
        return eventually([&] { return g.next_write(r); });
    }
};

TEST_F(MqttWritesOnBroker, ConfirmedNotConfirmedNoReplyAndRefused)
{
    start_broker();
    MqttOptions o = options_for(broker_.port(), "test/writes");
    o.writes = true;
    o.writable = {{40, 41}, {100, 100}};
    MqttGateway gateway(o, "", {1, 2}, {}, Names::keys, quick());
    ASSERT_NO_FATAL_FAILURE(start(gateway, "test/writes"));
    Subscriber results(dir_, "results");
    ASSERT_NO_FATAL_FAILURE(listen(results, "test/writes/+/write/result", "test/writes/1/write/result"));
    std::size_t seen = results.messages().size();

    std::string many = "[";
    for (int k = 0; k < 124; ++k)
        many += (k > 0 ? "," : "") + std::to_string(k);
    many += "]";
    struct Case {
        const char* name;
        int slave;
        std::string payload;
        bool queued;
        WriteOutcome outcome; // what the runner reports for a queued write
        Json::Value expected; // the fields of the result message
    };
    auto result = [](const std::string& json) { return parsed(json); };
    const Case cases[] = {
        {"confirmed", 1, R"({"address":40,"values":[1234]})", true, {WriteResult::confirmed, {1234}, ""},
         result(R"({"address":40,"values":[1234],"result":"confirmed","echo":[1234]})")},
        {"several registers confirmed", 2, R"({"address":40,"values":[1,2]})", true,
         {WriteResult::confirmed, {16, 2}, ""},
         result(R"({"address":40,"values":[1,2],"result":"confirmed","echo":[16,2]})")},
        {"not confirmed", 1, R"({"address":100,"values":[7]})", true, {WriteResult::not_confirmed, {0}, ""},
         result(R"({"address":100,"values":[7],"result":"not confirmed","echo":[0]})")},
        {"no reply", 1, R"({"address":41,"values":[9]})", true,
         {WriteResult::no_reply, {}, "write 41=9 (request state 206) on slave 1: no reply within 1000 ms"},
         result(R"({"address":41,"values":[9],"result":"no reply","reason":"write 41=9 (request state 206) on slave 1: no reply within 1000 ms"})")},
        {"a register that is not writable", 1, R"({"address":42,"values":[1]})", false, {},
         result(R"({"address":42,"values":[1],"result":"refused","reason":"register 42 is not writable"})")},
        {"a run past the writable registers", 1, R"({"address":41,"values":[1,2]})", false, {},
         result(R"({"address":41,"values":[1,2],"result":"refused","reason":"register 42 is not writable"})")},
        {"not JSON", 1, "write 40=1", false, {},
         result(R"({"result":"refused","reason":"the message is not a JSON object"})")},
        {"wrong types", 2, R"({"address":"40","values":[1]})", false, {},
         result(R"({"result":"refused","reason":"\"address\" must be a whole number from 0 to 65535"})")},
        {"too many values", 1, "{\"address\":40,\"values\":" + many + "}", false, {},
         result(R"({"result":"refused","reason":"\"values\" holds 124 values; at most 123 go into one write"})")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A meter that is not on the line is not listened to: its write is
        // neither queued nor answered, and its message comes first, so it
        // would have been taken before the one after it.
        ASSERT_TRUE(publish(broker_.port(), "test/writes/9/write", R"({"address":40,"values":[1]})"));
        const std::string topic = "test/writes/" + std::to_string(c.slave) + "/write";
        ASSERT_TRUE(publish(broker_.port(), topic, c.payload));
        if (c.queued) {
            WriteRequest r;
            ASSERT_TRUE(next_write(gateway, r));
            EXPECT_EQ(r.slave, c.slave);
            EXPECT_EQ(r.address, c.expected["address"].asInt());
            ASSERT_EQ(r.values.size(), c.expected["values"].size());
            gateway.write_done(r, c.outcome);
        }
        ASSERT_TRUE(results.wait_for([&](const std::vector<Received>& m) { return m.size() > seen; }));
        const std::vector<Received> got = results.messages();
        ASSERT_EQ(got.size(), seen + 1) << "one result per write";
        const Received& m = got.back();
        EXPECT_EQ(m.topic, topic + "/result");
        EXPECT_EQ(m.qos, 1);
        EXPECT_FALSE(m.retain);
        EXPECT_EQ(parsed(m.payload), c.expected) << m.payload;
        seen = got.size();
        WriteRequest none;
        EXPECT_FALSE(gateway.next_write(none)) << "nothing else queued";
    }
}

TEST_F(MqttWritesOnBroker, ARetainedWriteIsRefusedNotCarriedOut)
{
    start_broker();
    // Left on the broker before meterhost started: it would come back on
    // every reconnect.
    ASSERT_TRUE(publish(broker_.port(), "test/retained/1/write", R"({"address":40,"values":[1]})", true));
    Subscriber results(dir_, "results");
    ASSERT_NO_FATAL_FAILURE(listen(results, "test/retained/1/write/result", "test/retained/1/write/result"));
    const std::size_t before = results.messages().size();
    MqttOptions o = options_for(broker_.port(), "test/retained");
    o.writes = true;
    o.writable = {{40, 40}};
    MqttGateway gateway(o, "", {1}, {}, Names::keys, quick());
    ASSERT_NO_FATAL_FAILURE(start(gateway));
    ASSERT_TRUE(results.wait_for([&](const std::vector<Received>& m) { return m.size() > before; }));
    EXPECT_EQ(parsed(results.messages().back().payload),
              parsed(R"({"result":"refused","reason":"a retained write is not carried out: publish writes without the retain flag"})"));
    WriteRequest none;
    EXPECT_FALSE(gateway.next_write(none));
}

TEST_F(MqttWritesOnBroker, WaitingWritesAreBoundedAndRefusedAtStop)
{
    start_broker();
    Subscriber results(dir_, "results");
    const std::unique_ptr<MqttGateway> owned = writing_gateway("test/many", {{0, 65535}}, results);
    ASSERT_FALSE(HasFatalFailure());
    MqttGateway& gateway = *owned;
    const std::size_t before = results.messages().size();
    // The runner takes none: the first kMaxWaitingWrites wait, the rest are refused.
    const int sent = static_cast<int>(MqttGateway::kMaxWaitingWrites) + 3;
    for (int k = 0; k < sent; ++k)
        ASSERT_TRUE(publish(broker_.port(), "test/many/1/write", "{\"address\":" + std::to_string(k) + ",\"values\":[1]}"));
    ASSERT_TRUE(results.wait_for([&](const std::vector<Received>& m) { return m.size() >= before + 3; }));
    for (std::size_t k = before; k < before + 3; ++k) {
        const Json::Value v = parsed(results.messages()[k].payload);
        EXPECT_EQ(v["result"], "refused");
        EXPECT_EQ(v["reason"], "8 writes are waiting already");
        EXPECT_GE(v["address"].asInt(), static_cast<int>(MqttGateway::kMaxWaitingWrites));
    }
    // The runner takes one; the others are refused when meterhost stops.
    WriteRequest first;
    ASSERT_TRUE(gateway.next_write(first));
    EXPECT_EQ(first.address, 0);
    EXPECT_TRUE(gateway.stop(5s));
    ASSERT_TRUE(results.wait_for([&](const std::vector<Received>& m) {
        return m.size() >= before + 3 + MqttGateway::kMaxWaitingWrites - 1;
    }));
    const std::vector<Received> got = results.messages();
    ASSERT_EQ(got.size(), before + 3 + MqttGateway::kMaxWaitingWrites - 1);
    for (std::size_t k = before + 3; k < got.size(); ++k) {
        const Json::Value v = parsed(got[k].payload);
        EXPECT_EQ(v["reason"], "meterhost stopped before it carried out the write");
        EXPECT_EQ(v["address"].asInt(), static_cast<int>(k - before - 3 + 1));
    }
}

TEST_F(MqttWritesOnBroker, WithoutWritesTurnedOnNothingIsListenedTo)
{
    start_broker();
    MqttGateway gateway(options_for(broker_.port(), "test/off"), "", {1}, {}, Names::keys, quick());
    ASSERT_NO_FATAL_FAILURE(start(gateway, "test/off"));
    Subscriber results(dir_, "results");
    ASSERT_NO_FATAL_FAILURE(listen(results, "test/off/1/write/result", "test/off/1/write/result"));
    const std::size_t before = results.messages().size();
    ASSERT_TRUE(publish(broker_.port(), "test/off/1/write", R"({"address":40,"values":[1]})"));
    WriteRequest none;
    EXPECT_FALSE(eventually([&] { return gateway.next_write(none) || results.messages().size() > before; }, 1s));
}

} // namespace

namespace {

// Writes sent while meterhost is connected that are refused, nothing queued:
// one published retained (a broker that passes the retain flag on only as
// published, MQTT 5's subscription option, lets the gateway see it, as it
// sees one left from before), and one with bytes after a NUL (the payload
// is read by its length, whole).
TEST_F(MqttWritesOnBroker, WritesThatMustNotBeCarriedOutAreRefusedWhileConnected)
{
    struct Case {
        const char* name;
        std::string payload;
        bool retained;
        std::string reason;
    };
    const Case cases[] = {
        {"published retained", R"({"address":40,"values":[1]})", true,
         "a retained write is not carried out: publish writes without the retain flag"},
        {"junk after a NUL", "{\"address\":40,\"values\":[1]}\0{\"address\":41,\"values\":[2]}"s, false,
         "the message holds a NUL byte at byte 27: a write is one JSON object and nothing after it"},
    };
    start_broker();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string prefix = "test/refused" + std::to_string(++n);
        Subscriber results(dir_, "results" + std::to_string(n));
        const std::unique_ptr<MqttGateway> gateway = writing_gateway(prefix, {{40, 41}}, results);
        ASSERT_FALSE(HasFatalFailure());
        const std::size_t before = results.messages().size();
        ASSERT_TRUE(publish(broker_.port(), prefix + "/1/write", c.payload, c.retained));
        const Json::Value result = result_after(results, before);
        EXPECT_EQ(result["result"], "refused") << result.toStyledString();
        EXPECT_EQ(result["reason"], c.reason);
        WriteRequest none;
        EXPECT_FALSE(gateway->next_write(none));
    }
}

// After the broker restarts, the gateway subscribes to the write topics
// again: a write sent then is carried out.
TEST_F(MqttWritesOnBroker, WritesAreTakenAgainAfterTheBrokerRestarts)
{
    start_broker();
    Subscriber results(dir_, "results");
    const std::unique_ptr<MqttGateway> owned = writing_gateway("test/resub", {{40, 40}}, results);
    ASSERT_FALSE(HasFatalFailure());
    MqttGateway& gateway = *owned;
    ASSERT_TRUE(publish(broker_.port(), "test/resub/1/write", R"({"address":40,"values":[1]})"));
    WriteRequest r;
    ASSERT_TRUE(next_write(gateway, r));
    EXPECT_EQ(r.values, std::vector<std::uint16_t>{1});

    broker_.stop();
    broker_.restart();
    // The restarted broker holds nothing: "online" is the gateway's, again.
    ASSERT_NO_FATAL_FAILURE(wait_online("test/resub"));
    ASSERT_TRUE(publish(broker_.port(), "test/resub/1/write", R"({"address":40,"values":[2]})"));
    ASSERT_TRUE(next_write(gateway, r)) << "the write after the restart was lost";
    EXPECT_EQ(r.values, std::vector<std::uint16_t>{2});
    EXPECT_EQ(gateway.counters().reconnects, 1);
}

// A broker that takes the connection but never answers CONNECT, and a
// broker host that drops the connection attempts (the kernel answers
// nothing): each attempt ends at the connect time-out, and so does a stop
// that waits for it, instead of when the kernel gives up (minutes). The end
// names what happened.
TEST_F(MqttBroker, ABrokerThatDoesNotAnswerIsGivenUpAtTheConnectTimeOut)
{
    const Certificates certs = make_certificates(dir_);
    struct Case {
        const char* name;
        bool drops_connections;
        bool tls;
        std::string note; // after "the MQTT broker 127.0.0.1:PORT "
    };
    const Case cases[] = {
        {"no answer to CONNECT", false, false, "did not answer the connect within 1 s"},
        {"no answer to the TLS handshake", false, true, "did not answer the connect within 1 s"},
        {"no TCP connection", true, false, "could not be reached at the end: no TCP connection within 1 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SilentListener broker(c.drops_connections);
        MqttTuning tuning = quick();
        tuning.connect_timeout = 1s;
        MqttOptions o = options_for(broker.port(), "test/silent");
        o.cafile = c.tls ? certs.ca : "";
        MqttGateway gateway(o, "", {1}, {}, Names::keys, tuning);
        ASSERT_NO_FATAL_FAILURE(start(gateway));
        gateway.publish_state(1, records(1, 1, 230.0));
        EXPECT_FALSE(gateway.stop(5s));
        EXPECT_EQ(gateway.undelivered_note(), "the MQTT broker 127.0.0.1:" + std::to_string(broker.port()) + " " + c.note);
    }
}

// A broker of MQTT 3.1.1 only, as far as the gateway gets to see: it refuses
// a CONNECT of any other protocol level with 3.1.1's "unacceptable protocol
// version", accepts one of level 4, and notes the level of every CONNECT and
// the options byte of every topic subscribed to. One connection at a time, on
// a thread of its own; every loop is bounded.
class OldBroker {
public:
    OldBroker() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(listener_, 4), 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~OldBroker()
    {
        done_ = true;
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }
    std::vector<int> levels() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return levels_;
    }
    std::vector<int> subscribe_options() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return options_;
    }

private:
    // The bytes of one packet after its fixed header; false at the end.
    static bool read_packet(int fd, int& type, std::vector<unsigned char>& body)
    {
        unsigned char byte = 0;
        if (!read_exactly(fd, &byte, 1))
            return false;
        type = byte;
        std::size_t length = 0;
        for (int shift = 0; shift < 28; shift += 7) {
            if (!read_exactly(fd, &byte, 1))
                return false;
            length |= static_cast<std::size_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0)
                break;
        }
        if (length > 65536)
            return false;
        body.resize(length);
        return length == 0 || read_exactly(fd, body.data(), length);
    }
    static bool read_exactly(int fd, unsigned char* to, std::size_t n)
    {
        for (std::size_t got = 0; got < n;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0)
                return false;
            const ssize_t r = ::read(fd, to + got, n - got);
            if (r <= 0)
                return false;
            got += static_cast<std::size_t>(r);
        }
        return true;
    }
    void talk(int fd)
    {
        int type = 0;
        std::vector<unsigned char> body;
        for (int packets = 0; packets < 100 && !done_ && read_packet(fd, type, body); ++packets) {
            if (type == 0x10 && body.size() > 6) {
                const int level = body[6];
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    levels_.push_back(level);
                }
                const unsigned char connack[] = {0x20, 0x02, 0x00, static_cast<unsigned char>(level == 4 ? 0 : 1)};
                if (::write(fd, connack, sizeof connack) != sizeof connack || level != 4)
                    return;
            } else if (type == 0x82 && !body.empty()) {
                std::lock_guard<std::mutex> lock(mutex_);
                options_.push_back(body.back());
            }
        }
    }
    void serve()
    {
        for (int turn = 0; turn < 600 && !done_; ++turn) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            talk(fd);
            ::close(fd);
        }
    }

    int listener_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> done_{false};
    mutable std::mutex mutex_;
    std::vector<int> levels_;
    std::vector<int> options_;
};

// A broker that refuses MQTT 5 is spoken to in 3.1.1, and subscribed to
// without the options that only 5 has.
TEST(MqttOldBroker, ABrokerOfMqtt311OnlyIsSpokenToIn311)
{
    OldBroker old;
    MqttOptions o = options_for(old.port(), "test/old");
    o.writes = true;
    o.writable = {{40, 40}};
    MqttGateway gateway(o, "", {1}, {}, Names::keys, quick());
    std::string error;
    ASSERT_TRUE(gateway.start(error)) << error;
    const bool subscribed = eventually([&] { return !old.subscribe_options().empty(); });
    if (!subscribed) {
        gateway.stop(0ms);
        FAIL() << old.levels().size() << " connects: " << gateway.undelivered_note();
    }
    EXPECT_EQ(old.levels(), (std::vector<int>{5, 4}));
    // QoS 1, and none of MQTT 5's options (retain-as-published is 0x08).
    EXPECT_EQ(old.subscribe_options(), std::vector<int>{1});
    gateway.stop(0ms);
}

} // namespace
