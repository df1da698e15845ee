#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "tools/meterhost/cli/mqtt_options.h"
#include "tools/meterhost/sinks/mqtt/mqtt_outbox.h"

struct mosquitto;
struct mosquitto_message;

namespace meterhost {

// Timing of the connection. The defaults are for meterhost; tests shorten them.
struct MqttTuning {
    std::chrono::milliseconds retry_first{1000}; // wait after the first failed attempt
    std::chrono::milliseconds retry_most{30000}; // the wait doubles up to this
    int keepalive_seconds = 30;
    // A broker that takes the connection but does not answer the connect
    // within this time counts as a failed attempt.
    std::chrono::milliseconds connect_timeout{4000};
};

// The client's connection to the broker, on a thread of its own: it
// connects, runs the client library's loop while connected, and after every
// failure waits (doubling, up to retry_most) and tries again, until stop().
// What happens on it is told to its Events, never under its own lock.
// It speaks MQTT 5, so that the broker passes a write's retain flag on as it
// was published and sends no packet over kMaxInboundPacket; a broker that
// knows only MQTT 3.1.1 is spoken to in 3.1.1, where neither holds.
class MqttConnection {
public:
    class Events {
    public:
        // Connected; `again` after a connection that was lost.
        virtual void connected(bool again) = 0;
        virtual void disconnected() = 0;
        virtual void acknowledged(int mid) = 0;
        virtual void received(const mosquitto_message& message) = 0;
        // An attempt failed or the connection was lost: failure() says why.
        virtual void failed() = 0;

    protected:
        ~Events() = default;
    };

    MqttConnection(const MqttOptions& options, MqttTuning tuning, Events& events);
    ~MqttConnection();
    MqttConnection(const MqttConnection&) = delete;
    MqttConnection& operator=(const MqttConnection&) = delete;

    // Sets up the client with `will_topic`'s last will "offline" and the
    // credentials, and starts the thread. The password is wiped here. False
    // with the reason for settings the client library refuses.
    bool start(const std::string& client_id, const std::string& will_topic, std::string password,
               std::string& error);
    // Hands one message to the client (QoS 1); see MqttPublisher::Send.
    bool send(const MqttOutbox::Message& message, int& mid);
    // `as_published`: a retained message keeps its flag also when it is
    // passed on live (MQTT 5); without it the flag marks only what the
    // broker held when the subscription was made.
    void subscribe(const std::string& topic, bool as_published = true);
    void unsubscribe(const std::string& topic);
    // Sends DISCONNECT and lets the loop run until it went out, at most
    // `grace`; then ends the thread and the client.
    void stop(std::chrono::milliseconds grace);

    // Why the last attempt to connect failed or the connection was lost.
    std::string failure() const;
    // Not connected, and an attempt has failed.
    bool away() const;
    // The last attempt failed because the broker took the connection but
    // did not answer the connect in time; failure() says so.
    bool unanswered() const;
    // "HOST:PORT".
    std::string broker() const;

private:
    static void on_connect(mosquitto*, void* self, int rc);
    static void on_disconnect(mosquitto*, void* self, int rc);
    static void on_publish(mosquitto*, void* self, int mid);
    static void on_message(mosquitto*, void* self, const mosquitto_message* message);
    static void on_log(mosquitto*, void* self, int level, const char* text);

    bool set_up(const std::string& will_topic, std::string& password, std::string& error);
    void network_loop();
    int connect_once();
    bool stopping() const;
    int run_loop();
    bool answered() const; // the broker accepted the connect
    bool connect_overdue() const;
    bool looping() const;
    std::chrono::milliseconds retry_wait();
    void note_failure(int rc, int error_number);

    const MqttOptions options_;
    const MqttTuning tuning_;
    Events& events_;
    mosquitto* client_ = nullptr;
    std::thread network_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool connected_ = false;
    bool ever_connected_ = false;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point disconnect_by_; // the loop's end after stop()
    int failed_attempts_ = 0;
    int refused_code_ = 0; // the broker's refusal of the last connect, 0 none
    std::string failure_;
    bool unanswered_ = false;
    std::string unreachable_; // why no TCP connection could be made, "" when one was
    bool connect_sent_ = false; // the first CONNECT went out; reconnects reuse it
    // MQTT 5 until a broker refuses it for its protocol version; 3.1.1 then.
    int protocol_ = 5;
    std::chrono::steady_clock::time_point attempt_started_;

    // Apart from mutex_: the client library reports log lines from inside
    // calls made under any lock.
    mutable std::mutex log_mutex_;
    std::string last_error_line_;
};

} // namespace meterhost
