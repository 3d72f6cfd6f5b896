#pragma once

#include <cstdint>
#include <string>

namespace veltrin {

// A secret store failure other than a missing item: `unexpectedStatus` with the store's
// status (on the Secret Service the GError code) and its message. Two errors are equal when
// their statuses are; the message only explains. Neither ever holds secret bytes.
struct KeychainRepositoryError {
    std::int32_t status = 0;
    std::string message;

    static KeychainRepositoryError unexpectedStatus(std::int32_t status, std::string message = {}) {
        return {status, std::move(message)};
    }

    // "unexpectedStatus(<status>)", then the message when there is one.
    std::string description() const {
        std::string text = "unexpectedStatus(" + std::to_string(status) + ")";
        if (!message.empty()) text += ": " + message;
        return text;
    }

    bool operator==(const KeychainRepositoryError& other) const { return status == other.status; }
};

}  // namespace veltrin
