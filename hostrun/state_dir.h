#pragma once

#include <string>
#include <vector>

namespace hostrun {

// The host's cache and device history in a directory, for one device:
//   cache.bin    the last record handed to SendSP, replaced atomically
//                (written to a temporary file, flushed to disk, renamed, the
//                directory flushed), so a crash leaves the old or the new one;
//   history.bin  every record handed to SaveDeviceHistory, appended whole
//                with one write, so the file only ever holds whole records.
class StateDir {
public:
    StateDir(std::string dir, unsigned record_size);
    ~StateDir();
    StateDir(const StateDir&) = delete;
    StateDir& operator=(const StateDir&) = delete;

    // Creates the directory when missing and opens the history. A torn last
    // record (a runner killed mid-write on a file system that allows it) is
    // cut off; `notes` gets a line saying so. False with the reason when the
    // directory cannot be used.
    bool open(std::string& reason, std::vector<std::string>& notes);
    // The cached record, when the cache holds exactly one record.
    bool load_cache(std::string& image, std::vector<std::string>& notes) const;

    bool save_cache(const unsigned char* data, unsigned length, std::string& reason);
    bool append_history(const unsigned char* data, unsigned length, std::string& reason);

    std::string cache_path() const { return dir_ + "/cache.bin"; }
    std::string history_path() const { return dir_ + "/history.bin"; }

private:
    std::string dir_;
    unsigned record_size_;
    int history_fd_ = -1;
    int dir_fd_ = -1;
};

} // namespace hostrun
