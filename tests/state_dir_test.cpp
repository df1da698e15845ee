// The runner's state directory, driven directly: what its lock file holds,
// how its files are opened, written and replaced, and what a write leaves
// behind. The file calls are seen through the probe linked into this test.
#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "hostrun/state_dir.h"
#include "tests/support/file_call_probe.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr unsigned kRecord = 223;

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

off_t size_of(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

int open_descriptors()
{
    int count = 0;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(fds))
            count += entry->d_name[0] != '.';
        ::closedir(fds);
    }
    return count;
}

class StateDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        record_.assign(kRecord, 0);
        for (unsigned k = 0; k < kRecord; ++k)
            record_[k] = static_cast<unsigned char>(k * 7 + 1);
    }
    void TearDown() override { state_.reset(); }

    // A state directory claimed and opened, as the runner does at start.
    hostrun::StateDir& opened()
    {
        state_ = std::make_unique<hostrun::StateDir>(dir_, kRecord);
        std::string reason;
        std::vector<std::string> notes;
        EXPECT_TRUE(state_->claim(reason)) << reason;
        EXPECT_TRUE(state_->open(reason, notes)) << reason;
        notes_ = notes;
        return *state_;
    }
    std::string path(const char* name) const { return dir_ + "/" + name; }

    TempDir root_{"state-dir-test"};
    const std::string dir_ = root_.path() + "/state";
    std::vector<unsigned char> record_;
    std::unique_ptr<hostrun::StateDir> state_;
    std::vector<std::string> notes_;
};

// A lock file left by a runner of a longer process id holds this runner's id
// alone, not the tail of the old one after it.
TEST_F(StateDirTest, LockHoldsThisRunnersProcessIdAlone)
{
    ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
    write_file(path("lock"), "123456789012345678\n");
    opened();
    EXPECT_EQ(read_file(path("lock")), std::to_string(::getpid()) + "\n");
}

// Every file of the directory is opened with O_NOFOLLOW: a link put there
// after the entries were looked at is never followed.
TEST_F(StateDirTest, NoStateFileIsOpenedThroughALink)
{
    file_call_probe::start();
    hostrun::StateDir& state = opened();
    std::string reason;
    ASSERT_TRUE(state.save_cache(record_.data(), kRecord, reason)) << reason;
    ASSERT_TRUE(state.append_history(record_.data(), kRecord, reason)) << reason;
    std::string image;
    std::chrono::system_clock::time_point written;
    std::vector<std::string> notes;
    ASSERT_TRUE(state.load_cache(image, written, notes));
    file_call_probe::stop();
    std::vector<std::string> opened_files;
    for (int k = 0; k < file_call_probe::count(); ++k) {
        const file_call_probe::Event& e = file_call_probe::event(k);
        const std::string file = e.path;
        if (e.call != file_call_probe::Call::open || file.rfind(dir_ + "/", 0) != 0)
            continue;
        opened_files.push_back(file.substr(dir_.size() + 1));
        EXPECT_NE(e.flags & O_NOFOLLOW, 0) << file;
    }
    // The lock, the history, the cache's temporary and the cache itself.
    EXPECT_GE(opened_files.size(), 4u);
    for (const char* name : {"lock", "history.bin", "cache.bin"})
        EXPECT_NE(std::find(opened_files.begin(), opened_files.end(), name), opened_files.end()) << name;
}

// The new cache is on the disk before it replaces the old one, and the
// directory is flushed after the rename: a crash leaves the old or the new
// record, never an empty file.
TEST_F(StateDirTest, CacheIsFlushedBeforeItsRenameAndTheDirectoryAfter)
{
    hostrun::StateDir& state = opened();
    std::string reason;
    file_call_probe::start();
    ASSERT_TRUE(state.save_cache(record_.data(), kRecord, reason)) << reason;
    file_call_probe::stop();
    int rename_at = -1;
    for (int k = 0; k < file_call_probe::count(); ++k)
        if (file_call_probe::event(k).call == file_call_probe::Call::rename &&
            file_call_probe::event(k).target == path("cache.bin"))
            rename_at = k;
    ASSERT_GE(rename_at, 0) << "cache.bin was not renamed into place";
    const std::string temporary = file_call_probe::event(rename_at).path;
    bool temporary_flushed = false;
    bool directory_flushed = false;
    for (int k = 0; k < file_call_probe::count(); ++k) {
        const file_call_probe::Event& e = file_call_probe::event(k);
        if (e.call != file_call_probe::Call::fsync)
            continue;
        temporary_flushed = temporary_flushed || (k < rename_at && e.path == temporary);
        directory_flushed = directory_flushed || (k > rename_at && e.path == dir_);
    }
    EXPECT_TRUE(temporary_flushed) << temporary << " not flushed before its rename";
    EXPECT_TRUE(directory_flushed) << dir_ << " not flushed after the rename";
    EXPECT_EQ(read_file(path("cache.bin")), std::string(record_.begin(), record_.end()));
}

// Rounds of writes leave as many descriptors open as there were before them.
TEST_F(StateDirTest, WritesLeaveNoDescriptorOpen)
{
    hostrun::StateDir& state = opened();
    const int before = open_descriptors();
    std::string reason;
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(state.save_cache(record_.data(), kRecord, reason)) << reason;
        ASSERT_TRUE(state.append_history(record_.data(), kRecord, reason)) << reason;
        std::string image;
        std::chrono::system_clock::time_point written;
        std::vector<std::string> notes;
        ASSERT_TRUE(state.load_cache(image, written, notes));
    }
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(size_of(path("history.bin")), 20 * static_cast<off_t>(kRecord));
}

// A torn last record (a runner killed mid-write) is cut off at start, and only it.
TEST_F(StateDirTest, TornHistoryTailIsCutOffAtStart)
{
    ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
    const std::string whole(2 * kRecord, 'w');
    write_file(path("history.bin"), whole + std::string(100, 't'));
    opened();
    EXPECT_EQ(read_file(path("history.bin")), whole);
    ASSERT_EQ(notes_.size(), 1u);
    EXPECT_NE(notes_[0].find("cut off a torn last record of 100 bytes"), std::string::npos) << notes_[0];
}

// A record that only partly fits (the file size limit, as a full disk) is
// taken back: the history keeps whole records only.
TEST_F(StateDirTest, ShortHistoryWriteIsTakenBack)
{
    hostrun::StateDir& state = opened();
    std::string reason;
    ASSERT_TRUE(state.append_history(record_.data(), kRecord, reason)) << reason;
    ASSERT_TRUE(state.append_history(record_.data(), kRecord, reason)) << reason;
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limit = saved;
    limit.rlim_cur = 2 * kRecord + 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool appended = state.append_history(record_.data(), kRecord, reason);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(appended);
    EXPECT_NE(reason.find("short write"), std::string::npos) << reason;
    EXPECT_EQ(size_of(path("history.bin")), 2 * static_cast<off_t>(kRecord));
}

} // namespace
