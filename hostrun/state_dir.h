#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace hostrun {

// The host's cache and device history in a directory, for one device:
//   cache.bin    the last record handed to SendSP, replaced atomically
//                (written to a temporary file of its own name, flushed to
//                disk, renamed, the directory flushed), so a crash leaves the
//                old or the new one;
//   history.bin  every record handed to SaveDeviceHistory, appended whole
//                with one write, so the file only ever holds whole records;
//   lock         held (flock) for the whole run, with the holder's process
//                id, so that one runner at a time uses the directory.
// The directory and every file in it must be the user's own directory and
// regular files: links, FIFOs, devices and other users' files are refused
// before anything is changed, and no open follows a link or waits on a FIFO.
class StateDir {
public:
    StateDir(std::string dir, unsigned record_size);
    ~StateDir();
    StateDir(const StateDir&) = delete;
    StateDir& operator=(const StateDir&) = delete;

    // Creates the directory when missing, checks its entries and takes its
    // lock (with this runner's process id in it), and changes nothing else:
    // a run that is refused later (another meter's directory, the line)
    // leaves the cache and history as they were. False with the reason when
    // the directory cannot be used or is another runner's.
    bool claim(std::string& reason);
    // Once claimed and the run is known to go ahead: removes stale
    // temporaries and opens the history. A torn last record (a runner killed
    // mid-write on a file system that allows it) is cut off; `notes` gets a
    // line saying so.
    bool open(std::string& reason, std::vector<std::string>& notes);
    // The cached record, when the cache holds exactly one record, and when
    // it was written (the file's own modification time): the time the meter
    // was read, whatever time the runner restarts at.
    bool load_cache(std::string& image, std::chrono::system_clock::time_point& written,
                    std::vector<std::string>& notes) const;
    // Moves cache.bin to `name` in the directory (replacing an older file of
    // that name), so that this run's records do not overwrite it.
    bool set_cache_aside(const std::string& name, std::string& reason);

    bool save_cache(const unsigned char* data, unsigned length, std::string& reason);
    bool append_history(const unsigned char* data, unsigned length, std::string& reason);

    std::string cache_path() const { return path_of(kCache); }
    std::string history_path() const { return path_of(kHistory); }
    std::string path_of(const std::string& name) const { return dir_ + "/" + name; }

private:
    static constexpr const char* kCache = "cache.bin";
    static constexpr const char* kHistory = "history.bin";
    static constexpr const char* kLock = "lock";
    // Temporaries are this prefix and a name of their own.
    static constexpr const char* kTempPrefix = "cache.bin.tmp-";

    bool open_directory(std::string& reason);
    bool check_entries(std::string& reason) const;
    bool take_lock(std::string& reason);
    bool open_history(std::string& reason, std::vector<std::string>& notes);
    void remove_stale_temporaries() const;
    // Opens a file of the directory without following a link or waiting on a
    // FIFO, and checks that it is the user's regular file.
    int open_entry(const char* name, int flags, std::string& reason) const;

    std::string dir_;
    unsigned record_size_;
    int dir_fd_ = -1;
    int lock_fd_ = -1;
    int history_fd_ = -1;
};

// The folder that holds one state directory per meter (DIR/<slave id>/) when
// several meters share a line: created when missing, and refused unless it
// is the user's own directory (not a link), as a state directory is.
bool make_state_parent(const std::string& dir, std::string& reason);

} // namespace hostrun
