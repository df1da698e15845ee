/*
 * Takes the process's openat, openat64, fsync and renameat calls, writes an entry for each into a
 * fixed array while recording is on, then passes the call to the next definition of the same name.
 * The entry is made before the real call runs, so a call that fails is noted too, and no result is
 * kept. start() drops the earlier entries and switches recording on; stop() leaves them in place
 * for count() and event() to read.
 */
#include "tests/support/file_call_probe.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace file_call_probe {

namespace {

constexpr int kMostEvents = 256;
Event events[kMostEvents];
int recorded = 0;
bool recording = false;

template <class Function>
Function next(const char* name)
{
    // RTLD_NEXT searches the objects after this one; a plain lookup could return the wrapper
    // itself, which would then call itself without end.
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// The path an open descriptor names; empty when the process cannot tell.
void path_of_descriptor(int fd, char* out, std::size_t size)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, out, size - 1);
    // readlink writes no terminator and returns -1 on failure, so the end is set here; size - 1
    // above left room for it.
    out[n > 0 ? n : 0] = '\0';
}

void path_in(int dir_fd, const char* name, char* out, std::size_t size)
{
    if (name[0] == '/' || dir_fd == AT_FDCWD) {
        std::snprintf(out, size, "%s", name);
        return;
    }
    // A relative name is joined to its folder: a descriptor on /tmp/a and the name b give
    // /tmp/a/b.
    path_of_descriptor(dir_fd, out, size);
    const std::size_t used = std::strlen(out);
    std::snprintf(out + used, size - used, "/%s", name);
}

Event* note(Call call)
{
    // Once 256 events are held, further calls go unnoted but are still forwarded.
    if (!recording || recorded == kMostEvents)
        return nullptr;
    Event* e = &events[recorded++];
    // Slots are reused after start(), so fields this call does not set must not show an older
    // event.
    std::memset(e, 0, sizeof *e);
    e->call = call;
    return e;
}

void note_open(int dir_fd, const char* name, int flags)
{
    if (Event* e = note(Call::open)) {
        e->flags = flags;
        path_in(dir_fd, name, e->path, sizeof e->path);
    }
}

// Notes an open and hands it to the C library's function of that name.
int forward_open(const char* real_name, int dir_fd, const char* name, int flags, va_list args)
{
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
    note_open(dir_fd, name, flags);
    // Looked up on every call: a static here would keep the first caller's name for both openat
    // and openat64.
    const auto real = next<int (*)(int, const char*, int, ...)>(real_name);
    return real(dir_fd, name, flags, mode);
}

} // namespace

void start()
{
    recorded = 0;
    recording = true;
}
void stop() { recording = false; }
int count() { return recorded; }
// The index must lie in 0 to count() - 1; it is not checked. The reference points into the array,
// so events noted after another start() overwrite it.
const Event& event(int index) { return events[index]; }

} // namespace file_call_probe

using file_call_probe::Call;

extern "C" {

int openat(int dir_fd, const char* name, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int fd = file_call_probe::forward_open("openat", dir_fd, name, flags, args);
    va_end(args);
    return fd;
}

// 32-bit builds with large-file offsets call this name instead.
int openat64(int dir_fd, const char* name, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int fd = file_call_probe::forward_open("openat64", dir_fd, name, flags, args);
    va_end(args);
    return fd;
}

int fsync(int fd)
{
    if (file_call_probe::Event* e = file_call_probe::note(Call::fsync))
        file_call_probe::path_of_descriptor(fd, e->path, sizeof e->path);
    static const auto real = file_call_probe::next<int (*)(int)>("fsync");
    return real(fd);
}

int renameat(int old_dir, const char* old_name, int new_dir, const char* new_name)
{
    if (file_call_probe::Event* e = file_call_probe::note(Call::rename)) {
        file_call_probe::path_in(old_dir, old_name, e->path, sizeof e->path);
        file_call_probe::path_in(new_dir, new_name, e->target, sizeof e->target);
    }
    static const auto real = file_call_probe::next<int (*)(int, const char*, int, const char*)>("renameat");
    return real(old_dir, old_name, new_dir, new_name);
}

} // extern "C"
