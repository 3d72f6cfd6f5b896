#include "SecretServiceSandbox.hpp"

#include <cstdlib>

namespace veltrin::testing_secrets {

SecretServiceSandbox& SecretServiceSandbox::shared() {
    static SecretServiceSandbox sandbox;
    return sandbox;
}

SecretServiceSandbox::SecretServiceSandbox() : script_(VELTRIN_SECRET_SERVICE_SANDBOX) {
    if (script_.startFailure()) {
        unavailable_ = script_.startFailure();
        return;
    }
    const std::string line = request("");
    if (line.rfind("bus ", 0) == 0) {
        // Before libsecret's first connection: it reads the address once.
        setenv("DBUS_SESSION_BUS_ADDRESS", line.substr(4).c_str(), 1);
    } else if (line.rfind("skip ", 0) == 0) {
        unavailable_ = line.substr(5);
    } else {
        unavailable_ = "FAILED secret-service-sandbox said: " + line;
    }
}

std::optional<std::string> SecretServiceSandbox::unavailable() const {
    if (!unavailable_) return std::nullopt;
    const char* ci = std::getenv("CI");
    if (ci && *ci && !unavailable_->starts_with("FAILED")) return "FAILED (CI is set) " + *unavailable_;
    return unavailable_;
}

std::string SecretServiceSandbox::request(const std::string& command) { return script_.request(command); }

}  // namespace veltrin::testing_secrets
