#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

namespace veltrin::testing_x11 {

// A private X server for the tests of this process: Xvfb, started on first use on a
// display number it picks itself (-displayfd), with no window manager, and stopped when
// the process ends (also if it dies: the server gets SIGTERM with its parent).
class XvfbServer {
public:
    // The server shared by the tests of this process.
    static XvfbServer& shared();
    // True where the environment variable CI is set (not empty): CI installs Xvfb,
    // so there a server that does not start fails the test instead of skipping it.
    static bool required();

    // A server of the caller's own (for tests that stop or resize it); `screen` is the
    // first screen's geometry, "<width>x<height>x<depth>". RandR can resize the screen
    // up to that size, never beyond.
    explicit XvfbServer(const std::string& screen = "1280x1024x24");
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Ends the server now.
    void stop();
    // The server's process (to stop and continue it); -1 when it is not running.
    pid_t pid() const { return pid_; }

    // ":N" once the server is up, else nothing; then unavailableReason() says why.
    const std::optional<std::string>& displayName() const { return displayName_; }
    const std::string& unavailableReason() const { return reason_; }

private:
    pid_t pid_ = -1;
    std::optional<std::string> displayName_;
    std::string reason_;
};

}  // namespace veltrin::testing_x11

// In a test body or SetUp: ends the test unless `server` is up; a skip saying why,
// or a failure where required() holds.
#define VELTRIN_REQUIRE_XVFB_SERVER(server)                                                          \
    if (const ::veltrin::testing_x11::XvfbServer& veltrinXvfb = (server); !veltrinXvfb.displayName()) { \
        if (::veltrin::testing_x11::XvfbServer::required()) {                                        \
            GTEST_FAIL() << "no X server, and CI is set, so this test must run: "                    \
                         << veltrinXvfb.unavailableReason();                                         \
        }                                                                                            \
        GTEST_SKIP() << "no X server for this test: " << veltrinXvfb.unavailableReason();           \
    }

// In a test body or SetUp: the shared server's display name, or the test ends as
// VELTRIN_REQUIRE_XVFB_SERVER says.
#define VELTRIN_REQUIRE_XVFB(name)                                                                   \
    VELTRIN_REQUIRE_XVFB_SERVER(::veltrin::testing_x11::XvfbServer::shared())                        \
    const std::string name = *::veltrin::testing_x11::XvfbServer::shared().displayName()
