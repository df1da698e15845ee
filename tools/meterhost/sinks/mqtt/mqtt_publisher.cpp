/*
 * Queues outgoing MQTT messages and hands them to the client a few at a time. Calls that bring
 * messages lock the mutex, put them into the outbox and run flush(), which sends while the
 * connection is up and there is room in flight. acknowledged() frees room and runs flush() again.
 * The latest state and availability of each meter are kept, so that a new connection can be given
 * them again. At the end close() queues the "offline" messages first, then drain() waits for them,
 * counts what is left and ends all sending.
 */
#include "tools/meterhost/sinks/mqtt/mqtt_publisher.h"

#include <utility>

namespace meterhost {

namespace {

const char* availability_word(int availability) { return availability == 1 ? "online" : "offline"; }

} // namespace

MqttPublisher::MqttPublisher(MqttTopics topics, const std::vector<int>& slaves, MqttTally& tally, Send send)
    : topics_(std::move(topics)), tally_(tally), send_(std::move(send))
{
    for (int slave : slaves)
        meters_.push_back(Meter{slave, std::string(), -1});
}

void MqttPublisher::connected(const std::vector<DiscoveryMessage>& discovery)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Set before flush(), which sends nothing while this is false.
    connected_ = true;
    put_announcement(discovery);
    flush();
    changed_.notify_all();
}

void MqttPublisher::announce(const std::vector<DiscoveryMessage>& discovery)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // connected() has no such check: a connection made after close() still has to be told
    // "offline".
    if (closed_)
        return;
    put_announcement(discovery);
    flush();
}

// A connect that completes while meterhost is stopping must not bring back
// the "online" that close() replaced.
void MqttPublisher::put_announcement(const std::vector<DiscoveryMessage>& discovery)
{
    // What replaces a waiting copy of itself loses nothing: not counted.
    (void)outbox_.put_state(topics_.status(), closed_ ? "offline" : "online", true);
    for (const DiscoveryMessage& m : discovery)
        (void)outbox_.put_state(m.topic, m.payload);
    for (const Meter& meter : meters_)
        put_meter(meter);
}

void MqttPublisher::put_retained(const std::vector<DiscoveryMessage>& messages)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // These are not kept here, so a later connect does not repeat them.
    for (const DiscoveryMessage& m : messages)
        (void)outbox_.put_state(m.topic, m.payload);
    flush();
}

void MqttPublisher::disconnected()
{
    std::lock_guard<std::mutex> lock(mutex_);
    connected_ = false;
    changed_.notify_all();
}

void MqttPublisher::acknowledged(int mid)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto sent = in_flight_.find(mid);
    if (sent != in_flight_.end()) {
        // An event was never entered in busy_, so for it this erases nothing. For a state it lets
        // a newer one on the same topic go out in the flush() below.
        busy_.erase(sent->second);
        in_flight_.erase(sent);
    }
    tally_.published();
    flush();
    changed_.notify_all();
}

void MqttPublisher::put_meter(const Meter& meter)
{
    if (meter.availability >= 0)
        (void)outbox_.put_state(topics_.availability(meter.slave), availability_word(meter.availability));
    if (!meter.state.empty())
        (void)outbox_.put_state(topics_.state(meter.slave), meter.state);
}

void MqttPublisher::count_if_dropped(bool dropped)
{
    if (dropped)
        tally_.dropped();
}

void MqttPublisher::put_availability(Meter& meter, int availability)
{
    // A meter that answers round after round puts "online" once. After a connect put_meter() puts
    // it again, changed or not.
    if (meter.availability == availability)
        return;
    meter.availability = availability;
    count_if_dropped(outbox_.put_state(topics_.availability(meter.slave), availability_word(availability)));
}

// The pointer stays good because meters_ does not grow after the constructor; what it points to is
// used under the mutex.
MqttPublisher::Meter* MqttPublisher::find_meter(int slave)
{
    for (Meter& meter : meters_)
        if (meter.slave == slave)
            return &meter;
    return nullptr;
}

void MqttPublisher::put_records(int slave, const std::string& records, bool answered)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Meter* meter = find_meter(slave);
    // After close() a late round must not put "online" over the "offline" already queued.
    if (meter == nullptr || closed_)
        return;
    meter->state = records;
    count_if_dropped(outbox_.put_state(topics_.state(slave), records));
    // Without an answer the availability stays as it was; only put_unavailable() and close() set
    // it to 0.
    if (answered)
        put_availability(*meter, 1);
    flush();
}

void MqttPublisher::put_unavailable(int slave)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Meter* meter = find_meter(slave);
    if (meter == nullptr || closed_)
        return;
    put_availability(*meter, 0);
    flush();
}

void MqttPublisher::put_event(const std::string& topic, const std::string& payload)
{
    std::lock_guard<std::mutex> lock(mutex_);
    count_if_dropped(outbox_.put_event(topic, payload));
    flush();
}

// A message the client takes while the connection is going down stays with
// it and is sent again after the reconnect, so it counts as in flight.
void MqttPublisher::flush()
{
    MqttOutbox::Message m;
    // The outbox is asked last, because a message taken from it must be sent or counted. With 10
    // in flight the loop ends at once; an acknowledgement makes it 9, and the next flush() sends
    // one more.
    while (connected_ && !drained_ && in_flight_.size() < kMaxInFlight && outbox_.take(m, busy_)) {
        int mid = 0;
        // Runs with the mutex held: an acknowledgement on another thread waits until the id is
        // entered below, and the function must not call back into this object.
        if (!send_(m, mid)) {
            // A refused message is not put back; the loop goes on with the next one.
            tally_.dropped();
            continue;
        }
        in_flight_[mid] = m.event ? std::string() : m.topic;
        if (!m.event)
            busy_.insert(m.topic);
    }
}

// Retained, so that a server that looks later sees that nothing polls the
// meters any more. An "online" still waiting is replaced: it was never true
// at the end.
void MqttPublisher::close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    (void)outbox_.put_state(topics_.status(), "offline", true);
    for (Meter& meter : meters_)
        if (meter.availability != 0) {
            // Kept as well as sent, so that a connect after this announces "offline" too. A meter
            // not known yet (-1) is also set to 0.
            meter.availability = 0;
            (void)outbox_.put_state(topics_.availability(meter.slave), availability_word(0));
        }
    flush();
}

bool MqttPublisher::drain(std::chrono::milliseconds grace, const std::function<bool()>& give_up)
{
    std::unique_lock<std::mutex> lock(mutex_);
    flush();
    // The wait releases the mutex, so acknowledged() can run meanwhile. give_up() is called with
    // the mutex held and must not call into this object.
    const bool done = changed_.wait_for(lock, grace, [&] { return (outbox_.empty() && in_flight_.empty()) || give_up(); });
    // What the broker did not acknowledge is lost with the connection.
    tally_.dropped(static_cast<long long>(outbox_.size() + in_flight_.size()));
    // Stops flush() for good, so that nothing counted as dropped is sent later.
    drained_ = true;
    // `done` is also true when give_up() ended the wait. With 3 waiting and 2 in flight then, 5
    // count as dropped and the result is false.
    return done && outbox_.empty() && in_flight_.empty();
}

void MqttPublisher::wake()
{
    // The lock keeps the notification from falling between drain()'s look at give_up() and its
    // going to sleep, where it would be lost.
    std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
}

} // namespace meterhost
