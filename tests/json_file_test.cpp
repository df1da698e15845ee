// The JSON files a person hands meterhost and metersim (--config,
// --registers): read strictly, only from a regular file of at most 1 MiB,
// and every refusal names the file and, where there is one, the line and
// column.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tools/jsonfile/json_file.h"
#include "tools/jsonfile/register_file.h"

namespace {

// A scratch directory of the test's own, removed with what it holds.
class JsonFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/json-file-test.XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string write(const std::string& name, const std::string& text)
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // What reading `path` fails with; empty when it is read.
    static std::string failure(const std::string& path, bool registers)
    {
        try {
            if (registers)
                jsonfile::load_register_file(path);
            else
                jsonfile::read_json_file(path);
        } catch (const jsonfile::FileError& e) {
            return e.what();
        }
        return std::string();
    }

    // A file's text and what reading it fails with after "FILE"; empty when
    // the text is taken.
    struct TextCase {
        const char* what;
        std::string text;
        const char* failure;
    };

    // Each case's text read as --config (false) and as --registers (true),
    // as `readers` lists them.
    void expect_failures(const std::vector<TextCase>& cases, std::initializer_list<bool> readers)
    {
        for (const TextCase& c : cases) {
            for (bool registers : readers) {
                SCOPED_TRACE(std::string(c.what) + (registers ? " (--registers)" : " (--config)"));
                const std::string path = write("file.json", c.text);
                EXPECT_EQ(failure(path, registers), c.failure[0] == '\0' ? "" : path + c.failure);
            }
        }
    }

    std::string dir_;
};

TEST_F(JsonFileTest, TextReadStrictlyTheSameForBothFiles)
{
    expect_failures({
        {"one object", "{\"141\": 1, \"142\": 5}\n", ""},
        {"white space around it", " \n\t{\"141\": 1}\n\n ", ""},
        {"a second object after the first", "{\"141\": 1} {\"142\": 2}",
         ":1:12: malformed JSON: Extra non-whitespace after JSON value."},
        {"text after the object, on its own line", "{\"141\": 1}\nnot json\n",
         ":2:1: malformed JSON: Extra non-whitespace after JSON value."},
        {"a NUL byte after the object", std::string("{\"141\": 1}\n\0\0", 13), ":2:1: malformed JSON: a NUL byte"},
        {"a NUL byte inside a string", std::string("{\"14\0\": 1}", 10), ":1:5: malformed JSON: a NUL byte"},
        {"a key twice", "{\"141\": 1,\n \"141\": 2}", ":2:2: malformed JSON: Duplicate key: '141'"},
        {"a comment after the object", "{\"141\": 1} // note\n",
         ":1:12: malformed JSON: Extra non-whitespace after JSON value."},
        {"a comment before the object", "/* note */ {\"141\": 1}",
         ":1:1: malformed JSON: Syntax error: value, object or array expected."},
        {"a trailing comma", "{\"141\": 1,}", ":1:11: malformed JSON: Missing '}' or object member name"},
        {"a bare number at the top", "1", ":1:1: malformed JSON: A valid JSON document must be either an array or an object value."},
        {"the column counts characters, not bytes", "{\"a\": \"\xE4\xB8\xAD\xE6\x96\x87\", \"b\" 1}",
         ":1:17: malformed JSON: Missing ':' after object member name"},
        {"nothing at all", "", ":1:1: malformed JSON: Syntax error: value, object or array expected."},
    }, {false, true});
}

// A text of the file, or its name, that holds control characters is written
// in the message as the log lines write such a text: a line feed as \n, any
// other control character as \xHH and then a backslash as \\. The message
// stays one line, and no line of it can pass for a message of its own.
TEST_F(JsonFileTest, TextsFromTheFileStayOnTheMessagesLine)
{
    struct Row {
        const char* what;
        std::string name;
        std::string text;
        bool registers;
        std::string failure; // after the name as the message writes it
    } rows[] = {
        {"a register key with a line feed", "r.json", "{\"1\\nmetersim: forged\": 1}", true,
         ":1:25: register address \"1\\nmetersim: forged\" is not a decimal number from 0 to 65535"},
        {"a register key with an escape and a backslash", "r.json", "{\"1\\u001b\\\\4\": 1}", true,
         ":1:16: register address \"1\\x1b\\\\4\" is not a decimal number from 0 to 65535"},
        {"a key twice with a carriage return", "c.json", "{\"a\\rb\": 1, \"a\\rb\": 2}", false,
         ":1:13: malformed JSON: Duplicate key: 'a\\x0db'"},
        {"a file name with a line feed", "line\nfeed.json", "[1", false,
         ":1:3: malformed JSON: Missing ',' or ']' in array declaration"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = write(row.name, row.text);
        std::string shown_path = path;
        if (const std::size_t feed = shown_path.find('\n'); feed != std::string::npos)
            shown_path.replace(feed, 1, "\\n");
        const std::string message = failure(path, row.registers);
        EXPECT_EQ(message, shown_path + row.failure);
        EXPECT_EQ(message.find_first_of("\n\r\x1b"), std::string::npos) << message;
    }
}

// A register key is a decimal number written as such: no leading zero, and
// each number once, so that no value can silently win over another spelling.
TEST_F(JsonFileTest, RegisterKeysAreCanonicalAndUniqueAsNumbers)
{
    expect_failures({
        {"0 and 65535", "{\"0\": 1, \"65535\": 2}", ""},
        {"a second spelling, leading zero first", "{\"0141\": 1,\n \"141\": 5}",
         ":2:9: register 141 is listed twice, as \"0141\" and as \"141\""},
        {"a second spelling, leading zero after", "{\"141\": 1, \"00141\": 5}",
         ":1:21: register 141 is listed twice, as \"141\" and as \"00141\""},
        {"two spellings of 0", "{\"00\": 1, \"0\": 2}", ":1:16: register 0 is listed twice, as \"00\" and as \"0\""},
        {"a leading zero alone", "{\"0141\": 1}",
         ":1:10: register address \"0141\" is not a decimal number from 0 to 65535 as written without leading "
         "zeros (141)"},
        {"a sign", "{\"+141\": 1}", ":1:10: register address \"+141\" is not a decimal number from 0 to 65535"},
    }, {true});
}

TEST_F(JsonFileTest, NestingDeeperThanTheLimitNamesTheFile)
{
    struct Row {
        const char* what;
        int depth;
        bool taken;
    } rows[] = {
        {"100 levels", 100, true},
        {"101 levels", 101, false},
        {"100000 levels", 100000, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto depth = static_cast<std::size_t>(row.depth);
        const std::string path = write("deep.json", std::string(depth, '[') + std::string(depth, ']'));
        EXPECT_EQ(failure(path, false), row.taken ? "" : path + ": malformed JSON: nested deeper than 100 levels");
    }
}

TEST_F(JsonFileTest, OnlyRegularFilesUpTo1MiB)
{
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Exactly 1 MiB of an object padded with spaces is taken; a byte more is not.
    const std::string object = "{\"141\": 1}";
    const std::string largest = write("largest.json", object + std::string(1048576 - object.size(), ' '));
    const std::string larger = write("larger.json", object + std::string(1048577 - object.size(), ' '));
    struct Row {
        const char* what;
        std::string path;
        std::string failure;
    } rows[] = {
        {"a directory", dir_, dir_ + ": is a directory, not a regular file"},
        {"a FIFO, without waiting for a writer", fifo, fifo + ": is a FIFO, not a regular file"},
        {"an endless device", "/dev/zero", "/dev/zero: is a character device, not a regular file"},
        {"an empty device", "/dev/null", "/dev/null: is a character device, not a regular file"},
        {"no such file", dir_ + "/none.json", dir_ + "/none.json: cannot open: No such file or directory"},
        {"1 MiB", largest, ""},
        {"a byte more than 1 MiB", larger, larger + ": 1048577 bytes, more than the 1 MiB a JSON file may hold"},
    };
    for (const Row& row : rows) {
        for (bool registers : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (registers ? " (--registers)" : " (--config)"));
            EXPECT_EQ(failure(row.path, registers), row.failure);
        }
    }
}

} // namespace
