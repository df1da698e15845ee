#include "hostrun/state_dir.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hostrun {

namespace {

std::string system_reason(const std::string& what, const std::string& path)
{
    return "cannot " + what + " " + path + ": " + std::strerror(errno);
}

bool write_all(int fd, const unsigned char* data, unsigned length)
{
    unsigned done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, data + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<unsigned>(n);
    }
    return true;
}

} // namespace

StateDir::StateDir(std::string dir, unsigned record_size) : dir_(std::move(dir)), record_size_(record_size) {}

StateDir::~StateDir()
{
    if (history_fd_ >= 0)
        ::close(history_fd_);
    if (dir_fd_ >= 0)
        ::close(dir_fd_);
}

bool StateDir::open(std::string& reason, std::vector<std::string>& notes)
{
    if (::mkdir(dir_.c_str(), 0755) != 0 && errno != EEXIST) {
        reason = system_reason("create", dir_);
        return false;
    }
    dir_fd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0) {
        reason = system_reason("open", dir_);
        return false;
    }
    const std::string history = history_path();
    history_fd_ = ::open(history.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (history_fd_ < 0) {
        reason = system_reason("open", history);
        return false;
    }
    struct stat st {};
    if (::fstat(history_fd_, &st) != 0) {
        reason = system_reason("inspect", history);
        return false;
    }
    const off_t whole = st.st_size - st.st_size % record_size_;
    if (whole != st.st_size) {
        if (::ftruncate(history_fd_, whole) != 0) {
            reason = system_reason("truncate", history);
            return false;
        }
        notes.push_back(history + ": cut off a torn last record of " + std::to_string(st.st_size - whole) +
                        " bytes");
    }
    return true;
}

bool StateDir::load_cache(std::string& image, std::vector<std::string>& notes) const
{
    const std::string path = cache_path();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            notes.push_back(system_reason("open", path) + "; starting without cached values");
        return false;
    }
    std::string bytes(record_size_ + 1, '\0');
    ssize_t got = 0;
    for (;;) {
        const ssize_t n = ::read(fd, &bytes[static_cast<std::size_t>(got)], bytes.size() - static_cast<std::size_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
        if (static_cast<std::size_t>(got) == bytes.size())
            break;
    }
    ::close(fd);
    if (got != static_cast<ssize_t>(record_size_)) {
        notes.push_back(path + ": not one " + std::to_string(record_size_) +
                        "-byte record; starting without cached values");
        return false;
    }
    image.assign(bytes.data(), record_size_);
    return true;
}

bool StateDir::save_cache(const unsigned char* data, unsigned length, std::string& reason)
{
    const std::string path = cache_path();
    const std::string temp = path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        reason = system_reason("create", temp);
        return false;
    }
    if (!write_all(fd, data, length) || ::fsync(fd) != 0) {
        reason = system_reason("write", temp);
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    ::close(fd);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        reason = system_reason("replace", path);
        ::unlink(temp.c_str());
        return false;
    }
    if (::fsync(dir_fd_) != 0) {
        reason = system_reason("flush", dir_);
        return false;
    }
    return true;
}

bool StateDir::append_history(const unsigned char* data, unsigned length, std::string& reason)
{
    const std::string path = history_path();
    if (length != record_size_) {
        reason = path + ": refusing a record of " + std::to_string(length) + " bytes";
        return false;
    }
    // One write of the whole record on an O_APPEND descriptor: a reader never
    // sees a record interleaved with another writer's, and a short write
    // (disk full) is taken back so the file stays whole records.
    struct stat st {};
    const bool sized = ::fstat(history_fd_, &st) == 0;
    const ssize_t n = ::write(history_fd_, data, length);
    if (n == static_cast<ssize_t>(length))
        return true;
    reason = n < 0 ? system_reason("append to", path) : path + ": short write, record not kept";
    if (n > 0 && sized && ::ftruncate(history_fd_, st.st_size) != 0)
        reason += " (and the torn record could not be cut off)";
    return false;
}

} // namespace hostrun
