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

    // A server of the caller's own (for tests that stop it).
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Ends the server now.
    void stop();

    // ":N" once the server is up, else nothing; then unavailableReason() says why.
    const std::optional<std::string>& displayName() const { return displayName_; }
    const std::string& unavailableReason() const { return reason_; }

private:
    pid_t pid_ = -1;
    std::optional<std::string> displayName_;
    std::string reason_;
};

}  // namespace veltrin::testing_x11

// In a test body: the display name, or skip the test saying why there is none.
#define VELTRIN_REQUIRE_XVFB(name)                                                                   \
    const auto& name##Optional = ::veltrin::testing_x11::XvfbServer::shared().displayName();         \
    if (!name##Optional) {                                                                           \
        GTEST_SKIP() << "no X server for this test: "                                                \
                     << ::veltrin::testing_x11::XvfbServer::shared().unavailableReason();            \
    }                                                                                                \
    const std::string name = *name##Optional
