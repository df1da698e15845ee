// How configuration values are read as text and as numbers.
#include <climits>

#include <gtest/gtest.h>

#include "device/config_text.h"

namespace {

// Each row calls saturating_atoi on its own, so the rows can stand in any order. The clamp goes by
// the number and not by the count of digits: the row with the long run of zeros has more digits
// than an int can hold and still reads as 12, while 2147483648 is one too many and stays at
// INT_MAX.
TEST(ConfigText, NumbersReadLikeAtoiButSaturate)
{
    const struct {
        const char* name;
        const char* text;
        int value;
    } cases[] = {
        {"plain digits", "3", 3},
        {"leading white space and plus, trailing letters", "  \t\n+42x", 42},
        {"negative", "-7", -7},
        {"empty text", "", 0},
        {"no digits", "abc", 0},
        {"space after the sign", "- 3", 0},
        {"decimals cut off", "3.9", 3},
        {"largest int", "2147483647", INT_MAX},
        {"one past the largest saturates", "2147483648", INT_MAX},
        {"smallest int", "-2147483648", INT_MIN},
        {"one below the smallest saturates", "-2147483649", INT_MIN},
        {"leading zeros beyond int's digits", "000000000000000000012", 12},
        {"far past 64 bits saturates", "99999999999999999999999", INT_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(config_text::saturating_atoi(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(ConfigText, TextFormOfValues)
{
    // The word set here is a marker: null, an array and an object have no text form, and a refusal
    // must leave the caller's string as it was.
    std::string text = "kept";
    EXPECT_FALSE(config_text::text_form(Json::Value(), text));
    EXPECT_FALSE(config_text::text_form(Json::Value(Json::arrayValue), text));
    EXPECT_FALSE(config_text::text_form(Json::Value(Json::objectValue), text));
    EXPECT_EQ(text, "kept");
    ASSERT_TRUE(config_text::text_form(Json::Value(1001), text));
    EXPECT_EQ(text, "1001");
    ASSERT_TRUE(config_text::text_form(Json::Value("7a"), text));
    EXPECT_EQ(text, "7a");
}

TEST(ConfigText, GivenMemberNeverInserts)
{
    // The non-const operator[] of Json::Value adds a null member for a key it does not find. A
    // lookup built on it would make this object grow, which the size of 2 at the end rules out.
    Json::Value object(Json::objectValue);
    object["null"] = Json::Value();
    object["one"] = 1;
    EXPECT_EQ(config_text::given_member(object, "missing"), nullptr);
    // A member that is there but null counts as not given, the same as a missing one.
    EXPECT_EQ(config_text::given_member(object, "null"), nullptr);
    ASSERT_NE(config_text::given_member(object, "one"), nullptr);
    // A value that is no object has no members, so the lookup answers nullptr.
    EXPECT_EQ(config_text::given_member(Json::Value(5), "one"), nullptr);
    EXPECT_EQ(object.size(), 2u);
}

} // namespace
