#include "tools/meterhost/sinks/mqtt/mqtt_gateway.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <mosquitto.h>

#include "tools/common/host_port.h"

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

// Unique per process on one machine, so two runs never push each other off
// the broker.
std::string make_client_id()
{
    char host[64] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        host[0] = '\0';
    return "meterhost-" + id_part(host) + "-" + std::to_string(::getpid());
}

// Overwrites the text before it is released.
void wipe(std::string& secret)
{
    volatile char* p = secret.empty() ? nullptr : &secret[0];
    for (std::size_t k = 0; k < secret.size(); ++k)
        p[k] = '\0';
    secret.clear();
    secret.shrink_to_fit();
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

const char* availability_word(int availability) { return availability == 1 ? "online" : "offline"; }

} // namespace

std::string mqtt_summary(const MqttCounters& c)
{
    return "mqtt: " + std::to_string(c.published) + " published, " + std::to_string(c.dropped) + " dropped, " +
           std::to_string(c.reconnects) + " reconnects";
}

MqttGateway::MqttGateway(const MqttOptions& options, std::string password, std::vector<int> slaves,
                         std::vector<ValueName> values, StateKeys keys, MqttTuning tuning)
    : options_(options), password_(std::move(password)), tuning_(tuning),
      topics_{options.topic.empty() ? default_mqtt_topic() : options.topic}, keys_(keys), slaves_(slaves),
      client_id_(make_client_id())
{
    if (options_.discovery)
        values_ = std::move(values);
    for (int slave : slaves_) {
        meters_.push_back(Meter{slave, std::string(), -1});
        if (options_.writes)
            write_topics_[topics_.write(slave)] = slave;
    }
}

MqttGateway::~MqttGateway()
{
    stop(std::chrono::milliseconds(0));
    wipe(password_);
}

bool MqttGateway::start(std::string& error)
{
    init_library_once();
    client_ = mosquitto_new(client_id_.c_str(), true, this);
    if (client_ == nullptr) {
        error = std::string("cannot set up the MQTT client: ") + std::strerror(errno);
        wipe(password_);
        return false;
    }
    // The runner's thread publishes while the connection's thread runs the loop.
    mosquitto_threaded_set(client_, true);
    mosquitto_connect_callback_set(client_, &MqttGateway::on_connect);
    mosquitto_disconnect_callback_set(client_, &MqttGateway::on_disconnect);
    mosquitto_publish_callback_set(client_, &MqttGateway::on_publish);
    mosquitto_message_callback_set(client_, &MqttGateway::on_message);
    mosquitto_log_callback_set(client_, &MqttGateway::on_log);
    const std::string status = topics_.status();
    int rc = mosquitto_will_set(client_, status.c_str(), 7, "offline", 1, true);
    if (rc != MOSQ_ERR_SUCCESS) {
        error = "cannot set the last will on " + status + ": " + mosquitto_strerror(rc);
        wipe(password_);
        return false;
    }
    if (!options_.user.empty())
        rc = mosquitto_username_pw_set(client_, options_.user.c_str(), password_.empty() ? nullptr : password_.c_str());
    wipe(password_);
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
    network_ = std::thread(&MqttGateway::network_loop, this);
    return true;
}

// The connection's thread: connect, run the client's loop while connected,
// and after every failure wait (doubling, up to retry_most) and try again,
// until stop().
void MqttGateway::network_loop()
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
        changed_.notify_all();
        if (changed_.wait_for(lock, retry_wait(), [this] { return stopping_; }))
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
bool MqttGateway::looping() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !stopping_ || std::chrono::steady_clock::now() < disconnect_by_;
}

std::chrono::milliseconds MqttGateway::retry_wait()
{
    std::chrono::milliseconds wait = tuning_.retry_first;
    for (int k = 0; k < failed_attempts_ && wait < tuning_.retry_most; ++k)
        wait *= 2;
    ++failed_attempts_;
    return std::min(wait, tuning_.retry_most);
}

void MqttGateway::note_failure(int rc, int error_number)
{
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

void MqttGateway::on_connect(mosquitto*, void* self, int rc)
{
    auto& gateway = *static_cast<MqttGateway*>(self);
    // Built before the lock is taken: a runner publishing meanwhile does not
    // wait for many meters' configs.
    std::vector<DiscoveryMessage> discovery;
    if (rc == 0)
        for (int slave : gateway.slaves_)
            for (DiscoveryMessage& m : discovery_messages(gateway.options_.discovery_prefix, gateway.topics_, slave,
                                                          gateway.values_, gateway.keys_))
                discovery.push_back(std::move(m));
    std::lock_guard<std::mutex> lock(gateway.mutex_);
    gateway.refused_code_ = rc;
    if (rc == 0)
        gateway.connected_now(discovery);
}

// Everything the broker should hold goes out again after every connect: a
// broker that restarted has forgotten its retained messages.
void MqttGateway::connected_now(const std::vector<DiscoveryMessage>& discovery)
{
    connected_ = true;
    failure_.clear();
    failed_attempts_ = 0;
    if (ever_connected_)
        ++counters_.reconnects;
    ever_connected_ = true;
    outbox_.put_state(topics_.status(), "online", true);
    for (const DiscoveryMessage& m : discovery)
        outbox_.put_state(m.topic, m.payload);
    for (const Meter& meter : meters_)
        put_meter(meter);
    for (const auto& topic : write_topics_)
        mosquitto_subscribe(client_, nullptr, topic.first.c_str(), 1);
    flush();
    changed_.notify_all();
}

void MqttGateway::on_disconnect(mosquitto*, void* self, int)
{
    auto& gateway = *static_cast<MqttGateway*>(self);
    std::lock_guard<std::mutex> lock(gateway.mutex_);
    gateway.connected_ = false;
    gateway.changed_.notify_all();
}

void MqttGateway::on_publish(mosquitto*, void* self, int mid)
{
    auto& gateway = *static_cast<MqttGateway*>(self);
    std::lock_guard<std::mutex> lock(gateway.mutex_);
    gateway.in_flight_.erase(mid);
    ++gateway.counters_.published;
    gateway.flush();
    gateway.changed_.notify_all();
}

void MqttGateway::on_message(mosquitto*, void* self, const mosquitto_message* message)
{
    auto& gateway = *static_cast<MqttGateway*>(self);
    std::lock_guard<std::mutex> lock(gateway.mutex_);
    if (message != nullptr && message->topic != nullptr)
        gateway.write_message(*message);
}

// Only error lines are kept, to name what failed; the client library writes
// nothing secret into them.
void MqttGateway::on_log(mosquitto*, void* self, int level, const char* text)
{
    if ((level & MOSQ_LOG_ERR) == 0 || text == nullptr)
        return;
    auto& gateway = *static_cast<MqttGateway*>(self);
    std::lock_guard<std::mutex> lock(gateway.log_mutex_);
    gateway.last_error_line_ = text;
}

// A write asked for on the broker: read, checked against the writable
// registers, and queued for the runner, or refused with a result message.
void MqttGateway::write_message(const mosquitto_message& message)
{
    const auto topic = write_topics_.find(message.topic);
    if (topic == write_topics_.end())
        return;
    const int slave = topic->second;
    if (message.retain) {
        // A retained write would be carried out again on every reconnect.
        refuse(slave, nullptr, "a retained write is not carried out: publish writes without the retain flag");
        return;
    }
    // One byte past the limit is enough for the parser to refuse it.
    const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(std::max(message.payloadlen, 0)),
                                                     kMaxWriteMessage + 1);
    const std::string payload(static_cast<const char*>(message.payload), message.payload != nullptr ? length : 0);
    WriteRequest request;
    request.slave = slave;
    std::string reason;
    if (!parse_write_message(payload, request, reason)) {
        refuse(slave, nullptr, reason);
        return;
    }
    const int blocked = first_not_writable(options_.writable, request.address, request.values.size());
    if (blocked >= 0) {
        refuse(slave, &request, "register " + std::to_string(blocked) + " is not writable");
        return;
    }
    if (writes_.size() >= kMaxWaitingWrites) {
        refuse(slave, &request, std::to_string(kMaxWaitingWrites) + " writes are waiting already");
        return;
    }
    writes_.push_back(request);
}

void MqttGateway::refuse(int slave, const WriteRequest* request, const std::string& reason)
{
    if (!outbox_.put_event(topics_.write_result(slave), write_refusal_message(request, reason)))
        ++counters_.dropped;
    flush();
}

void MqttGateway::put_meter(const Meter& meter)
{
    if (meter.availability >= 0)
        outbox_.put_state(topics_.availability(meter.slave), availability_word(meter.availability));
    if (!meter.state.empty())
        outbox_.put_state(topics_.state(meter.slave), meter.state);
}

void MqttGateway::put_availability(Meter& meter, int availability)
{
    if (meter.availability == availability)
        return;
    meter.availability = availability;
    if (outbox_.put_state(topics_.availability(meter.slave), availability_word(availability)))
        ++counters_.dropped;
}

// Hands waiting messages to the client while fewer than kMaxInFlight are
// unacknowledged. A message the client takes while the connection is going
// down stays with it and is sent again after the reconnect, so it counts as
// in flight.
void MqttGateway::flush()
{
    MqttOutbox::Message m;
    while (connected_ && in_flight_.size() < kMaxInFlight && outbox_.take(m)) {
        int mid = 0;
        const int rc = mosquitto_publish(client_, &mid, m.topic.c_str(), static_cast<int>(m.payload.size()),
                                         m.payload.data(), 1, m.retain);
        if (rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_NO_CONN)
            in_flight_.insert(mid);
        else
            ++counters_.dropped;
    }
}

MqttGateway::Meter* MqttGateway::find_meter(int slave)
{
    for (Meter& meter : meters_)
        if (meter.slave == slave)
            return &meter;
    return nullptr;
}

void MqttGateway::publish_state(int slave, const std::string& records)
{
    put_records(slave, records, true);
}

void MqttGateway::publish_cached_state(int slave, const std::string& records)
{
    put_records(slave, records, false);
}

void MqttGateway::put_records(int slave, const std::string& records, bool answered)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Meter* meter = find_meter(slave);
    if (meter == nullptr || stopping_)
        return;
    meter->state = records;
    if (outbox_.put_state(topics_.state(slave), records))
        ++counters_.dropped;
    if (answered)
        put_availability(*meter, 1);
    flush();
}

void MqttGateway::publish_unavailable(int slave)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Meter* meter = find_meter(slave);
    if (meter == nullptr || stopping_)
        return;
    put_availability(*meter, 0);
    flush();
}

bool MqttGateway::next_write(WriteRequest& request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (writes_.empty())
        return false;
    request = writes_.front();
    writes_.pop_front();
    return true;
}

void MqttGateway::write_done(const WriteRequest& request, const WriteOutcome& outcome)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!outbox_.put_event(topics_.write_result(request.slave), write_result_message(request, outcome)))
        ++counters_.dropped;
    flush();
}

bool MqttGateway::stop(std::chrono::milliseconds grace)
{
    bool delivered = false;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (client_ == nullptr || stopping_)
            return false;
        outbox_.put_state(topics_.status(), "offline", true);
        for (const WriteRequest& request : writes_)
            refuse(request.slave, &request, "meterhost stopped before it carried out the write");
        writes_.clear();
        flush();
        // Waiting ends early when the broker is away: the first attempt to
        // connect, still going on, is given the time.
        delivered = changed_.wait_for(lock, grace, [this] {
            return (outbox_.empty() && in_flight_.empty()) || (!connected_ && !failure_.empty());
        });
        delivered = delivered && outbox_.empty() && in_flight_.empty();
        counters_.dropped += static_cast<long long>(outbox_.size());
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
    return delivered;
}

MqttCounters MqttGateway::counters() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return counters_;
}

bool MqttGateway::connected() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_;
}

std::string MqttGateway::failure() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

std::size_t MqttGateway::waiting() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return outbox_.size();
}

std::size_t MqttGateway::in_flight() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return in_flight_.size();
}

std::string MqttGateway::broker() const
{
    return tools::host_port_text(options_.host, std::to_string(options_.effective_port()));
}

std::string MqttGateway::undelivered_note() const
{
    const std::string why = failure();
    if (why.empty())
        return "the MQTT broker " + broker() + " did not acknowledge every message in time";
    return "the MQTT broker " + broker() + " could not be reached at the end: " + why;
}

} // namespace meterhost
