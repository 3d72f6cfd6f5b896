#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veltrin {

// Why handing the invitation on as a file failed. `cancelled` has no text: nothing is shown.
enum class PairingShareError {
    invalidPayload,
    shareAlreadyInProgress,
    exportFailed,
    airDropUnavailable,
    sharingFailed,
    cancelled,
    timedOut,
};

std::string_view description(PairingShareError error);
std::optional<std::string> localizedDescription(PairingShareError error);

}  // namespace veltrin
