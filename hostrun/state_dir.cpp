#include "hostrun/state_dir.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hostrun/file_kind.h"
#include "hostrun/regular_file.h"
#include "hostrun/replace_file.h"
#include "hostrun/write_all.h"

namespace hostrun {

namespace {

// How every refusal ends: the directory is not used, and nothing in it or
// behind it has been touched.
const char* const kRefused = "; refusing the state directory, nothing changed";

// Waits of 10 ms for the holder of the lock to have written its process id.
constexpr int kHolderIdWaits = 20;

std::string system_reason(const std::string& what, const std::string& path)
{
    return "cannot " + what + " " + path + ": " + std::strerror(errno);
}

// Why `st` may not stand where the directory wants `want` (S_IFDIR or
// S_IFREG) of the user's own; empty when it may.
std::string refusal(const struct stat& st, mode_t want)
{
    if ((st.st_mode & S_IFMT) != want)
        return std::string("is ") + file_kind(st.st_mode) + ", not " + file_kind(want);
    if (st.st_uid != ::geteuid())
        return "belongs to user " + std::to_string(st.st_uid) + ", not to this user (" +
               std::to_string(::geteuid()) + ")";
    return std::string();
}

// False with the refusal as the reason when `st` may not stand at `path`.
bool acceptable(const struct stat& st, mode_t want, const std::string& path, std::string& reason)
{
    const std::string why = refusal(st, want);
    if (why.empty())
        return true;
    reason = path + ": " + why + kRefused;
    return false;
}

// Reads up to `size` bytes from the start of the file.
ssize_t read_some(int fd, char* into, std::size_t size)
{
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, into + got, size - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return got > 0 ? static_cast<ssize_t>(got) : -1;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// The process id the holder of a lock file wrote into it; empty while it has
// written none.
std::string holder_id(int fd)
{
    char text[32] = {};
    for (int wait = 0; wait <= kHolderIdWaits; ++wait) {
        const ssize_t n = read_some(fd, text, sizeof text - 1);
        std::string id(text, n > 0 ? static_cast<std::size_t>(n) : 0);
        while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
            id.pop_back();
        if (!id.empty() && id.find_first_not_of("0123456789") == std::string::npos)
            return id;
        ::usleep(10000);
    }
    return std::string();
}

void close_if_open(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

// Creates `dir` when missing and opens it, refusing a link or anything but
// the user's own directory; `fd` is the open directory (or -1).
bool open_own_directory(const std::string& dir, int& fd, std::string& reason)
{
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        reason = system_reason("create", dir);
        return false;
    }
    struct stat st {};
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if ((error == ELOOP || error == ENOTDIR) && ::lstat(dir.c_str(), &st) == 0)
            return acceptable(st, S_IFDIR, dir, reason);
        errno = error;
        reason = system_reason("open", dir);
        return false;
    }
    if (::fstat(fd, &st) != 0) {
        reason = system_reason("inspect", dir);
        return false;
    }
    return acceptable(st, S_IFDIR, dir, reason);
}

} // namespace

bool make_state_parent(const std::string& dir, std::string& reason)
{
    int fd = -1;
    const bool made = open_own_directory(dir, fd, reason);
    close_if_open(fd);
    return made;
}

StateDir::StateDir(std::string dir, unsigned record_size) : dir_(std::move(dir)), record_size_(record_size) {}

StateDir::~StateDir()
{
    close_if_open(history_fd_);
    // Closing the lock file's descriptor releases the lock.
    close_if_open(lock_fd_);
    close_if_open(dir_fd_);
}

bool StateDir::claim(std::string& reason)
{
    return open_directory(reason) && check_entries(reason) && take_lock(reason);
}

bool StateDir::open(std::string& reason, std::vector<std::string>& notes)
{
    remove_stale_temporaries();
    return open_history(reason, notes);
}

bool StateDir::open_directory(std::string& reason) { return open_own_directory(dir_, dir_fd_, reason); }

// Every file the runner uses is looked at before any is created or opened, so
// that a refusal leaves the directory as it was.
bool StateDir::check_entries(std::string& reason) const
{
    for (const char* name : {kLock, kCache, kHistory}) {
        struct stat st {};
        if (::fstatat(dir_fd_, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            reason = system_reason("inspect", path_of(name));
            return false;
        }
        if (!acceptable(st, S_IFREG, path_of(name), reason))
            return false;
    }
    return true;
}

int StateDir::open_entry(const char* name, int flags, std::string& reason) const
{
    const std::string path = path_of(name);
    const RegularFile file = open_regular_file(dir_fd_, name, flags | O_NOFOLLOW);
    if (file.fault == RegularFile::none) {
        if (acceptable(file.st, S_IFREG, path, reason))
            return file.fd;
        ::close(file.fd);
        return -1;
    }
    if (file.fault == RegularFile::not_regular) {
        acceptable(file.st, S_IFREG, path, reason);
        return -1;
    }
    // A link (ELOOP) or a FIFO without a reader (ENXIO) put there since the
    // entries were checked.
    struct stat st {};
    if (file.fault == RegularFile::cannot_open && ::fstatat(dir_fd_, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !acceptable(st, S_IFREG, path, reason))
        return -1;
    errno = file.error;
    reason = system_reason(file.fault == RegularFile::cannot_open ? "open" : "inspect", path);
    return -1;
}

bool StateDir::take_lock(std::string& reason)
{
    lock_fd_ = open_entry(kLock, O_RDWR | O_CREAT, reason);
    if (lock_fd_ < 0)
        return false;
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            reason = system_reason("lock", path_of(kLock));
            return false;
        }
        const std::string holder = holder_id(lock_fd_);
        reason = "state directory " + dir_ + " is in use by another meterhost, " +
                 (holder.empty() ? std::string("whose process id is not known yet") : "process " + holder);
        return false;
    }
    // The holder's process id, for the message of a runner turned away.
    const std::string id = std::to_string(::getpid()) + "\n";
    if (::ftruncate(lock_fd_, 0) != 0 ||
        !write_all_blocking(lock_fd_, id.data(), id.size())) {
        reason = system_reason("write", path_of(kLock));
        return false;
    }
    return true;
}

// Temporaries of runners killed before they renamed them. Only our own
// regular files of our own prefix go; the lock is held, so none is in use.
void StateDir::remove_stale_temporaries() const
{
    const int fd = ::dup(dir_fd_);
    DIR* listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (listing == nullptr) {
        close_if_open(fd);
        return;
    }
    const std::size_t prefix = std::strlen(kTempPrefix);
    // readdir64: a 32-bit process on a 64-bit kernel (the controller's build
    // under emulation) gets directory offsets that the 32-bit entry cannot
    // hold, and plain readdir would end the listing there.
    while (const dirent64* entry = ::readdir64(listing)) {
        struct stat st {};
        if (std::strncmp(entry->d_name, kTempPrefix, prefix) == 0 &&
            ::fstatat(dir_fd_, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && refusal(st, S_IFREG).empty())
            ::unlinkat(dir_fd_, entry->d_name, 0);
    }
    ::closedir(listing);
}

bool StateDir::open_history(std::string& reason, std::vector<std::string>& notes)
{
    const std::string history = history_path();
    history_fd_ = open_entry(kHistory, O_WRONLY | O_APPEND | O_CREAT, reason);
    if (history_fd_ < 0)
        return false;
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

bool StateDir::load_cache(std::string& image, std::chrono::system_clock::time_point& written,
                          std::vector<std::string>& notes) const
{
    const std::string path = cache_path();
    std::string reason;
    const int fd = open_entry(kCache, O_RDONLY, reason);
    if (fd < 0) {
        if (errno != ENOENT)
            notes.push_back(reason + "; starting without cached values");
        return false;
    }
    std::string bytes(record_size_ + 1, '\0');
    struct stat st {};
    const bool stamped = ::fstat(fd, &st) == 0;
    const ssize_t got = read_some(fd, &bytes[0], bytes.size());
    ::close(fd);
    if (got != static_cast<ssize_t>(record_size_)) {
        notes.push_back(path + ": not one " + std::to_string(record_size_) +
                        "-byte record; starting without cached values");
        return false;
    }
    image.assign(bytes.data(), record_size_);
    written = stamped ? std::chrono::system_clock::time_point(
                            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)))
                      : std::chrono::system_clock::now();
    return true;
}

bool StateDir::set_cache_aside(const std::string& name, std::string& reason)
{
    if (::renameat(dir_fd_, kCache, dir_fd_, name.c_str()) != 0) {
        reason = system_reason("rename " + cache_path() + " to", path_of(name));
        return false;
    }
    if (::fsync(dir_fd_) != 0) {
        reason = system_reason("flush", dir_);
        return false;
    }
    return true;
}

bool StateDir::save_cache(const unsigned char* data, unsigned length, std::string& reason)
{
    return replace_file({dir_fd_, dir_, kCache, kTempPrefix}, data, length, reason);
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
