#pragma once

#include <atomic>
#include <streambuf>

namespace meterhost {

// The plug-in's log lines on their way through std::cout: handed on to the
// stream buffer that std::cout had, with a write that fails remembered
// (its errno) instead of leaving std::cout failed. A log that cannot take a
// line thus loses that line only; the next lines get their own try, and the
// device never sees its stream go bad. It buffers nothing of its own, so
// several threads may write through it as through the buffer it wraps.
class LogBuffer : public std::streambuf {
public:
    explicit LogBuffer(std::streambuf* inner) : inner_(inner) {}
    std::streambuf* inner() const { return inner_; }
    // The errno of the first write that failed, 0 while none has.
    int first_error() const { return first_error_.load(); }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize n) override;
    int sync() override;

private:
    void lost();

    std::streambuf* inner_;
    std::atomic<int> first_error_{0};
};

} // namespace meterhost
