#pragma once

#include <cstdlib>
#include <ctime>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "standin/clock.h"

// Fixes the process's wall clock (and its time zone, so local time is
// predictable) for the duration of a test.
class TestClock {
public:
    TestClock()
    {
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    ~TestClock() { standin::use_real_clock(); }

    // Sets local time to the given moment.
    void set(const boost::posix_time::ptime& local)
    {
        const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
        standin::set_clock(static_cast<std::time_t>((local - epoch).total_seconds()));
    }
    void advance(long seconds) { standin::advance_clock(seconds); }
};

inline boost::posix_time::ptime at(int year, int month, int day, int hour, int minute, int second)
{
    return boost::posix_time::ptime(boost::gregorian::date(year, month, day),
                                    boost::posix_time::time_duration(hour, minute, second));
}
