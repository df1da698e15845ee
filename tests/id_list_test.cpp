// The lists the tools' options take: slave ids and ranges, speeds and
// parities, each once, and nothing that only looks like a list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/common/id_list.h"

namespace {

TEST(IdListTest, IdsAndRanges)
{
    struct Case {
        const char* name;
        const char* text;
        bool ok;
        std::vector<int> ids;
    };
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
    for (const char* bad : {"2400,2400", "10", "2400,", "", "2400-4800"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(tools::parse_number_list(bad, 50, 4000000, speeds));
    }
    std::vector<char> parities;
    EXPECT_TRUE(tools::parse_parity_list("E,N,O", parities));
    EXPECT_EQ(parities, (std::vector<char>{'E', 'N', 'O'}));
    for (const char* bad : {"N,N", "X", "n", "N,", "NE", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(tools::parse_parity_list(bad, parities));
    }
}

} // namespace
