#pragma once

#include <cstdint>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "host/host_api.h"

// The host's 7-byte local date-time: u16 year (the controller's little-endian
// order), then month, day, hour, minute and second, one byte each.
struct __attribute__((packed)) ttime {
    std::uint16_t year;
    std::uint8_t month;
    std::uint8_t day;
    std::uint8_t hour;
    std::uint8_t minute;
    std::uint8_t second;
};
static_assert(sizeof(ttime) == 7, "ttime is a 7-byte wire format");

// Splits a local time into the host's date-time; a time that is not a date
// gives all zero bytes.
HOST_API ttime get_ttime(const boost::posix_time::ptime& t);
