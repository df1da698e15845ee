#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/meterhost/sinks/mqtt/mqtt_discovery.h"
#include "tools/meterhost/cli/mqtt_options.h"
#include "tools/meterhost/sinks/mqtt/mqtt_outbox.h"
#include "tools/meterhost/sinks/mqtt/mqtt_topics.h"
#include "tools/meterhost/sinks/mqtt/mqtt_write.h"

struct mosquitto;
struct mosquitto_message;

namespace meterhost {

// Timing of the connection. The defaults are for meterhost; tests shorten them.
struct MqttTuning {
    std::chrono::milliseconds retry_first{1000}; // wait after the first failed attempt
    std::chrono::milliseconds retry_most{30000}; // the wait doubles up to this
    int keepalive_seconds = 30;
};

// What the run's summary counts.
struct MqttCounters {
    long long published = 0;  // messages the broker acknowledged
    long long dropped = 0;    // replaced by a newer one before they went out, or never sent
    long long reconnects = 0; // connections made again after one was lost
};

// "mqtt: N published, N dropped, N reconnects".
std::string mqtt_summary(const MqttCounters& counters);

// meterhost's side of the broker. The runner hands it each meter's round and
// never waits for the broker: the connection lives on a thread of its own,
// which connects, reconnects with a doubling wait, and sends what waits in the
// outbox, at most kMaxInFlight messages unacknowledged at a time. Everything
// goes out with QoS 1; states and availability are retained, and meterhost's
// status topic carries "online" while connected and "offline" as its last will.
class MqttGateway {
public:
    static constexpr std::size_t kMaxInFlight = 10;
    static constexpr std::size_t kMaxWaitingWrites = 8;
    static constexpr std::size_t kEventRoom = 32;

    // `slaves` are the meters on the line; `values` what discovery announces
    // for each (nothing is announced without options.discovery), `keys` the
    // keys of the states' "values". The password is handed to the client
    // library and wiped here.
    MqttGateway(const MqttOptions& options, std::string password, std::vector<int> slaves,
                std::vector<ValueName> values, StateKeys keys = StateKeys::device, MqttTuning tuning = MqttTuning());
    ~MqttGateway();
    MqttGateway(const MqttGateway&) = delete;
    MqttGateway& operator=(const MqttGateway&) = delete;

    // Sets up the client and starts the connection's thread. False with the
    // reason for settings the client library refuses (a CA file it cannot
    // read); a broker that does not answer is not a failure here.
    bool start(std::string& error);

    // A meter's completed round: its records object to <prefix>/<slave>/state,
    // and "online" to its availability. A failed round: "offline"; the state
    // keeps the last completed round.
    void publish_state(int slave, const std::string& records);
    // Values restored from the cache: the state only. The meter has not
    // answered yet, so its availability stays as it was.
    void publish_cached_state(int slave, const std::string& records);
    void publish_unavailable(int slave);

    // The writes asked for on the broker (with --mqtt-writes), oldest first,
    // for the runner to carry out between rounds; and their results.
    bool next_write(WriteRequest& request);
    void write_done(const WriteRequest& request, const WriteOutcome& outcome);

    // Publishes "offline" on the status topic and every meter's
    // availability, refuses the writes not carried out, waits up to `grace`
    // for the broker to acknowledge what waits (not at all when the broker is
    // away), and disconnects. True when the broker acknowledged everything;
    // what it did not counts as dropped. The destructor stops without waiting.
    bool stop(std::chrono::milliseconds grace);

    // After the first connect, once the broker has handed over what this
    // identity left retained: the meters not polled (with --mqtt-remove,
    // every one) are being taken off it. False when that did not happen
    // within `limit`.
    bool wait_swept(std::chrono::milliseconds limit);
    // The slaves taken off the broker, in the order found.
    std::vector<int> removed() const;

    MqttCounters counters() const;
    bool connected() const;
    // Why the last attempt to connect failed or the connection was lost.
    std::string failure() const;
    std::size_t waiting() const;
    std::size_t in_flight() const;
    // "HOST:PORT".
    std::string broker() const;
    // After a stop() that left messages behind: the line for standard error.
    std::string undelivered_note() const;
    const MqttTopics& topics() const { return topics_; }

private:
    struct Meter {
        int slave = 0;
        std::string state;     // the latest records object, "" before the first
        int availability = -1; // -1 not known yet, 0 offline, 1 online
    };

    static void on_connect(mosquitto*, void* self, int rc);
    static void on_disconnect(mosquitto*, void* self, int rc);
    static void on_subscribe(mosquitto*, void* self, int mid, int count, const int* granted);
    static void on_publish(mosquitto*, void* self, int mid);
    static void on_message(mosquitto*, void* self, const mosquitto_message* message);
    static void on_log(mosquitto*, void* self, int level, const char* text);

    void connected_now(const std::vector<DiscoveryMessage>& discovery);
    std::vector<DiscoveryMessage> discovery() const;
    void announce(const std::vector<DiscoveryMessage>& discovery);
    std::string birth_topic() const;
    void write_message(const mosquitto_message& message);
    void refuse(int slave, const WriteRequest* request, const std::string& reason);
    void put_availability(Meter& meter, int availability);
    void put_meter(const Meter& meter);
    void say_offline();
    void sweep(const mosquitto_message& message);
    void remove_meter(int slave);
    void put_records(int slave, const std::string& records, bool answered);
    void flush();
    void network_loop();
    bool looping() const;
    std::chrono::milliseconds retry_wait();
    void note_failure(int rc, int error_number);
    Meter* find_meter(int slave);

    MqttOptions options_;
    std::string password_;
    MqttTuning tuning_;
    MqttTopics topics_;
    std::vector<ValueName> values_;       // what discovery announces
    std::vector<ValueName> known_values_; // what an earlier run may have announced
    StateKeys keys_;
    const std::vector<int> slaves_;
    std::string client_id_;

    mosquitto* client_ = nullptr;
    std::thread network_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Meter> meters_;
    std::map<std::string, int> write_topics_;
    MqttOutbox outbox_{kEventRoom};
    std::map<int, std::string> in_flight_; // message id: the state's topic ("" for an event)
    std::set<std::string> busy_;           // the topics of the states in flight
    std::deque<WriteRequest> writes_;
    MqttCounters counters_;
    bool connected_ = false;
    bool ever_connected_ = false;
    bool closing_ = false;  // stop() began (or --mqtt-remove): every connect says offline
    bool swept_ = false;    // the leftovers of earlier runs were looked for
    std::vector<int> removed_;
    int sweep_mid_ = -1;    // the last subscription of the sweep
    bool stopping_ = false;
    std::chrono::steady_clock::time_point disconnect_by_; // the loop's end after stop()
    bool stopped_ = false;
    int failed_attempts_ = 0;
    int refused_code_ = 0; // the broker's refusal of the last connect, 0 none
    std::string failure_;

    // Apart from mutex_: the client library reports log lines from inside
    // calls made while mutex_ is held.
    mutable std::mutex log_mutex_;
    std::string last_error_line_;
};

} // namespace meterhost
