#pragma once

#include <atomic>
#include <mutex>
#include <streambuf>
#include <string>

namespace meterhost {

// The plug-in's log lines on their way through std::cout: handed on to the
// stream buffer that std::cout had, with a write that fails remembered
// (its errno) instead of leaving std::cout failed. A log that cannot take a
// line thus loses that line only; the next lines get their own try, and the
// device never sees its stream go bad. Several threads may write through it.
//
// Held, the lines wait here (the device's flush after each line included)
// until hand_on() passes them on in one piece: a log file or a pipe then gets
// a round's lines in one write, in their order. Not held, every line goes
// straight on, as a person at a terminal wants to see it.
class LogBuffer : public std::streambuf {
public:
    LogBuffer(std::streambuf* inner, bool held) : inner_(inner), held_(held) {}
    std::streambuf* inner() const { return inner_; }
    // The errno of the first write that failed, 0 while none has.
    int first_error() const { return first_error_.load(); }
    // Passes on the lines held so far, and flushes the buffer they go to.
    void hand_on();

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize n) override;
    int sync() override;

private:
    void lost();

    std::streambuf* inner_;
    const bool held_;
    std::mutex mutex_;
    std::string waiting_;
    std::atomic<int> first_error_{0};
};

} // namespace meterhost
