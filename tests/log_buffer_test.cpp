// The plug-in's log lines through meterhost's buffer: held, a round's lines
// (each flushed by the device) reach the log in one write, in their order;
// not held, each goes on at once; a log that fails keeps the first error.
#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/meterhost/sinks/log_buffer.h"

namespace {

// Where the lines go: every write it gets, as it got it.
class WritesSeen : public std::streambuf {
public:
    std::vector<std::string> writes;
    int syncs = 0;
    bool refuse = false;

protected:
    std::streamsize xsputn(const char* text, std::streamsize n) override
    {
        if (refuse) {
            errno = ENOSPC;
            return 0;
        }
        writes.emplace_back(text, static_cast<std::size_t>(n));
        return n;
    }
    int_type overflow(int_type c) override
    {
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
    int sync() override
    {
        ++syncs;
        return 0;
    }
};

// A round's lines as the device writes them: a flush after each.
void write_round(std::ostream& out)
{
    out << "rvSize is 0" << std::endl;
    out << "MirnakPX48::DeviceIoControl " << 801 << std::endl;
}

TEST(LogBuffer, HeldLinesGoOutInOneWriteInTheirOrder)
{
    WritesSeen seen;
    meterhost::LogBuffer buffer(&seen, true);
    std::ostream out(&buffer);
    write_round(out);
    EXPECT_TRUE(seen.writes.empty()) << "a held line went out before hand_on()";
    buffer.hand_on();
    EXPECT_EQ(seen.writes, std::vector<std::string>{"rvSize is 0\nMirnakPX48::DeviceIoControl 801\n"});
    EXPECT_EQ(seen.syncs, 1);
    buffer.hand_on();
    EXPECT_EQ(seen.writes.size(), 1u) << "nothing held, nothing written";
    EXPECT_TRUE(out.good());
}

TEST(LogBuffer, LinesNotHeldGoOnAsTheyCome)
{
    WritesSeen seen;
    meterhost::LogBuffer buffer(&seen, false);
    std::ostream out(&buffer);
    write_round(out);
    std::string all;
    for (const std::string& w : seen.writes)
        all += w;
    EXPECT_EQ(all, "rvSize is 0\nMirnakPX48::DeviceIoControl 801\n");
    EXPECT_EQ(seen.syncs, 2) << "each line's flush reaches the log";
}

TEST(LogBuffer, ALogThatFailsKeepsItsFirstErrorAndTheStreamStaysGood)
{
    for (bool held : {true, false}) {
        SCOPED_TRACE(held ? "held" : "not held");
        WritesSeen seen;
        seen.refuse = true;
        meterhost::LogBuffer buffer(&seen, held);
        std::ostream out(&buffer);
        write_round(out);
        buffer.hand_on();
        EXPECT_EQ(buffer.first_error(), ENOSPC);
        EXPECT_TRUE(out.good());
        seen.refuse = false;
        write_round(out);
        buffer.hand_on();
        EXPECT_FALSE(seen.writes.empty()) << "the next lines get their own try";
    }
}

} // namespace
