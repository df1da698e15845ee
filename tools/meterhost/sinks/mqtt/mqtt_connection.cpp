#include "tools/meterhost/sinks/mqtt/mqtt_connection.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <mosquitto.h>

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

// The broker's answer to a refused connect (MQTT 3.1.1 return codes).
std::string refusal_text(int code)
{
    static const char* const kReasons[] = {
        "", "unacceptable protocol version", "client identifier rejected", "broker unavailable",
        "bad user name or password", "not authorised",
    };
    return code >= 1 && code <= 5 ? kReasons[code] : "return code " + std::to_string(code);
}

} // namespace

void wipe_secret(std::string& secret)
{
    volatile char* p = secret.empty() ? nullptr : &secret[0];
    for (std::size_t k = 0; k < secret.size(); ++k)
        p[k] = '\0';
    secret.clear();
    secret.shrink_to_fit();
}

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
    int rc = mosquitto_connect_async(client_, options_.host.c_str(), options_.effective_port(),
                                     tuning_.keepalive_seconds);
    int error_number = errno;
    for (;;) {
        if (rc == MOSQ_ERR_SUCCESS) {
            do {
                rc = mosquitto_loop(client_, 1000, 1);
            } while (rc == MOSQ_ERR_SUCCESS && looping());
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
        lock.unlock();
        rc = mosquitto_reconnect_async(client_);
        error_number = errno;
    }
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
    if (rc == MOSQ_ERR_CONN_REFUSED && refused_code_ != 0) {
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

void MqttConnection::subscribe(const std::string& topic) { mosquitto_subscribe(client_, nullptr, topic.c_str(), 1); }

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

bool MqttConnection::away() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !connected_ && !failure_.empty();
}

std::string MqttConnection::broker() const
{
    const bool v6 = options_.host.find(':') != std::string::npos;
    return (v6 ? "[" + options_.host + "]" : options_.host) + ":" + std::to_string(options_.effective_port());
}

} // namespace meterhost
