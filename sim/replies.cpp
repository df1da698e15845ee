/*
 * Feeds a device the replies to its pending reads, one at a time, so that a read it requests while
 * handling a reply can be answered too.
 */
#include "sim/replies.h"

namespace sim {

int answer_reads(SPModbus& device, standin::Recorder& host, const RegisterBank& bank, int max_replies)
{
    int delivered = 0;
    int start = 0;
    int count = 0;
    // The limit is tested first, so a request beyond it is not taken and stays with the host.
    while (delivered < max_replies && host.take_pending_read(start, count)) {
        std::uint16_t words[SPModbus::kReplyWords] = {};
        // A count outside 1 to kReplyWords becomes 0, and the device gets an empty reply.
        const unsigned n = count > 0 && static_cast<unsigned>(count) <= SPModbus::kReplyWords
                               ? static_cast<unsigned>(count)
                               : 0;
        bank.read(static_cast<unsigned>(start), n, words);
        standin::deliver_reply(device, words, n);
        ++delivered;
    }
    return delivered;
}

} // namespace sim
