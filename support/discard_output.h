#pragma once

#include <streambuf>

namespace support {

// A stream buffer that swallows what is written to it, for the devices' log
// lines where they would drown a program's output. It keeps no state, so
// several threads may write through it at once.
class DiscardBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

} // namespace support
