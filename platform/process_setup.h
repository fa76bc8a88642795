#pragma once
// What the process needs before anything opens a file.
//
// File descriptors 0 to 2 are open: a program started with one of them
// closed would hand that number to the next file or socket it opens (a
// library's socket read as standard input, a warning written into a
// recording). Each closed one is opened on /dev/null.
//
// A file-size limit makes a write fail with EFBIG, as a full disk does, and
// the output that hit it says so; the signal it would raise (SIGXFSZ) would
// end the program mid-transmission with its files half written.
namespace platform {

void prepare_process();

}  // namespace platform
