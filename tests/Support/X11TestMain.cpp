// The main of the test programs that use Xlib from several threads: Xlib's own locks exist
// only for what is opened after XInitThreads, so it runs before any test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#if defined(__SANITIZE_THREAD__)
// libX11 (1.8.4) unlocks the display in its I/O error path, and the call that met the lost
// connection (Xlib's own, or libXi's) unlocks it again on its way out: ThreadSanitizer would
// report that second unlock on every connection lost mid-call, and even a suppressed report
// stops the thread for as long as its stack takes to symbolize, past a tap's 1 s dead-man on a
// busy machine. So mutex misuse goes unreported in these programs (the code under test locks
// std::mutex through guards only); races, and lock-order inversions, are still reported.
extern "C" const char* __tsan_default_options() { return "report_mutex_bugs=0"; }
#endif

int main(int argc, char** argv) {
    XInitThreads();
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
