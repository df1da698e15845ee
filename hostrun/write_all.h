#pragma once

#include <cstddef>

namespace hostrun {

// Writes all `length` bytes to a blocking descriptor (a file, standard
// output; a line's write under a deadline is line_io's), going on after a
// signal (EINTR) and after a partial write. False when a write failed or
// took nothing; errno then says why (0: a write took nothing).
bool write_all_blocking(int fd, const void* data, std::size_t length);

} // namespace hostrun
