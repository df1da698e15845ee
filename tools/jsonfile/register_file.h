#pragma once

#include <string>

#include "sim/register_bank.h"

namespace jsonfile {

// A registers file: one JSON object from decimal register address (a string,
// 0 to 65535, without leading zeros, each address once) to a 16-bit value (0
// to 65535), e.g. {"141": 1, "142": 5}.
// Registers it does not list read 0. Fails with jsonfile::FileError naming the
// file, the line and column and what is wrong there.
sim::RegisterBank load_register_file(const std::string& path);

} // namespace jsonfile
