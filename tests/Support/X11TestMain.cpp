// The main of the test programs that use Xlib from several threads: Xlib's own locks exist
// only for what is opened after XInitThreads, so it runs before any test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

int main(int argc, char** argv) {
    XInitThreads();
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
