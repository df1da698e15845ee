#include "tools/meterhost/sinks/mqtt/mqtt_connection.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include "tools/common/host_port.h"
#include "tools/meterhost/cli/secret_text.h"
#include "tools/meterhost/sinks/mqtt/mqtt_reach.h"
#include "tools/meterhost/sinks/mqtt/mqtt_write.h"

namespace meterhost {

namespace {

void init_library_once()
{
    static std::once_flag once;
    std::call_once(once, [] {
        mosquitto_lib_init();
        std::atexit([] { mosquitto_lib_cleanup(); });
    });
}

// The broker's answer to a refused connect: MQTT 3.1.1's return codes and
// MQTT 5's reason codes.
std::string refusal_text(int code)
{
    static const char* const kReasons[] = {
        "", "unacceptable protocol version", "client identifier rejected", "broker unavailable",
        "bad user name or password", "not authorised",
    };
    if (code >= 1 && code <= 5)
        return kReasons[code];
    switch (code) {
    case MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION: return "unacceptable protocol version";
    case MQTT_RC_CLIENTID_NOT_VALID: return "client identifier rejected";
    case MQTT_RC_BAD_USERNAME_OR_PASSWORD: return "bad user name or password";
    case MQTT_RC_NOT_AUTHORIZED: return "not authorised";
    case MQTT_RC_SERVER_UNAVAILABLE: return "broker unavailable";
    case MQTT_RC_SERVER_BUSY: return "broker busy";
    case MQTT_RC_BANNED: return "banned";
    case MQTT_RC_QUOTA_EXCEEDED: return "quota exceeded";
    case MQTT_RC_CONNECTION_RATE_EXCEEDED: return "connection rate exceeded";
    default: return "reason code " + std::to_string(code);
    }
}

// A broker that does not speak the protocol version asked for.
bool refused_for_version(int code) { return code == 1 || code == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION; }

} // namespace

MqttConnection::MqttConnection(const MqttOptions& options, MqttTuning tuning, Events& events)
    : options_(options), tuning_(tuning), events_(events)
{
}

MqttConnection::~MqttConnection() { stop(std::chrono::milliseconds(0)); }

bool MqttConnection::start(const std::string& client_id, const std::string& will_topic, std::string password,
                           std::string& error)
{
    init_library_once();
    client_ = mosquitto_new(client_id.c_str(), true, this);
    if (client_ == nullptr) {
        error = std::string("cannot set up the MQTT client: ") + std::strerror(errno);
        wipe_secret(password);
        return false;
    }
    const bool ready = set_up(will_topic, password, error);
    wipe_secret(password);
    if (ready)
        network_ = std::thread(&MqttConnection::network_loop, this);
    return ready;
}

bool MqttConnection::set_up(const std::string& will_topic, std::string& password, std::string& error)
{
    // The runner's thread publishes while the connection's thread runs the loop.
    mosquitto_threaded_set(client_, true);
    mosquitto_connect_callback_set(client_, &MqttConnection::on_connect);
    mosquitto_disconnect_callback_set(client_, &MqttConnection::on_disconnect);
    mosquitto_publish_callback_set(client_, &MqttConnection::on_publish);
    mosquitto_message_callback_set(client_, &MqttConnection::on_message);
    mosquitto_log_callback_set(client_, &MqttConnection::on_log);
    int rc = mosquitto_will_set(client_, will_topic.c_str(), 7, "offline", 1, true);
    if (rc != MOSQ_ERR_SUCCESS) {
        error = "cannot set the last will on " + will_topic + ": " + mosquitto_strerror(rc);
        return false;
    }
    if (!options_.user.empty())
        rc = mosquitto_username_pw_set(client_, options_.user.c_str(), password.empty() ? nullptr : password.c_str());
    if (rc == MOSQ_ERR_SUCCESS && options_.tls()) {
        // The client library opens the file with a call that would wait on a FIFO.
        if (!regular_input_file("CA file", options_.cafile, error))
            return false;
        rc = mosquitto_tls_set(client_, options_.cafile.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            error = "cannot use the CA file " + options_.cafile + ": " +
                    (rc == MOSQ_ERR_INVAL ? std::string("it cannot be read") : mosquitto_strerror(rc));
            return false;
        }
        rc = mosquitto_tls_insecure_set(client_, options_.insecure);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        error = std::string("cannot set up the MQTT client: ") + mosquitto_strerror(rc);
        return false;
    }
    return true;
}

void MqttConnection::network_loop()
{
    for (;;) {
        int rc = connect_once();
        int error_number = errno;
        if (rc == MOSQ_ERR_SUCCESS) {
            rc = run_loop();
            error_number = errno;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        if (stopping_)
            return;
        note_failure(rc, error_number);
        const std::chrono::milliseconds wait = retry_wait();
        lock.unlock();
        events_.failed();
        lock.lock();
        if (changed_.wait_for(lock, wait, [this] { return stopping_; }))
            return;
    }
}

// One attempt: the TCP connection and the CONNECT, which tells an MQTT 5
// broker the largest packet meterhost takes. The client library keeps the
// first connect's settings for its reconnects, which do not block; the first
// connect (of each protocol version) blocks, so it is made only to a broker
// that has just taken a connection.
int MqttConnection::connect_once()
{
    int protocol = MQTT_PROTOCOL_V5;
    bool first = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        protocol = protocol_;
        first = !connect_sent_;
        attempt_started_ = std::chrono::steady_clock::now();
        refused_code_ = 0;
        unreachable_.clear();
    }
    const int port = options_.effective_port();
    if (!first)
        return mosquitto_reconnect_async(client_);
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, protocol);
    std::string reason;
    if (!broker_reachable(options_.host, port, tuning_.connect_timeout, [this] { return stopping(); }, reason)) {
        std::lock_guard<std::mutex> lock(mutex_);
        unreachable_ = reason;
        return MOSQ_ERR_NO_CONN;
    }
    // Without properties for 3.1.1, which has none (this also clears those
    // kept from an attempt in MQTT 5).
    mosquitto_property* properties = nullptr;
    int rc = protocol != MQTT_PROTOCOL_V5
                 ? MOSQ_ERR_SUCCESS
                 : mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE,
                                                static_cast<std::uint32_t>(kMaxInboundPacket));
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_connect_bind_v5(client_, options_.host.c_str(), port, tuning_.keepalive_seconds, nullptr,
                                       properties);
    mosquitto_property_free_all(&properties);
    std::lock_guard<std::mutex> lock(mutex_);
    connect_sent_ = rc == MOSQ_ERR_SUCCESS;
    return rc;
}

bool MqttConnection::stopping() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
}

// The client's loop while the connection lasts. Until the broker answers
// the connect the loop looks often, to end the attempt once its time is up.
int MqttConnection::run_loop()
{
    for (;;) {
        const int rc = mosquitto_loop(client_, answered() ? 1000 : 100, 1);
        if (rc != MOSQ_ERR_SUCCESS || !looping())
            return rc;
        if (connect_overdue()) {
            std::lock_guard<std::mutex> lock(mutex_);
            unanswered_ = true;
            return MOSQ_ERR_TIMEOUT;
        }
    }
}

bool MqttConnection::answered() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_;
}

bool MqttConnection::connect_overdue() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !connected_ && !stopping_ && std::chrono::steady_clock::now() - attempt_started_ >= tuning_.connect_timeout;
}

// After stop() the loop goes on until the DISCONNECT it asked for is sent
// (the client library then reports no connection) or its time is up: a loop
// that ended first would leave the broker to see a dropped connection, and
// send the last will.
bool MqttConnection::looping() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !stopping_ || std::chrono::steady_clock::now() < disconnect_by_;
}

std::chrono::milliseconds MqttConnection::retry_wait()
{
    std::chrono::milliseconds wait = tuning_.retry_first;
    for (int k = 0; k < failed_attempts_ && wait < tuning_.retry_most; ++k)
        wait *= 2;
    ++failed_attempts_;
    return std::min(wait, tuning_.retry_most);
}

void MqttConnection::note_failure(int rc, int error_number)
{
    connected_ = false;
    const bool unanswered = unanswered_;
    unanswered_ = false;
    if (!unreachable_.empty()) {
        failure_ = unreachable_;
    } else if (unanswered && rc == MOSQ_ERR_TIMEOUT) {
        unanswered_ = true;
        failure_ = "did not answer the connect within " + seconds_text(tuning_.connect_timeout);
    } else if (refused_code_ != 0) {
        failure_ = "the broker refused the connection: " + refusal_text(refused_code_);
    } else if (rc == MOSQ_ERR_ERRNO) {
        failure_ = std::strerror(error_number);
    } else if (rc == MOSQ_ERR_CONN_LOST) {
        failure_ = "the connection was lost";
    } else {
        failure_ = mosquitto_strerror(rc);
        std::lock_guard<std::mutex> log_lock(log_mutex_);
        if (rc == MOSQ_ERR_TLS && !last_error_line_.empty())
            failure_ += ": " + last_error_line_;
    }
}

void MqttConnection::on_connect(mosquitto*, void* self, int rc)
{
    auto& connection = *static_cast<MqttConnection*>(self);
    bool again = false;
    {
        std::lock_guard<std::mutex> lock(connection.mutex_);
        connection.refused_code_ = rc;
        // A broker of MQTT 3.1.1 only: the next attempt speaks 3.1.1.
        if (refused_for_version(rc) && connection.protocol_ == MQTT_PROTOCOL_V5) {
            connection.protocol_ = MQTT_PROTOCOL_V311;
            connection.connect_sent_ = false;
            connection.failed_attempts_ = 0;
        }
        if (rc != 0)
            return;
        again = connection.ever_connected_;
        connection.ever_connected_ = true;
        connection.connected_ = true;
        connection.failure_.clear();
        connection.failed_attempts_ = 0;
    }
    connection.events_.connected(again);
}

void MqttConnection::on_disconnect(mosquitto*, void* self, int)
{
    auto& connection = *static_cast<MqttConnection*>(self);
    {
        std::lock_guard<std::mutex> lock(connection.mutex_);
        connection.connected_ = false;
    }
    connection.events_.disconnected();
}

void MqttConnection::on_publish(mosquitto*, void* self, int mid)
{
    static_cast<MqttConnection*>(self)->events_.acknowledged(mid);
}

void MqttConnection::on_message(mosquitto*, void* self, const mosquitto_message* message)
{
    if (message != nullptr && message->topic != nullptr)
        static_cast<MqttConnection*>(self)->events_.received(*message);
}

// Only error lines are kept, to name what failed; the client library writes
// nothing secret into them.
void MqttConnection::on_log(mosquitto*, void* self, int level, const char* text)
{
    if ((level & MOSQ_LOG_ERR) == 0 || text == nullptr)
        return;
    auto& connection = *static_cast<MqttConnection*>(self);
    std::lock_guard<std::mutex> lock(connection.log_mutex_);
    connection.last_error_line_ = text;
}

bool MqttConnection::send(const MqttOutbox::Message& m, int& mid)
{
    const int rc = mosquitto_publish(client_, &mid, m.topic.c_str(), static_cast<int>(m.payload.size()),
                                     m.payload.data(), 1, m.retain);
    return rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_NO_CONN;
}

// With MQTT 5 the broker passes the retain flag on as it was published, so
// that a retained write is seen for what it is; 3.1.1 clears it on every
// message sent to a subscriber that is connected.
void MqttConnection::subscribe(const std::string& topic, bool as_published)
{
    int protocol = MQTT_PROTOCOL_V5;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        protocol = protocol_;
    }
    if (protocol == MQTT_PROTOCOL_V5 && as_published)
        mosquitto_subscribe_v5(client_, nullptr, topic.c_str(), 1, MQTT_SUB_OPT_RETAIN_AS_PUBLISHED, nullptr);
    else
        mosquitto_subscribe(client_, nullptr, topic.c_str(), 1);
}

void MqttConnection::unsubscribe(const std::string& topic) { mosquitto_unsubscribe(client_, nullptr, topic.c_str()); }

void MqttConnection::stop(std::chrono::milliseconds grace)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (client_ == nullptr || stopping_)
            return;
        stopping_ = true;
        disconnect_by_ = std::chrono::steady_clock::now() + grace;
        changed_.notify_all();
    }
    if (network_.joinable()) {
        mosquitto_disconnect(client_);
        network_.join();
    }
    mosquitto_destroy(client_);
    std::lock_guard<std::mutex> lock(mutex_);
    client_ = nullptr;
    connected_ = false;
}

std::string MqttConnection::failure() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

bool MqttConnection::unanswered() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return unanswered_;
}

bool MqttConnection::away() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !connected_ && !failure_.empty();
}

std::string MqttConnection::broker() const
{
    return tools::host_port_text(options_.host, std::to_string(options_.effective_port()));
}

} // namespace meterhost
