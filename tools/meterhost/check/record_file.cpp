/*
 * Refuses a path where something other than a regular file stands, or that cannot be inspected,
 * and otherwise leaves the whole replacement, with its failure reason, to
 * hostrun::replace_file_at.
 */
#include "tools/meterhost/check/record_file.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "hostrun/replace_file.h"

namespace meterhost::check {

namespace {

// Reads errno, so it must follow the failed call directly.
std::string failed(const std::string& what, const std::string& path)
{
    return "cannot " + what + " " + path + ": " + std::strerror(errno);
}

} // namespace

bool write_record_file(const std::string& path, const std::string& text, std::string& reason)
{
    struct stat st {};
    // lstat looks at a link itself, where stat would report its target.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            reason = path + ": not a regular file" + (S_ISLNK(st.st_mode) ? " but a symbolic link" : "") +
                     "; the record is not written there";
            return false;
        }
    } else if (errno != ENOENT) {
        // What cannot be looked at might be a link: leave it alone.
        reason = failed("inspect", path);
        return false;
    }
    return hostrun::replace_file_at(path, text.data(), text.size(), 0644, reason);
}

} // namespace meterhost::check
