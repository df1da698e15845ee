// What the commissioning check shows and keeps: the terminal table, the
// verdict, the record object, the sealed record text and its file.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "tests/support/plugin_rounds.h"
#include "tests/support/text_lines.h"
#include "tools/meterhost/check/check_record.h"
#include "tools/meterhost/check/check_table.h"
#include "tools/meterhost/check/installation_check.h"
#include "tools/meterhost/check/record_file.h"
#include "tools/meterhost/check/sha256.h"

namespace {

using namespace meterhost::check;

// Runs commissioning checks on fixture register maps and compares the outcome at successive
// stages: table text, verdict line, JSON record, sealed text and file on disk. A fixture's banks
// become two rounds of values, run_checks turns those into results, and the table and the record
// are both built from these results. Sealing takes a finished record and the file writer takes
// finished text, so the later tests build on the same small record. The edit table starts from one
// well-sealed text and names the reason that a change has to produce. The file tests get a fresh
// temporary folder per test from their fixture class.
std::vector<CheckResult> checks_of_map(const std::string& map, const std::string& write_command = "meterhost")
{
    CheckInput input;
    input.rounds = values_of_rounds(load_banks(MIRNAK_CHECK_FIXTURES, {map}), 2);
    input.line.timeout_ms = 1000;
    // Has to agree with the 2 given to values_of_rounds above: the count is set by hand, not taken
    // from the rounds.
    input.line.rounds_completed = 2;
    // The write 141=100 that the missing-phase test looks for in the table gets its 100 from here.
    input.expect_pt = 100;
    // The start of the command shown for correcting the ratios: the default gives "meterhost
    // --write 141=100", and the width test passes a long one instead.
    input.write_command = write_command;
    return run_checks(input);
}

// Only the width test walks this list, so a new fixture has to be added here before its messages
// are measured.
const char* const kMaps[] = {
    "healthy.json",           "missing-phase.json",         "voltage-input-reversed.json",
    "ct-reversed-phase-b.json", "ct-on-wrong-phase.json",   "current-without-voltage.json",
    "totals-do-not-add-up.json", "wrong-pt.json",            "frequency-out-of-range.json",
    "power-factor-above-one.json", "current-without-power.json", "apparent-power-not-u-times-i.json",
    "power-factor-not-p-over-s.json",
};

TEST(CheckTable, EveryLineFitsEightyColumns)
{
    // A long way to reach the meter makes the longest message of all.
    const std::string long_command =
        "meterhost --rtu /dev/serial/by-id/usb-Example_RS485_Adapter_with_a_very_long_name_0123456789-if00-port0 "
        "--baud 9600 --slave 17";
    for (const char* map : kMaps) {
        SCOPED_TRACE(map);
        // The heading is 42 characters of text plus 60 dashes, 102 in all, so it has to be broken
        // or shortened to pass. The device path in long_command is 87 characters without a space,
        // so breaking lines at spaces alone would not be enough either.
        const std::string table = format_check_table(checks_of_map(map, long_command),
                                                     std::string("meter slave 17 on a line with a long name ") +
                                                         std::string(60, '-'));
        // size() counts bytes, which equals columns only while the text is ASCII, as it is in the
        // heading and command given here.
        for (const std::string& line : lines_of(table))
            EXPECT_LE(line.size(), kTerminalWidth) << line;
    }
}

TEST(CheckTable, OneLinePerCheckThenWhatFailedThenTheVerdict)
{
    const std::vector<CheckResult> checks = checks_of_map("missing-phase.json");
    const std::vector<std::string> lines = lines_of(format_check_table(checks, "meter slave 1 - check"));
    // Two lines stand before the checks and the failures and the verdict after them. ASSERT,
    // because the loop below indexes lines[2 + k] and would run past the end of a shorter table.
    ASSERT_GE(lines.size(), checks.size() + 4);
    EXPECT_EQ(lines[0], "meter slave 1 - check");
    EXPECT_EQ(lines[1], "check                   result deciding values");
    for (std::size_t k = 0; k < checks.size(); ++k) {
        SCOPED_TRACE(checks[k].name);
        // The columns are fixed: the name starts at 0, the result at 24 and the deciding values at
        // 31, the same offsets as the titles in lines[1]. The substr calls throw if a line ends
        // before its column.
        const std::string& line = lines[2 + k];
        EXPECT_EQ(line.substr(0, checks[k].name.size()), checks[k].name);
        EXPECT_EQ(line.substr(24, 4), checks[k].result == Result::pass   ? "pass"
                                      : checks[k].result == Result::warn ? "WARN"
                                                                         : "FAIL");
        // The summary has to fill the rest of the line exactly, so trailing spaces or a wrapped
        // summary fail here.
        EXPECT_EQ(line.substr(31), checks[k].summary);
    }
    // Two heading lines, then the third check: the order of the checks is pinned along with the
    // text.
    EXPECT_EQ(lines[2 + 2], "voltage balance         FAIL   A 230.2 B 0.0 C 231.1 V, spread 100.0%");
    // The failed checks' messages follow, the ratios' write on its own line.
    const std::string rest = format_check_table(checks, "");
    // The mean is (230.2 + 0.0 + 231.1) / 3 = 153.8 V, and phase B's 0.0 V is under a tenth of it.
    // The line break is part of the search: the first line is 79 characters long, and " the" would
    // bring it to 83, so the message goes on in the next line, indented by four spaces.
    EXPECT_NE(rest.find("\nFAIL voltage balance: phase B missing (under 10% of the mean of 153.8 V): check\n"
                        "    the supply and the voltage fuse\n"),
              std::string::npos)
        << rest;
    EXPECT_NE(rest.find("\n    meterhost --write 141=100\n"), std::string::npos) << rest;
    // Voltage balance and the ratios are the two failures among 16 checks. No check warned, and
    // then the count of warnings is left out rather than shown as 0.
    EXPECT_EQ(lines.back(), "verdict: FAIL (2 failed, 14 passed)");
}

// The heading names the line as given: a device with a line feed stays on
// the heading's line, and cannot add a verdict of its own.
TEST(CheckTable, TheHeadingStaysOneLine)
{
    const std::vector<CheckResult> checks = checks_of_map("missing-phase.json");
    const std::vector<std::string> lines =
        lines_of(format_check_table(checks, "Slave 1 at /tmp/a\nverdict: pass (16 checks passed)\n - check"));
    // The doubled backslash stands for a backslash and an n in the output, two visible characters
    // in place of the line feed. Escaped, the heading is 61 characters long, so it still fits one
    // line without wrapping.
    EXPECT_EQ(lines[0], "Slave 1 at /tmp/a\\nverdict: pass (16 checks passed)\\n - check");
    EXPECT_EQ(lines[1], "check                   result deciding values");
    std::size_t verdicts = 0;
    // rfind with position 0 matches only at the very start of a line. The "verdict: " inside the
    // heading therefore adds 0, and just the real last line adds 1.
    for (const std::string& line : lines)
        verdicts += line.rfind("verdict: ", 0) == 0;
    EXPECT_EQ(verdicts, 1u);
    EXPECT_EQ(lines.back(), "verdict: FAIL (2 failed, 14 passed)");
}

// One list of results and the exact verdict line expected for it.
struct VerdictCase {
    const char* name;
    std::vector<Result> results;
    // Ends in a line feed, because verdict_line returns a whole line.
    const char* line;
};

// The worst result picks the word: one fail gives FAIL whatever else is there, otherwise one warn
// gives WARN, otherwise pass. Passed checks are counted even when there are none ("0 passed"), and
// "1 warning" is singular.
const VerdictCase kVerdicts[] = {
    {"all passed", {Result::pass, Result::pass}, "verdict: pass (2 checks passed)\n"},
    {"a warning", {Result::pass, Result::warn, Result::pass}, "verdict: WARN (1 warning, 2 passed)\n"},
    {"warnings", {Result::warn, Result::warn}, "verdict: WARN (2 warnings, 0 passed)\n"},
    {"a failure outweighs warnings", {Result::warn, Result::fail, Result::pass, Result::warn},
     "verdict: FAIL (1 failed, 2 warnings, 1 passed)\n"},
};

TEST(CheckTable, VerdictCountsEachResult)
{
    for (const VerdictCase& c : kVerdicts) {
        SCOPED_TRACE(c.name);
        std::vector<CheckResult> checks;
        for (Result r : c.results) {
            // The checks share the name "x" and have no summary or numbers, since the line is
            // worked out from the results alone.
            checks.emplace_back("x");
            checks.back().result = r;
        }
        EXPECT_EQ(verdict_line(checks), c.line);
    }
}

RecordHeader rtu_header()
{
    RecordHeader h;
    h.slave = 3;
    // The stop bits are not given here and keep their default, which shows as the 1 in the
    // expected framing "8E1".
    h.line = LineSettings{"rtu", "/dev/ttyUSB0", 9600, 'E', 1000};
    // A fixed time, not the clock: the seal test builds the small record twice and expects both to
    // be equal.
    h.time = "2026-12-18T14:20:01+00:00";
    h.rounds = 2;
    return h;
}

TEST(CheckRecord, HoldsLineSlaveTimeChecksAndValues)
{
    // Kept in a variable of its own because it is needed twice: all rounds go to the checks, and
    // the last one goes into the record as its values.
    const std::vector<Json::Value> rounds = values_of_rounds(load_banks(MIRNAK_CHECK_FIXTURES, {"wrong-pt.json"}), 2);
    CheckInput input;
    input.rounds = rounds;
    input.expect_pt = 100;
    const std::vector<CheckResult> checks = run_checks(input);
    const Json::Value record = check_record(rtu_header(), checks, rounds.back());

    EXPECT_EQ(record["slave"], 3);
    EXPECT_EQ(record["time"], "2026-12-18T14:20:01+00:00");
    EXPECT_EQ(record["rounds"], 2);
    // The record spells results in lower case, while the table prints FAIL and WARN in capitals.
    EXPECT_EQ(record["verdict"], "fail");
    // Compared as a whole object, so a member too many in the record's line fails the test as
    // surely as a wrong or missing one.
    Json::Value line(Json::objectValue);
    line["kind"] = "rtu";
    line["device"] = "/dev/ttyUSB0";
    line["baud"] = 9600;
    line["framing"] = "8E1";
    line["timeout_ms"] = 1000;
    EXPECT_EQ(record["line"], line);
    EXPECT_EQ(record["values"], rounds.back());
    // ASSERT, so that a list of the wrong length stops the test here instead of failing again on
    // the fields of missing entries.
    ASSERT_EQ(record["checks"].size(), checks.size());
    for (Json::ArrayIndex k = 0; k < checks.size(); ++k) {
        SCOPED_TRACE(checks[k].name);
        const Json::Value& c = record["checks"][k];
        EXPECT_EQ(c["name"], checks[k].name);
        EXPECT_EQ(c["result"], result_word(checks[k].result));
        EXPECT_EQ(c["message"], checks[k].message);
        ASSERT_EQ(c["numbers"].size(), checks[k].numbers.size());
        for (Json::ArrayIndex n = 0; n < checks[k].numbers.size(); ++n) {
            EXPECT_EQ(c["numbers"][n]["name"], checks[k].numbers[n].name);
            // Compared exactly, without a tolerance: the record keeps the number as it was
            // computed, not rounded for display.
            EXPECT_EQ(c["numbers"][n]["value"].asDouble(), checks[k].numbers[n].value);
            EXPECT_EQ(c["numbers"][n]["unit"], checks[k].numbers[n].unit);
        }
    }
    // Pins the ratios as the second check, and makes sure that this fixture does put a failure
    // into the record compared above.
    EXPECT_EQ(record["checks"][1]["name"], "ratios");
    EXPECT_EQ(record["checks"][1]["result"], "fail");
}

TEST(CheckRecord, TheFramingNamesTheStopBits)
{
    RecordHeader h = rtu_header();
    h.line.parity = 'N';
    h.line.stop_bits = 2;
    // No checks and a null value are enough here, because the framing comes from the header alone:
    // 8 data bits, then the parity letter, then the stop bits.
    EXPECT_EQ(check_record(h, {}, Json::Value())["line"]["framing"], "8N2");
}

TEST(CheckRecord, OtherLinesNameTheirAddress)
{
    RecordHeader h = rtu_header();
    h.line = LineSettings{"tcp", "192.168.1.50:502", 0, 'N', 500};
    const Json::Value tcp = check_record(h, {}, Json::Value())["line"];
    // getMemberNames lists the names in sorted order, so the expected list is alphabetical. Baud
    // and framing have to be absent although the settings carry a 0 and an 'N' for them.
    EXPECT_EQ(tcp.getMemberNames(), (std::vector<std::string>{"address", "kind", "timeout_ms"}));
    EXPECT_EQ(tcp["address"], "192.168.1.50:502");
    // A simulated meter is reached through no device and no address, so neither name may appear,
    // not even with an empty value.
    h.line = LineSettings{"simulated", "", 0, 'N', 1000};
    EXPECT_EQ(check_record(h, {}, Json::Value())["line"].getMemberNames(),
              (std::vector<std::string>{"kind", "timeout_ms"}));
}

// Gives an equal record on each call, since the fixture and the header are fixed. The seal tests
// rely on that, and some edits on its exact text, such as the slave number 3.
Json::Value small_record()
{
    CheckInput input;
    input.rounds = values_of_rounds(load_banks(MIRNAK_CHECK_FIXTURES, {"healthy.json"}), 2);
    return check_record(rtu_header(), run_checks(input), input.rounds.back());
}

TEST(CheckRecord, SealedTextCarriesTheTechnicianAndItsOwnHash)
{
    const std::string text = sealed_record_text(small_record(), "A. Technician");
    Json::Value parsed;
    std::istringstream in(text);
    // Parsing comes first because it shows that the sealed text is still valid JSON, with the seal
    // as an ordinary member.
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &parsed, nullptr));
    EXPECT_EQ(parsed["by"], "A. Technician");
    // The seal is SHA-256 of the text with its own digits taken out.
    const std::string seal = parsed["sha256"].asString();
    // ASSERT, because the next lines cut exactly 64 characters out of the text at the place where
    // the seal is found.
    ASSERT_EQ(seal.size(), 64u);
    const std::size_t at = text.find(seal);
    // Only the digits go; the member's name and both its quotes stay in the hashed text as
    // "sha256" : "".
    EXPECT_EQ(sha256_hex(text.substr(0, at) + text.substr(at + 64)), seal);
    // The 12 characters before the digits, spaces around the colon included, are a fixed spelling.
    // The edits below and the sed command in the last test search for the same characters, so a
    // change in how the JSON is laid out breaks them all.
    EXPECT_EQ(text.substr(at - 12, 12), "\"sha256\" : \"");
    // Everything else is the record.
    parsed.removeMember("by");
    // With both members gone the rest must equal the unsealed record, so sealing adds these two
    // and alters nothing else.
    parsed.removeMember("sha256");
    EXPECT_EQ(parsed, small_record());
    std::string reason;
    EXPECT_TRUE(record_seal_holds(text, reason)) << reason;
}

struct EditCase {
    const char* name;
    // A plain function pointer, which works because the lambdas below capture nothing. The text
    // comes by value, so an edit changes its own copy.
    std::string (*edit)(std::string);
    // A fragment that the reason has to contain, not the whole sentence.
    const char* reason;
};

// Changes the first match only. When nothing matches, the returned text has no seal in it, so a
// case that expects "changed after it was sealed" fails instead of passing on an edit that was not
// made.
std::string replace_once(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    return at == std::string::npos ? std::string("edit did not apply") : text.replace(at, from.size(), to);
}

// The seal covers the bytes, not the parsed content: one more space after a colon leaves the JSON
// equal and still breaks it. 230.19999999999999 is how the writer spells 230.2 at full precision.
// The doubled seal makes the text invalid JSON and is still reported as a second seal, so the seal
// is looked for in the text itself.
const EditCase kEdits[] = {
    {"a value changed", [](std::string t) { return replace_once(t, "230.19999999999999", "231.19999999999999"); },
     "changed after it was sealed"},
    {"a result changed",
     [](std::string t) { return replace_once(t, "\"result\" : \"pass\"", "\"result\" : \"fail\""); },
     "changed after it was sealed"},
    {"the technician's name changed", [](std::string t) { return replace_once(t, "A. Technician", "B. Technician"); },
     "changed after it was sealed"},
    {"a space added", [](std::string t) { return replace_once(t, "\"slave\" : 3", "\"slave\" :  3"); },
     "changed after it was sealed"},
    {"the seal recomputed over other content",
     [](std::string t) {
         // 12 characters lead from the member's opening quote to the first digit. The new digits
         // are again 64 in lower case, so only the comparison of hashes can refuse this text.
         const std::size_t at = t.find("\"sha256\" : \"") + 12;
         return t.replace(at, 64, sha256_hex("something else"));
     },
     "changed after it was sealed"},
    {"the seal removed", [](std::string t) { return replace_once(t, "\"sha256\" : \"", "\"sha25\" : \""); },
     "no seal"},
    {"the seal doubled",
     [](std::string t) { return replace_once(t, "\"by\" : ", "\"by2\" : \"sha256\" : \"0\", \"by\" : "); },
     "more than one seal"},
    {"the seal in capitals",
     [](std::string t) {
         // The same number in other letters: a capital digit is refused for its form, before any
         // question of whether the hash matches.
         const std::size_t at = t.find("\"sha256\" : \"") + 12;
         for (std::size_t k = at; k < at + 64; ++k)
             t[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(t[k])));
         return t;
     },
     "not 64 lower-case hex digits"},
    {"the seal cut short", [](std::string t) { return t.erase(t.find("\"sha256\" : \"") + 12, 1); },
     "not 64 lower-case hex digits"},
};

TEST(CheckRecord, AnyEditBreaksTheSeal)
{
    const std::string text = sealed_record_text(small_record(), "A. Technician");
    for (const EditCase& c : kEdits) {
        SCOPED_TRACE(c.name);
        const std::string edited = c.edit(text);
        // An edit that left the text as it was would prove nothing about the seal, so it stops the
        // test.
        ASSERT_NE(edited, text);
        // Declared inside the loop, so a reason left by the case before cannot satisfy this one.
        std::string reason;
        EXPECT_FALSE(record_seal_holds(edited, reason));
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
}

// A folder of its own under the system's temporary folder, removed after.
class RecordFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        // mkdtemp writes the new folder's name over the six X's, so it needs a string it may
        // change. dir is set only once the folder exists.
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/check-record-XXXXXX";
        ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        // entries() has read the whole listing before the first file goes, so nothing is deleted
        // in the middle of it. unlink removes a symbolic link itself, not its target. There is no
        // descent into subfolders: a test that made one would leave it and its parent behind,
        // because rmdir takes only empty folders.
        for (const std::string& name : entries())
            ::unlink((dir + "/" + name).c_str());
        ::rmdir(dir.c_str());
    }
    std::vector<std::string> entries() const
    {
        // The order is whatever the file system gives, so tests compare the whole list only when
        // one name is expected, and otherwise its size. Hidden files are listed too, which brings
        // a leftover temporary file to light. A folder that cannot be opened gives an empty list.
        std::vector<std::string> out;
        // readdir64: under the controller's build's emulator, plain readdir
        // ends the listing at the first offset its 32-bit entry cannot hold.
        if (DIR* d = ::opendir(dir.c_str())) {
            while (const dirent64* e = ::readdir64(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    out.push_back(e->d_name);
            ::closedir(d);
        }
        return out;
    }
    // Binary, so the bytes come back unchanged. A file that cannot be opened reads as an empty
    // string.
    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string dir;
};

TEST_F(RecordFileTest, WritesAndReplacesWholeLeavingNothingElse)
{
    const std::string path = dir + "/meter-3.json";
    std::string reason;
    ASSERT_TRUE(write_record_file(path, "first\n", reason)) << reason;
    EXPECT_EQ(read(path), "first\n");
    ASSERT_TRUE(write_record_file(path, "second\n", reason)) << reason;
    EXPECT_EQ(read(path), "second\n");
    // Two writes and one name: anything used on the way to replacing the file has to be gone
    // again.
    EXPECT_EQ(entries(), std::vector<std::string>{"meter-3.json"});
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode; the permissions left must be exactly these,
    // after a replacement too.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(RecordFileTest, LeavesASymbolicLinkAndItsTargetAlone)
{
    const std::string target = dir + "/elsewhere";
    { std::ofstream(target) << "keep\n"; }
    const std::string link = dir + "/record.json";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    std::string reason;
    EXPECT_FALSE(write_record_file(link, "record\n", reason));
    EXPECT_NE(reason.find("symbolic link"), std::string::npos) << reason;
    EXPECT_EQ(read(target), "keep\n");
    struct stat st {};
    // lstat looks at the link itself. stat would follow it and describe the regular file behind
    // it.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // The target and the link, and no third file left from the refused write.
    EXPECT_EQ(entries().size(), 2u);
}

TEST_F(RecordFileTest, FailsWithTheReason)
{
    std::string reason;
    // The folder is missing, so the reason has to carry the system's own error text.
    EXPECT_FALSE(write_record_file(dir + "/no-such-folder/record.json", "x", reason));
    EXPECT_NE(reason.find("No such file or directory"), std::string::npos) << reason;
    // This path exists but is a folder, which is refused by its kind instead of by a system error.
    EXPECT_FALSE(write_record_file(dir, "x", reason));
    EXPECT_NE(reason.find("not a regular file"), std::string::npos) << reason;
}

// What docs/meterhost.md tells a site to verify a record with, using only the
// system's tools: blank the seal's digits with sed, hash with sha256sum.
TEST_F(RecordFileTest, SealChecksOutWithTheSystemsTools)
{
    const std::string path = dir + "/record.json";
    const std::string text = sealed_record_text(small_record(), "A. Technician");
    std::string reason;
    ASSERT_TRUE(write_record_file(path, text, reason)) << reason;
    // sed leaves "sha256" : "" behind, the very text that was hashed for the seal. sha256sum
    // prints the digest followed by a file name, and cut keeps the 64 digits. The single quotes
    // around the path hold as long as the temporary folder's name has no single quote in it.
    const std::string command = "sed -E 's/\"sha256\" : \"[0-9a-f]{64}\"/\"sha256\" : \"\"/' '" + path +
                                "' | sha256sum | cut -c1-64";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char digest[80] = {};
    // Asks for the 64 digits only, so the line feed that cut adds stays out of the comparison.
    const std::size_t n = std::fread(digest, 1, 64, pipe);
    ::pclose(pipe);
    ASSERT_EQ(n, 64u);
    Json::Value parsed;
    std::istringstream in(text);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &parsed, nullptr));
    EXPECT_EQ(std::string(digest, 64), parsed["sha256"].asString());
}

} // namespace
