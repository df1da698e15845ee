#pragma once

#include "host/sp_modbus.h"
#include "sim/register_bank.h"
#include "standin/host.h"

namespace support {

// The longest chain a round may take before a replier stops answering: the
// meter asks for seven blocks.
constexpr int kMaxRepliesPerRound = 16;

// Answers one read of `count` registers from `start` with the bank's words,
// as the master would; a count the reply cannot hold gets an empty reply.
// Allocates nothing.
void reply_from_bank(SPModbus& device, const sim::RegisterBank& bank, int start, int count);

// Answers the device's outstanding read requests from `bank`, one reply per
// request, until the device asks for nothing more or `max_replies` replies
// have gone out. `reads` is what remembers the request: a BankReplier, or the
// tests' recording host. Returns the number of replies delivered.
template <class PendingReads>
int answer_reads(SPModbus& device, PendingReads& reads, const sim::RegisterBank& bank,
                 int max_replies = kMaxRepliesPerRound)
{
    int delivered = 0;
    int start = 0;
    int count = 0;
    while (delivered < max_replies && reads.take_pending_read(start, count)) {
        reply_from_bank(device, bank, start, count);
        ++delivered;
    }
    return delivered;
}

// The host side of a device driven without a line: it remembers the one read
// the device asked for and does nothing else, so the host's share of a round
// allocates nothing and costs next to nothing. Used from one thread.
class BankReplier : public standin::Host {
public:
    void read_registers(SPModbus& device, int start, int count) override;
    // The read asked for since the last call, if any.
    bool take_pending_read(int& start, int& count);

private:
    int start_ = 0;
    int count_ = 0;
    bool pending_ = false;
};

} // namespace support
