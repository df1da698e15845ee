#include "tools/meterhost/sinks/log_buffer.h"

#include <cerrno>

namespace meterhost {

LogBuffer::int_type LogBuffer::overflow(int_type c)
{
    if (!traits_type::eq_int_type(c, traits_type::eof()) &&
        traits_type::eq_int_type(inner_->sputc(traits_type::to_char_type(c)), traits_type::eof()))
        lost();
    return traits_type::not_eof(c);
}

std::streamsize LogBuffer::xsputn(const char* text, std::streamsize n)
{
    if (inner_->sputn(text, n) != n)
        lost();
    return n;
}

int LogBuffer::sync()
{
    if (inner_->pubsync() != 0)
        lost();
    return 0;
}

void LogBuffer::lost()
{
    int none = 0;
    first_error_.compare_exchange_strong(none, errno != 0 ? errno : EIO);
}

} // namespace meterhost
