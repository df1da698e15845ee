/*
 * Runs the meter's poll as a chain driven by replies: RefreshStatus asks for the first register
 * block, and process_payload stores each reply and asks for the next block until the last one ends
 * the round. request_state tells which request a reply belongs to, so it is set before the request
 * goes out. A write command overwrites it, which ends the round under way.
 */
#include "meter/mirnakpx48.h"

#include <stdexcept>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "device/le_bytes.h"
#include "meter/json_text.h"
#include "meter/register_map.h"

namespace {
// A reading older than this many whole seconds is stale.
constexpr long long kStaleAfterSeconds = 60;
} // namespace

// store_block reads block.count words of reply_regs unchecked, so the bound is proved here at
// compile time.
static_assert([] {
    for (const mirnak::RegisterBlock& b : mirnak::kRegisterBlocks)
        if (b.count > SPModbus::kReplyWords)
            return false;
    return true;
}(), "every block fits one reply");

// snapshot is inherited, so it is already built when its text is made.
MirnakPX48::MirnakPX48() : snapshot_text(json_text::compact(snapshot))
{
    device_type = "mirnakpx48";
    baud_rate = 9600;
    modbus_option = 1;
}

MirnakPX48::~MirnakPX48() = default;

double MirnakPX48::Get_Value(unsigned, const std::string&) const
{
    bool ready = false;
    boost::posix_time::ptime round_time;
    completed_round_state(ready, round_time);
    if (!ready)
        throw std::out_of_range("数据未就绪");
    const long long age = (boost::posix_time::second_clock::local_time() - round_time).total_seconds();
    // An age of 60 passes this check and 61 does not; either way the call ends in a throw.
    if (age > kStaleAfterSeconds)
        throw std::out_of_range("数据已超时");
    throw std::out_of_range("不支持变量");
}

int MirnakPX48::InitSetting(const Json::Value& config)
{
    record.device_id = data_id;
    return Device::InitSetting(config);
}

int MirnakPX48::RefreshStatus()
{
    SMDSPDevice::RefreshStatus();
    request_state = mirnak::kFirstPollState;
    modbus_read_registers(mirnak::kRegisterBlocks[0].first, mirnak::kRegisterBlocks[0].count);
    return 1;
}

int MirnakPX48::process_payload(tab_type, unsigned)
{
    const int state = request_state;
    if (state >= mirnak::kFirstPollState && state <= mirnak::kLastPollState)
        return store_block(static_cast<std::size_t>(state - mirnak::kFirstPollState));
    if (state == 206 || state == 210) {
        confirm_write();
        return 0;
    }
    return 1;
}

int MirnakPX48::store_block(std::size_t index)
{
    // The block's fixed size is copied whatever the reply's count: the record
    // layout never moves.
    const mirnak::RegisterBlock& block = mirnak::kRegisterBlocks[index];
    unsigned char* at = record_bytes() + block.offset;
    for (unsigned k = 0; k < block.count; ++k)
        le::store16(at + 2 * k, reply_regs[k]);
    if (index + 1 == mirnak::kBlockCount) {
        RoundDone();
        return 0;
    }
    // After block 0 the state is kFirstPollState + 1, from which process_payload works out index 1
    // for the next reply.
    request_state = mirnak::kFirstPollState + static_cast<int>(index) + 1;
    const mirnak::RegisterBlock& next = mirnak::kRegisterBlocks[index + 1];
    modbus_read_registers(next.first, next.count);
    return 1;
}

void MirnakPX48::RunCheckThreshold()
{
    // The meter contributes no threshold rules of its own, in any mode.
}
