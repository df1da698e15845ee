#pragma once

#include <cstddef>
#include <string>

namespace meterhost {

// Overwrites a secret's bytes from `keep` on and cuts them off, so that they
// are not left in memory that is released; with `keep` 0 the whole text,
// its buffer given back.
void wipe_secret(std::string& secret, std::size_t keep = 0);

} // namespace meterhost
