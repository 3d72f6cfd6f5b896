#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "VeltrinRovoriApp/SecretPasteboard.hpp"

namespace veltrin {

// The desktop clipboard (Qt's clipboard mode; on X11 the CLIPBOARD selection). X11 keeps
// no change count: this one counts its own writes and clears, and every change reported
// while another client owns the clipboard. Use it on the GUI thread of a running
// QGuiApplication.
class SystemSecretPasteboard final : public SecretPasteboard {
public:
    SystemSecretPasteboard();
    ~SystemSecretPasteboard() override;

    std::int64_t changeCount() const override;
    std::optional<std::string> currentString() const override;
    void clearContents() override;
    bool writeString(const std::string& text) override;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace veltrin
