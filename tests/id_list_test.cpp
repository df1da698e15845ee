// The lists the tools' options take: slave ids and ranges, speeds and
// parities, each once, and nothing that only looks like a list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/common/host_port.h"
#include "tools/common/id_list.h"

namespace {

// Each list is parsed with the limits 1 and 247, both of them valid ids: 0 and 248 lie just
// outside.
TEST(IdListTest, IdsAndRanges)
{
    struct Case {
        const char* name;
        const char* text;
        bool ok;
        // Left empty for the lists that are refused, where it is not compared.
        std::vector<int> ids;
    };
    // The row "the whole bus" is picked out by its name in the loop, and only its count of ids is
    // checked. Under another name it would be compared with its empty ids and fail.
    const Case cases[] = {
        {"one id", "7", true, {7}},
        {"ids in the order given", "3,1,2", true, {3, 1, 2}},
        {"a range", "1-4", true, {1, 2, 3, 4}},
        {"a range of one", "5-5", true, {5}},
        {"ranges and ids", "1-3,9,20-21", true, {1, 2, 3, 9, 20, 21}},
        {"the whole bus", "1-247", true, {}},
        {"an id twice", "2,2", false, {}},
        {"an id in a range and alone", "1-3,2", false, {}},
        {"overlapping ranges", "1-3,3-5", false, {}},
        {"a range backwards", "4-2", false, {}},
        {"below the first id", "0", false, {}},
        {"past the last id", "248", false, {}},
        {"a range past the last id", "240-248", false, {}},
        {"an empty item", "1,,2", false, {}},
        {"a trailing comma", "1,", false, {}},
        {"nothing", "", false, {}},
        {"a range without its end", "3-", false, {}},
        {"a negative id", "-3", false, {}},
        {"spaces", "1, 2", false, {}},
        {"not a number", "x", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No row expects 99, so it shows both faults: a good list must replace it, not add to it,
        // and a bad one must leave it alone.
        std::vector<int> ids{99};
        EXPECT_EQ(tools::parse_id_list(c.text, 1, 247, ids), c.ok);
        if (!c.ok)
            EXPECT_EQ(ids, std::vector<int>{99}) << "a bad list leaves the ids as they were";
        else if (std::string(c.name) == "the whole bus")
            EXPECT_EQ(ids.size(), 247u);
        else
            EXPECT_EQ(ids, c.ids);
    }
}

TEST(IdListTest, SpeedsAndParities)
{
    std::vector<int> speeds;
    EXPECT_TRUE(tools::parse_number_list("2400,4800,9600", 50, 4000000, speeds));
    EXPECT_EQ(speeds, (std::vector<int>{2400, 4800, 9600}));
    // In order: a repeat, a speed under the lower limit of 50, a trailing comma, nothing at all,
    // and a range, which parse_id_list takes but parse_number_list does not.
    for (const char* bad : {"2400,2400", "10", "2400,", "", "2400-4800"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(tools::parse_number_list(bad, 50, 4000000, speeds));
    }
    std::vector<char> parities;
    EXPECT_TRUE(tools::parse_parity_list("E,N,O", parities));
    EXPECT_EQ(parities, (std::vector<char>{'E', 'N', 'O'}));
    // A parity in either case, as the person typed it.
    EXPECT_TRUE(tools::parse_parity_list("n,e,O", parities));
    // The letters come back in upper case, and the three from the call before are replaced, not
    // added to.
    EXPECT_EQ(parities, (std::vector<char>{'N', 'E', 'O'}));
    // "n,N" counts as a repeat because case makes no difference; "NE" and "ne" lack the comma
    // between the letters.
    for (const char* bad : {"N,N", "n,N", "X", "x", "N,", "NE", "ne", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(tools::parse_parity_list(bad, parities));
    }
}

} // namespace

namespace {

// The network addresses of --tcp and --mqtt: a host with or without its
// port, IPv6 in brackets (or bare, without a port).
TEST(HostPortTest, HostsWithAndWithoutTheirPort)
{
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        // Empty where the text gives no port; the default is the caller's to fill in.
        const char* port;
        const char* shown; // as messages show it, with port 502 where none was given
    };
    // A bare "::1" is all host despite its colons. Ports 0 and 65536 are just outside the range 1
    // to 65535.
    const Case cases[] = {
        {"meter.lan", true, "meter.lan", "", "meter.lan:502"},
        {"192.168.1.50:1502", true, "192.168.1.50", "1502", "192.168.1.50:1502"},
        {"[::1]:502", true, "::1", "502", "[::1]:502"},
        {"[fe80::1]", true, "fe80::1", "", "[fe80::1]:502"},
        {"::1", true, "::1", "", "[::1]:502"},
        {"host:0", false, "", "", ""},
        {"host:65536", false, "", "", ""},
        {"host:", false, "", "", ""},
        {":502", false, "", "", ""},
        {"", false, "", "", ""},
        {"[::1", false, "", "", ""},
        {"[::1]502", false, "", "", ""},
        {"[]:502", false, "", "", ""},
        {"host:5x", false, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string host = "before";
        std::string port = "before";
        // Stops the whole test at the first row that differs, since the checks below choose what
        // to compare by c.ok.
        ASSERT_EQ(tools::split_host_port(c.text, host, port), c.ok);
        if (!c.ok) {
            EXPECT_EQ(host, "before") << "a bad address leaves host and port as they were";
            continue;
        }
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
        // The host is held without brackets, so host_port_text has to put them back for IPv6:
        // "::1" and "502" give "[::1]:502", where the last colon can only be the port's.
        EXPECT_EQ(tools::host_port_text(host, port.empty() ? "502" : port), c.shown);
    }
}

} // namespace
