#include "VeltrinRovoriApp/UserFacingErrorDescription.hpp"

#include "Toolkit/UnicodeText.hpp"
#include "VeltrinRuntime/Configuration/RuntimeConfigurationError.hpp"

namespace veltrin {

std::string userFacingErrorDescription(const AppError& error, std::string_view fallback) {
    if (const auto* configuration = error.as<RuntimeConfigurationError>()) {
        return std::string(userFacingErrorDescription(*configuration));
    }
    if (const auto& localized = error.localizedDescription()) {
        const std::string_view trimmed = trimmedWhitespaceAndNewlines(*localized);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::string(fallback);
}

}  // namespace veltrin
