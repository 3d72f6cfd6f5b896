#include "VeltrinRovoriApp/AppErrorWrapping.hpp"

#include <type_traits>
#include <variant>

namespace veltrin {

std::string description(const ConfigurationError& error) { return describe(error); }

AppError appError(const ConfigurationError& error) {
    return std::visit(
        [&error](const auto& typed) -> AppError {
            using Typed = std::remove_cvref_t<decltype(typed)>;
            if constexpr (DescribedError<Typed>) {
                return AppError(typed);
            } else {
                return AppError(error);
            }
        },
        error);
}

AppError appError(const CalibrationLayoutReadError& error) {
    return std::visit([](const auto& typed) { return AppError(typed); }, error);
}

std::string_view description(RuntimeBootstrapError error) {
    switch (error) {
        case RuntimeBootstrapError::activeCredentialUnavailable: return "activeCredentialUnavailable";
        case RuntimeBootstrapError::draftInvalid: return "draftInvalid";
    }
    return "unknown";
}

AppError appError(const RuntimeBootstrapFailure& error) {
    if (const auto* own = std::get_if<RuntimeBootstrapError>(&error)) return AppError(*own);
    return appError(std::get<ConfigurationError>(error));
}

}  // namespace veltrin
