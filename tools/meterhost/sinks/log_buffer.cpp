/*
 * Passes characters to an inner stream buffer, or gathers them under a mutex until hand_on()
 * writes them in one piece. Each path reports success to the stream, and a failed write leaves its
 * mark only in first_error_.
 */
#include "tools/meterhost/sinks/log_buffer.h"

#include <cerrno>

namespace meterhost {

LogBuffer::int_type LogBuffer::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    if (held_) {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting_ += traits_type::to_char_type(c);
    } else if (traits_type::eq_int_type(inner_->sputc(traits_type::to_char_type(c)), traits_type::eof())) {
        lost();
    }
    return c;
}

std::streamsize LogBuffer::xsputn(const char* text, std::streamsize n)
{
    if (held_) {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting_.append(text, static_cast<std::size_t>(n));
    } else if (inner_->sputn(text, n) != n) {
        lost();
    }
    return n;
}

// The device's flush after a line: held lines wait for hand_on().
int LogBuffer::sync()
{
    if (!held_ && inner_->pubsync() != 0)
        lost();
    return 0;
}

void LogBuffer::hand_on()
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::streamsize n = static_cast<std::streamsize>(waiting_.size());
    if (n > 0 && inner_->sputn(waiting_.data(), n) != n)
        lost();
    // Cleared after a failed write too, so the next call does not send old lines again.
    waiting_.clear();
    if (inner_->pubsync() != 0)
        lost();
}

void LogBuffer::lost()
{
    int none = 0;
    // The exchange succeeds only while the value is still 0, which keeps the first error; EIO
    // covers an errno of 0, which would read as no failure.
    first_error_.compare_exchange_strong(none, errno != 0 ? errno : EIO);
}

} // namespace meterhost
