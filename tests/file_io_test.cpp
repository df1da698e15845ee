// What the runner and the tools share for files: writes that finish, a file
// replaced whole with the mode asked for, a regular file opened without
// waiting.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "hostrun/regular_file.h"
#include "hostrun/replace_file.h"
#include "hostrun/write_all.h"
#include "tests/support/temp_dir.h"

namespace {

class FileIoTest : public ::testing::Test {
protected:
    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static mode_t mode_of(const std::string& path)
    {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
    }

    TempDir temp_{"file-io-test"};
    const std::string dir_ = temp_.path();
};

volatile std::sig_atomic_t alarms = 0;
void count_alarm(int) { alarms = alarms + 1; }

// More than a pipe holds, to a slow reader, while a timer's signal (without
// SA_RESTART) keeps interrupting the writer: its writes are cut short or
// fail with EINTR, and all of it still arrives in order. A pipe without a
// reader fails with the reason.
TEST_F(FileIoTest, WriteAllGoesOnAfterSignalsAndPartialWrites)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::string sent(1 << 20, '\0');
    for (std::size_t k = 0; k < sent.size(); ++k)
        sent[k] = static_cast<char>(k * 131 + k / 4096);
    std::string received;
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    std::thread reader([&] {
        pthread_sigmask(SIG_BLOCK, &alarm_only, nullptr);
        char chunk[65536];
        for (ssize_t n; (n = ::read(ends[0], chunk, sizeof chunk)) > 0;) {
            received.append(chunk, static_cast<std::size_t>(n));
            ::usleep(2000);
        }
    });
    struct sigaction action {};
    struct sigaction saved {};
    action.sa_handler = count_alarm;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGALRM, &action, &saved), 0);
    const itimerval every_ms{{0, 1000}, {0, 1000}};
    const itimerval off{};
    alarms = 0;
    ::setitimer(ITIMER_REAL, &every_ms, nullptr);
    const bool written = hostrun::write_all_blocking(ends[1], sent.data(), sent.size());
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &saved, nullptr);
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);
    EXPECT_TRUE(written);
    EXPECT_GT(alarms, 0);
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);

    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    const auto old_handler = std::signal(SIGPIPE, SIG_IGN);
    errno = 0;
    EXPECT_FALSE(hostrun::write_all_blocking(ends[1], "x", 1));
    EXPECT_EQ(errno, EPIPE);
    std::signal(SIGPIPE, old_handler);
    ::close(ends[1]);
}

// A file replaced by path gets the mode asked for whatever the umask; in a
// directory it gets the mode less the umask. No temporary stays behind.
TEST_F(FileIoTest, ReplacedFilesTakeTheirModeAndLeaveNothingElse)
{
    const mode_t saved = ::umask(077);
    std::string reason;
    const std::string record = dir_ + "/record.json";
    EXPECT_TRUE(hostrun::replace_file_at(record, "first", 5, 0644, reason)) << reason;
    EXPECT_TRUE(hostrun::replace_file_at(record, "second", 6, 0644, reason)) << reason;
    const int dir_fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_TRUE(hostrun::replace_file({dir_fd, dir_, "cache.bin", "cache.bin.tmp-"}, "cached", 6, reason)) << reason;
    ::close(dir_fd);
    ::umask(saved);
    EXPECT_EQ(read(record), "second");
    EXPECT_EQ(mode_of(record), 0644u);
    EXPECT_EQ(read(dir_ + "/cache.bin"), "cached");
    EXPECT_EQ(mode_of(dir_ + "/cache.bin"), 0600u);
    EXPECT_EQ(std::system(("test \"$(ls -A '" + dir_ + "' | tr '\\n' ' ')\" = 'cache.bin record.json '").c_str()), 0);
}

// A directory, a FIFO without a writer and a file over the limit are refused
// at once, each as what it is; a small regular file opens.
TEST_F(FileIoTest, OnlySmallRegularFilesOpen)
{
    const std::string fifo = dir_ + "/fifo";
    const std::string large = dir_ + "/large";
    const std::string small = dir_ + "/small";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(large) << std::string(101, 'x');
    std::ofstream(small) << std::string(100, 'x');
    const struct {
        std::string path;
        hostrun::RegularFile::Fault fault;
    } cases[] = {
        {dir_, hostrun::RegularFile::not_regular},
        {fifo, hostrun::RegularFile::not_regular},
        {large, hostrun::RegularFile::too_large},
        {dir_ + "/missing", hostrun::RegularFile::cannot_open},
        {small, hostrun::RegularFile::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const hostrun::RegularFile file = hostrun::open_regular_file(AT_FDCWD, c.path, O_RDONLY, 100);
        EXPECT_EQ(file.fault, c.fault);
        EXPECT_EQ(file.fd >= 0, c.fault == hostrun::RegularFile::none);
        if (file.fd >= 0)
            ::close(file.fd);
    }
}

// The read stops one byte past the limit: a file that grew after it was
// looked at shows as longer than the limit, never as cut at it.
TEST_F(FileIoTest, ReadWithinStopsOneBytePastTheLimit)
{
    const std::string path = dir_ + "/grown";
    std::ofstream(path) << std::string(150, 'g');
    for (const std::size_t limit : {std::size_t{100}, std::size_t{149}, std::size_t{150}, std::size_t{4096}}) {
        SCOPED_TRACE(limit);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::string text;
        EXPECT_TRUE(hostrun::read_within(fd, limit, text));
        ::close(fd);
        EXPECT_EQ(text, std::string(std::min<std::size_t>(150, limit + 1), 'g'));
    }
    std::string text;
    EXPECT_FALSE(hostrun::read_within(-1, 10, text));
    EXPECT_EQ(errno, EBADF);
}

} // namespace
