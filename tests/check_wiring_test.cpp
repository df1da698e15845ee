// meterhost --check on the command line: the options that belong together,
// the rounds it polls, the write command it shows (safe to copy into a
// shell) and where each meter's record file goes.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "tools/meterhost/check/check_run.h"
#include "tools/meterhost/cli/options.h"

namespace {

using meterhost::Options;

// Parses `args` (without the program name) as meterhost does.
bool parse(std::vector<std::string> args, Options& options, std::string& error)
{
    // The name takes the place of argv[0]. It has to go in before the pointers are collected,
    // since inserting can move the strings and leave earlier pointers dangling. args is a copy, so
    // the parser gets characters it may write to.
    args.insert(args.begin(), "meterhost");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    // C's argv ends in a null pointer that argc does not count, hence args.size() and not
    // argv.size() below.
    argv.push_back(nullptr);
    return meterhost::parse_options(static_cast<int>(args.size()), argv.data(), options, error);
}

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    // A fragment of the error that names the reason, so the rest of the wording can change freely.
    const char* says;
};

TEST(CheckOptions, CombinationsThatCannotWorkAreRefusedWithTheirReason)
{
    // A case fails for one reason, with the other options set as they should be. The bytes for the
    // bad names are written out: ED A0 80 would be the surrogate U+D800, and F4 90 80 80 would be
    // U+110000, one past the last code point. "B" stands in a literal of its own because a hex
    // escape would take it in as another digit.
    const RefusedCase cases[] = {
        {"site options without --check", {"--export"}, "belong to --check"},
        {"an expected ratio without --check", {"--expect-pt", "100"}, "belong to --check"},
        {"a record without --check", {"--record", "r.json", "--by", "Ann"}, "belong to --check"},
        {"a ratio of 0", {"--check", "--expect-pt", "0"}, "--expect-pt wants a whole number from 1 to 9999"},
        {"a ratio past the register's range", {"--check", "--expect-ct", "10000"}, "--expect-ct wants"},
        {"a ratio that is no number", {"--check", "--expect-ct", "5A"}, "not \"5A\""},
        {"a record nobody signs", {"--check", "--record", "r.json"}, "--by NAME"},
        {"a name without a record", {"--check", "--by", "Ann"}, "give --record FILE"},
        {"a name of two lines", {"--check", "--record", "r.json", "--by", "Ann\nverdict: pass"}, "one line"},
        // The record is UTF-8 JSON: a name that is not UTF-8 would make it
        // something else.
        {"a name in Latin-1", {"--check", "--record", "r.json", "--by", "Ren\xe9"}, "one line in UTF-8"},
        {"a name cut inside a character", {"--check", "--record", "r.json", "--by", "Ren\xc3"}, "one line in UTF-8"},
        {"a name with an overlong slash", {"--check", "--record", "r.json", "--by", "A\xc0\xaf" "B"},
         "one line in UTF-8"},
        {"a name with a surrogate", {"--check", "--record", "r.json", "--by", "A\xed\xa0\x80"}, "one line in UTF-8"},
        {"a name beyond U+10FFFF", {"--check", "--record", "r.json", "--by", "A\xf4\x90\x80\x80"},
         "one line in UTF-8"},
        {"rounds that never end", {"--check", "--rounds", "0"}, "fixed number of rounds"},
        {"a write under the check", {"--check", "--rounds", "2", "--write", "141=100"}, "writes nothing"},
        {"the device's json lines", {"--check", "--format", "json"}, "a table or --format records"},
        {"csv rows", {"--check", "--format", "csv"}, "a table or --format records"},
        {"a scan", {"--check", "--scan", "--rtu", "/dev/ttyUSB0"}, "find them with --scan first"},
        {"publishing to a broker", {"--check", "--mqtt", "127.0.0.1"}, "--check publishes nothing; leave out --mqtt"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // New options for each case: values left by an earlier one could make or hide a conflict
        // between options.
        Options options;
        std::string error;
        EXPECT_FALSE(parse(c.args, options, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST(CheckOptions, TheCheckPollsThreeRoundsUnlessToldAndShowsATableEvenWhenPiped)
{
    Options options;
    std::string error;
    ASSERT_TRUE(parse({"--check", "--export", "--expect-pt", "100", "--expect-ct", "40", "--record", "site.json",
                       "--by", "Ann O'Neil"},
                      options, error))
        << error;
    // The same options that are refused without --check or without their partner are accepted
    // together, and their values arrive unchanged.
    EXPECT_TRUE(options.check.enabled);
    EXPECT_TRUE(options.check.exporting);
    EXPECT_EQ(options.check.expect_pt, 100);
    EXPECT_EQ(options.check.expect_ct, 40);
    EXPECT_EQ(options.check.record, "site.json");
    EXPECT_EQ(options.check.by, "Ann O'Neil");
    // The counterpart to the refused names: characters of two, three and four bytes in UTF-8 are
    // accepted and kept byte for byte.
    for (const char* name : {"Zo\xc3\xab M\xc3\xbcller", "\xe7\x8e\x8b\xe8\x8a\xb3", "A \xf0\x9f\x94\x8c"}) {
        Options utf8;
        EXPECT_TRUE(parse({"--check", "--record", "r.json", "--by", name}, utf8, error)) << name << ": " << error;
        EXPECT_EQ(utf8.check.by, name);
    }
    // No --rounds was given above, so this is the number that --check itself brings.
    EXPECT_EQ(options.rounds, meterhost::kCheckRounds);
    // With false the check still gives a table, as the test's name says of piped output; with true
    // below, a format that was asked for wins.
    EXPECT_EQ(meterhost::chosen_format(options, false), meterhost::Format::table);

    Options given;
    ASSERT_TRUE(parse({"--check", "--rounds", "5", "--format", "records"}, given, error)) << error;
    EXPECT_EQ(given.rounds, 5);
    EXPECT_EQ(meterhost::chosen_format(given, true), meterhost::Format::records);

    // Makes sure that the check's own number of rounds does not leak into an ordinary run.
    Options plain;
    ASSERT_TRUE(parse({}, plain, error)) << error;
    EXPECT_EQ(plain.rounds, 1) << "without --check the rounds stay as they were";
}

TEST(CheckOptions, RegistersGivenAgainAreTheRoundMapsInOrder)
{
    Options options;
    std::string error;
    ASSERT_TRUE(parse({"--registers", "a.round-1.json", "--registers", "a.round-2.json"}, options, error)) << error;
    // A repeated --registers adds to the list and does not replace the file before it, and the
    // order given is the order of the rounds.
    EXPECT_EQ(options.registers, (std::vector<std::string>{"a.round-1.json", "a.round-2.json"}));
}

struct WordCase {
    const char* name;
    const char* word;
    // The spelling as the shell gets it. In the C++ literals each backslash is doubled, so
    // "'it'\\''s'" stands for 'it'\''s'.
    const char* quoted;
};

TEST(ShellWord, AnythingAShellWouldReadIsQuotedSoTheWordStaysOneArgument)
{
    // There are three forms: bare when nothing in the word means anything to a shell, '...' when
    // something does, and $'...' once a control character is in it. In '...' a quote has to close,
    // be escaped and reopen; in $'...' a backslash before it is enough. The empty word needs its
    // '' or it would vanish from the command and the next word would take its place.
    const WordCase cases[] = {
        {"a device path as it is", "/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"host and port as they are", "10.0.0.7:502", "10.0.0.7:502"},
        {"an empty word", "", "''"},
        {"a space", "/dev/serial/by-id/usb meter", "'/dev/serial/by-id/usb meter'"},
        {"command substitution", "$(rm -rf ~)", "'$(rm -rf ~)'"},
        {"backticks", "`reboot`", "'`reboot`'"},
        {"a command separator", "/dev/tty0;reboot", "'/dev/tty0;reboot'"},
        {"a single quote closes and reopens", "it's", "'it'\\''s'"},
        // A word with control characters in bash's $'...' quoting, which
        // spells them as the log lines do: the command stays on one line of
        // the table, and the shell reads the same bytes back.
        {"a line feed", "a\nb", "$'a\\nb'"},
        {"an escape, a quote and a backslash beside a line feed", "it's\x1b\\\n", "$'it\\'s\\x1b\\\\\\n'"},
        {"a glob", "/dev/tty*", "'/dev/tty*'"},
    };
    for (const WordCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(meterhost::shell_word(c.word), c.quoted);
    }
}

// The quoted word, run through bash, is the word itself.
TEST(ShellWord, BashReadsTheSameBytesBack)
{
    // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
    char dir[] = "/tmp/shell-word-test.XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    // The word goes through a script file because popen hands its command to sh, which need not
    // know $'...'. Only bash itself gets to read the quoted word.
    const std::string script = std::string(dir) + "/echo.sh";
    for (const std::string word : {"a\nb", "it's\x1b\\\n", "$(reboot)\r", "tab\there", "/dev/ttyUSB0"}) {
        SCOPED_TRACE(meterhost::shell_word(word));
        // The stream is a temporary, so the script is written and closed at the end of this
        // statement, before bash opens it. Opening it also empties it of the word before. printf
        // %s adds no line feed, so the output is the word and nothing more.
        std::ofstream(script) << "printf %s " << meterhost::shell_word(word) << "\n";
        FILE* bash = ::popen(("bash " + script).c_str(), "r");
        ASSERT_NE(bash, nullptr);
        std::string back;
        char buffer[256];
        // Reads until the pipe is empty and keeps the bytes as they come, so a line feed at the
        // end of a word survives, which a shell's $(...) would have dropped.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, bash)) > 0;)
            back.append(buffer, n);
        EXPECT_EQ(::pclose(bash), 0);
        EXPECT_EQ(back, word);
    }
    // The script goes first, since rmdir removes only an empty folder.
    std::remove(script.c_str());
    ::rmdir(dir);
}

struct CommandCase {
    const char* name;
    std::vector<std::string> args;
    // Handed to write_command separately: the meter's number comes from the run and not from the
    // arguments, none of which holds --slave here.
    int slave;
    const char* command;
};

TEST(WriteCommand, NamesTheLineAndTheMeterAsTheRunReachedThem)
{
    // The command repeats what was given and leaves out what was not: slave 1 and an unset baud
    // rate are not named. Values appear as they were understood, so parity e becomes E and a
    // gateway without a port gets :502. Words that a shell would read are quoted, the brackets of
    // an IPv6 address among them.
    const CommandCase cases[] = {
        {"the simulated meter", {}, 1, "meterhost"},
        {"a serial line with its settings", {"--rtu", "/dev/ttyUSB0", "--baud", "4800", "--parity", "E"}, 3,
         "meterhost --rtu /dev/ttyUSB0 --baud 4800 --parity E --slave 3"},
        {"two stop bits, the parity given in lower case", {"--rtu", "/dev/ttyUSB0", "--parity", "e", "--stopbits", "2"},
         1, "meterhost --rtu /dev/ttyUSB0 --parity E --stopbits 2"},
        {"a gateway on the Modbus port, not named", {"--tcp", "meter.lan"}, 1, "meterhost --tcp meter.lan:502"},
        {"a gateway, a time-out and retries", {"--tcp", "192.0.2.4:502", "--timeout-ms", "300", "--retries", "2"}, 1,
         "meterhost --tcp 192.0.2.4:502 --timeout-ms 300 --retries 2"},
        {"an IPv6 gateway in brackets", {"--tcp", "[::1]:1502"}, 2, "meterhost --tcp '[::1]:1502' --slave 2"},
        {"the plug-in and configuration", {"--plugin", "/opt/m/mirnakpx48.so", "--config", "my site.json"}, 1,
         "meterhost --plugin /opt/m/mirnakpx48.so --config 'my site.json'"},
        {"a device name a shell would run", {"--rtu", "/dev/x;reboot"}, 1, "meterhost --rtu '/dev/x;reboot'"},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        std::string error;
        ASSERT_TRUE(parse(c.args, options, error)) << error;
        EXPECT_EQ(meterhost::write_command(options, c.slave), c.command);
    }
}

struct PathCase {
    const char* name;
    const char* file;
    // Whether the run covers more than one meter. If not, the path is used as given, without the
    // slave number.
    bool several;
    const char* path;
};

TEST(RecordPath, SeveralMetersGetAFileEachWithTheSlaveBeforeTheExtension)
{
    // An extension starts at the last dot of the file's own name, unless that dot is its first
    // character. In site.d/record the only dot stands before the slash, so .slave-7 goes at the
    // end; in site/record.json it goes before .json.
    const PathCase cases[] = {
        {"one meter: the file as given", "site/record.json", false, "site/record.json"},
        {"several: before the extension", "site/record.json", true, "site/record.slave-7.json"},
        {"several, no extension", "records/site", true, "records/site.slave-7"},
        {"a dot in the folder is no extension", "site.d/record", true, "site.d/record.slave-7"},
        {"a hidden file's dot is no extension", "site/.record", true, "site/.record.slave-7"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(meterhost::record_path(c.file, 7, c.several), c.path);
    }
}

} // namespace
