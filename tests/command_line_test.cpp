// The tools' command lines and options files against a small table of
// options: what each word gives, and the one line a mistake gets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/common/command_line.h"
#include "tools/common/usage_text.h"

namespace {

using tools::Argument;

// Runs words, options-file text and the usage printer against one small option table and compares
// what they give. The command line and the file text both turn into lists of given options, or
// stop with one error. Two such lists are then merged, with the command line winning wherever both
// fill the same slot. The ids start at 1 and show up as plain numbers in the expected strings, so
// reordering them changes the expectations.
enum { o_rounds = 1, o_trace, o_topic, o_tcp, o_rtu, o_registers, o_help };

// The row with id 0 and no name is a heading for the usage text, not an option. The order of the
// rows is the order of the usage text, and a line feed in the help starts a second help line
// there.
const tools::OptionRow kRows[] = {
    {0, nullptr, 0, Argument::none, "", "Polling:"},
    {o_rounds, "rounds", 0, Argument::required, "N", "rounds to poll"},
    {o_trace, "trace", 0, Argument::none, "", "every frame"},
    {o_topic, "topic", 0, Argument::optional, "PREFIX", "a prefix\nof topics"},
    {o_tcp, "tcp", 0, Argument::required, "HOST", "a gateway"},
    {o_rtu, "rtu", 0, Argument::required, "DEVICE", "a serial line"},
    {o_registers, "registers", 0, Argument::required, "FILE", "registers, given again per round"},
    {o_help, "help", 'h', Argument::none, "", "this text"},
};
// Built from kRows, so it has to stay below it: objects in one file are set up from top to bottom.
const tools::OptionTable kTable(kRows);

// "id=value" for each option read, or "error: ..." for the first mistake.
std::vector<std::string> read(std::vector<std::string> words)
{
    // Stands in for the program's name, and goes in before pointers into the strings are taken,
    // because inserting can move them.
    words.insert(words.begin(), "tool");
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(&w[0]);
    std::vector<tools::GivenOption> given;
    std::string error;
    // A mistake gives the error alone; options read before it are not reported.
    if (!tools::read_command_line(static_cast<int>(words.size()), argv.data(), kTable, given, error))
        return {"error: " + error};
    std::vector<std::string> out;
    // has_value tells an empty value from none at all: "--rounds=" gives "1=", while "--trace"
    // gives "2".
    for (const tools::GivenOption& g : given)
        out.push_back(std::to_string(g.id()) + (g.has_value ? "=" + g.value : ""));
    return out;
}

TEST(CommandLine, EachWordAsTheTableSays)
{
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::vector<std::string> read;
    };
    // A leading dash alone does not decide: -1 is taken as the value of --rounds, but --trace is
    // not. --topic takes a value only after =, so the word following it is read as an option of
    // its own. Errors about unknown options stop at the name, so a value such as "secret" is not
    // repeated in them.
    const Case cases[] = {
        {"a value as the next word", {"--rounds", "3"}, {"1=3"}},
        {"a value after =", {"--rounds=3"}, {"1=3"}},
        {"an empty value after =", {"--rounds="}, {"1="}},
        {"a negative number is a value", {"--rounds", "-1"}, {"1=-1"}},
        {"an optional value only after =", {"--topic", "--topic=a/b"}, {"3", "3=a/b"}},
        {"a short option", {"-h", "--trace"}, {"7", "2"}},
        {"a value that is missing", {"--rounds"}, {"error: --rounds needs a value"}},
        {"an option where the value belongs", {"--rounds", "--trace"}, {"error: --rounds needs a value"}},
        {"a value to an option without one", {"--trace=yes"}, {"error: --trace takes no value"}},
        {"an unknown option, its value unsaid", {"--pass=secret"}, {"error: unknown option: --pass"}},
        {"no abbreviations", {"--round", "3"}, {"error: unknown option: --round"}},
        {"short options stand alone", {"-hx"}, {"error: unknown option: -hx"}},
        {"an unknown short option", {"-x=secret"}, {"error: unknown option: -x"}},
        {"a word that is no option", {"extra"}, {"error: unexpected argument \"extra\""}},
        {"a word after --", {"--", "extra"}, {"error: unexpected argument \"extra\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.words), c.read);
    }
}

TEST(OptionsFile, LinesAsOnTheCommandLineWithTheirPlace)
{
    // The comment and the empty line give no option but count as lines, so --rounds stands at
    // site.conf:3 and --trace at site.conf:6. Spaces around a line and the carriage return are
    // dropped. A value runs to the end of its line, so spaces inside it stay without quotes.
    const std::string text = "# a comment\n"
                             "\n"
                             "  --rounds 2  \n"
                             "--topic=site/a b\n"
                             "--registers  /tmp/a file.json\r\n"
                             "--trace\n";
    std::vector<tools::GivenOption> given;
    std::string error;
    ASSERT_TRUE(tools::read_options_text("site.conf", text, kTable, given, error)) << error;
    ASSERT_EQ(given.size(), 4u);
    EXPECT_EQ(given[0].value, "2");
    EXPECT_EQ(given[0].where, "site.conf:3");
    EXPECT_EQ(given[1].value, "site/a b");
    EXPECT_EQ(given[2].value, "/tmp/a file.json");
    EXPECT_FALSE(given[3].has_value);
    EXPECT_EQ(given[3].located("it"), "site.conf:6: it");

    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {"--rounds\n", "site.conf:1: --rounds needs a value"},
        {"\n--trace on\n", "site.conf:2: --trace takes no value"},
        {"--bogus=secret\n", "site.conf:1: unknown option: --bogus"},
        {"rounds 2\n", "site.conf:1: not an option: a line holds --NAME or --NAME VALUE"},
        {"-h\n", "site.conf:1: not an option: a line holds --NAME or --NAME VALUE"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.text);
        std::vector<tools::GivenOption> none;
        EXPECT_FALSE(tools::read_options_text("site.conf", b.text, kTable, none, error));
        EXPECT_EQ(error, b.error);
    }
}

// Puts --rtu and --tcp in one slot, since both name the line to the meter: giving one on the
// command line drops the other from the file. Other options are slots of their own.
int line_slot(int id) { return id == o_rtu ? o_tcp : id; }

TEST(OptionsFile, TheCommandLineComesAfterAndWinsForItsSlots)
{
    std::vector<tools::GivenOption> file;
    std::string error;
    ASSERT_TRUE(tools::read_options_text("f", "--registers a\n--registers b\n--tcp gw\n--rounds 5\n--trace\n", kTable,
                                         file, error));
    std::vector<tools::GivenOption> command;
    ASSERT_TRUE(tools::read_options_text("", "--registers c\n--rtu /dev/ttyUSB0\n--rounds 1\n", kTable, command, error));
    std::vector<std::string> all;
    for (const tools::GivenOption& g : tools::command_line_wins(file, command, line_slot))
        all.push_back(std::string(g.row->name) + " " + g.value);
    // Only trace is left from the file, since the command gives nothing for its slot. Both
    // registers make way for the single c, tcp for rtu, and rounds 5 for 1. What is left of the
    // file comes first, then the command's options in their order.
    EXPECT_EQ(all, (std::vector<std::string>{"trace ", "registers c", "rtu /dev/ttyUSB0", "rounds 1"}));
}

TEST(UsageText, HeadingsOptionsAndTheirHelpAtOneColumn)
{
    // Help starts at column 25, second lines included: "  --rounds N" is 12 characters, so 13
    // spaces follow. An optional value is shown as [=PREFIX] because it has to be joined to the
    // name, a required one after a space.
    EXPECT_EQ(tools::option_usage(kTable), "Polling:\n"
                                           "  --rounds N             rounds to poll\n"
                                           "  --trace                every frame\n"
                                           "  --topic[=PREFIX]       a prefix\n"
                                           "                         of topics\n"
                                           "  --tcp HOST             a gateway\n"
                                           "  --rtu DEVICE           a serial line\n"
                                           "  --registers FILE       registers, given again per round\n"
                                           "  -h, --help             this text\n");
}

} // namespace
