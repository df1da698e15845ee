#pragma once

// A test's view of the file calls its process makes: while recording, every
// openat, fsync and renameat of the process is noted with the path it acts
// on (the library that defines them is linked into the test and stands in
// front of the C library's). Calls go on to the C library unchanged.
namespace file_call_probe {

enum class Call { open, fsync, rename };

struct Event {
    Call call;
    int flags;        // open: the flags given
    char path[512];   // open: the file; fsync: the open file; rename: the old name
    char target[512]; // rename: the new name
};

void start();
void stop();
int count();
const Event& event(int index);

} // namespace file_call_probe
