#pragma once

#include "standin/recorder.h"
#include "sim/register_bank.h"

namespace sim {

// Answers the device's outstanding read requests from `bank`, one reply per
// request, until the device asks for nothing more or `max_replies` replies
// have gone out. Returns the number of replies delivered.
int answer_reads(SPModbus& device, standin::Recorder& host, const RegisterBank& bank, int max_replies = 16);

} // namespace sim
