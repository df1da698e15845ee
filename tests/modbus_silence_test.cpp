// The silence the master keeps on a serial line between a reply and its
// next request.
#include <gtest/gtest.h>

#include "modbus/rtu_silence.h"

namespace {

// 3.5 characters of 10 bits at 9600 baud take 35 / 9600 s = 3645.8 microseconds, and with 11 bits
// 4010.4; the expected 3646 and 4011 show that the result is rounded up, not to the nearest. 19200
// baud still counts by characters, 19201 is fixed at 1750.
TEST(RtuSilence, ThreeAndAHalfCharactersUpTo19200BaudFixedAbove)
{
    struct Row {
        const char* what;
        int baud;
        char parity;
        long long microseconds;
    } rows[] = {
        {"9600 8N1: 10 bits a character", 9600, 'N', 3646},
        {"9600 8E1: the parity bit makes 11", 9600, 'E', 4011},
        {"9600 8O1 as 8E1", 9600, 'O', 4011},
        {"19200 8N1", 19200, 'N', 1823},
        {"19200 8E1, the fastest line still timed by characters", 19200, 'E', 2006},
        {"1200 8N1", 1200, 'N', 29167},
        {"19201 baud: fixed", 19201, 'N', 1750},
        {"38400 8N1: fixed", 38400, 'N', 1750},
        {"115200 8E1: fixed, parity or not", 115200, 'E', 1750},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(modbus::rtu_silence(row.baud, row.parity).count(), row.microseconds);
    }
}

TEST(RtuSilence, BitsPerCharacter)
{
    // Start bit, 8 data bits and stop bit; either parity adds one.
    EXPECT_EQ(modbus::rtu_bits_per_character('N'), 10);
    EXPECT_EQ(modbus::rtu_bits_per_character('E'), 11);
    EXPECT_EQ(modbus::rtu_bits_per_character('O'), 11);
}

} // namespace
