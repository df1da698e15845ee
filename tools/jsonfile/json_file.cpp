#include "tools/jsonfile/json_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/reader.h>

#include "hostrun/file_kind.h"
#include "hostrun/regular_file.h"
#include "tools/jsonfile/json_text.h"

namespace jsonfile {

namespace {

// Line and column (both from 1; columns count characters, not bytes) of a
// byte offset into `text`.
std::string position(const std::string& path, const std::string& text, std::ptrdiff_t offset)
{
    unsigned line = 1;
    unsigned column = 1;
    const std::size_t end = offset < 0 ? 0 : std::min(static_cast<std::size_t>(offset), text.size());
    for (std::size_t k = 0; k < end; ++k) {
        const auto c = static_cast<unsigned char>(text[k]);
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++column;
        }
    }
    return path + ":" + std::to_string(line) + ":" + std::to_string(column);
}

// The byte offset of a line and a column counted in bytes (both from 1), as
// the parser's messages give them.
std::ptrdiff_t offset_of(const std::string& text, unsigned line, unsigned column)
{
    std::size_t at = 0;
    for (unsigned k = 1; k < line && at < text.size(); ++k) {
        const std::size_t feed = text.find('\n', at);
        at = feed == std::string::npos ? text.size() : feed + 1;
    }
    return static_cast<std::ptrdiff_t>(std::min(text.size(), at + (column > 0 ? column - 1 : 0)));
}

// "FILE:LINE:COLUMN: malformed JSON: reason" from the parser's first error,
// which it gives as "* Line 2, Column 8\n  Missing ':' after ...\n".
std::string malformed(const std::string& path, const std::string& text, const std::string& errors)
{
    unsigned line = 0;
    unsigned column = 0;
    const std::size_t feed = errors.find('\n');
    if (feed == std::string::npos || std::sscanf(errors.c_str(), "* Line %u, Column %u", &line, &column) != 2)
        return path + ": malformed JSON";
    const std::size_t start = errors.find_first_not_of(' ', feed + 1);
    const std::size_t stop = errors.find('\n', start);
    const std::string reason = start == std::string::npos ? std::string() : errors.substr(start, stop - start);
    return position(path, text, offset_of(text, line, column)) + ": malformed JSON" +
           (reason.empty() ? "" : ": " + reason);
}

// A descriptor closed when it goes out of scope.
struct OpenFile {
    int fd;
    ~OpenFile() { ::close(fd); }
};

} // namespace

std::string read_text_file(const std::string& path)
{
    return read_text_file(path, kMaxFileBytes, "1 MiB", "a JSON file");
}

std::string read_text_file(const std::string& path, std::size_t max_bytes, const std::string& limit,
                           const std::string& kind)
{
    const auto too_large = [&](long long bytes) {
        return path + ": " + std::to_string(bytes) + " bytes, more than the " + limit + " " + kind + " may hold";
    };
    const hostrun::RegularFile opened = hostrun::open_regular_file(AT_FDCWD, path, O_RDONLY, max_bytes);
    const struct stat& st = opened.st;
    switch (opened.fault) {
    case hostrun::RegularFile::none: break;
    case hostrun::RegularFile::cannot_open: throw FileError(path + ": cannot open: " + std::strerror(opened.error));
    case hostrun::RegularFile::cannot_inspect: throw FileError(path + ": cannot read: " + std::strerror(opened.error));
    case hostrun::RegularFile::not_regular:
        throw FileError(path + ": is " + hostrun::file_kind(st.st_mode) + ", not a regular file");
    case hostrun::RegularFile::too_large: throw FileError(too_large(st.st_size));
    }
    const OpenFile file{opened.fd};
    // One byte past the limit tells a file that is too long, or that grows
    // while it is read.
    std::string text;
    if (!hostrun::read_within(opened.fd, max_bytes, text))
        throw FileError(path + ": cannot read: " + std::strerror(errno));
    const std::size_t got = text.size();
    if (got > max_bytes)
        throw FileError(too_large(std::max<long long>(st.st_size, static_cast<long long>(got))));
    return text;
}

Json::Value read_json_file(const std::string& path) { return parse_json(path, read_text_file(path)); }

Json::Value parse_json(const std::string& path, const std::string& text)
{
    // The parser takes a NUL byte for the end of the text, so that whatever
    // follows one would pass unseen.
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos)
        throw FileError(position(path, text, static_cast<std::ptrdiff_t>(nul)) + ": malformed JSON: a NUL byte");
    Json::Value root;
    std::string errors;
    bool too_deep = false;
    if (parse_strict_text(text, kMaxNesting, root, errors, too_deep))
        return root;
    if (too_deep)
        throw FileError(path + ": malformed JSON: nested deeper than " + std::to_string(kMaxNesting) + " levels");
    throw FileError(malformed(path, text, errors));
}

std::string where(const std::string& path, const std::string& text, const Json::Value& value)
{
    return position(path, text, value.getOffsetStart());
}

} // namespace jsonfile
