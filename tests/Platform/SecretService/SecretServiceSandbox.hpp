#pragma once

#include <optional>
#include <string>

#include "Support/SandboxScript.hpp"

namespace veltrin::testing_secrets {

// The test process's private Secret Service (the secret-service-sandbox script beside this
// file): a session bus of its own, made this process's session bus before libsecret first
// connects, with gnome-keyring-daemon on it, unlocked. Everything goes away when the process ends.
class SecretServiceSandbox {
public:
    static SecretServiceSandbox& shared();

    // Why there is no private Secret Service, or nothing. Starts with "FAILED" where CI is set,
    // since there it must run.
    std::optional<std::string> unavailable() const;

    // Locks the default collection; restarts the daemon unlocked; stops it; stops it from
    // answering (SIGSTOP, its bus name kept) and lets it answer again. True on "ok".
    bool lock() { return request("lock") == "ok"; }
    bool restart() { return request("restart") == "ok"; }
    bool stop() { return request("stop") == "ok"; }
    bool pause() { return request("pause") == "ok"; }
    bool resume() { return request("resume") == "ok"; }

private:
    SecretServiceSandbox();
    std::string request(const std::string& command);

    testing::SandboxScript script_;
    std::optional<std::string> unavailable_;
};

}  // namespace veltrin::testing_secrets
