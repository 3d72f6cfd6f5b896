#pragma once

#include <any>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace veltrin {

// An error type the app layer carries: it has a default description (`description(error)`,
// found next to the type) and may have a user-facing text (`localizedDescription(error)`).
// The description is checked first: asking whether a result type holding an AppError is
// copy-constructible would ask this concept about that type again.
template <typename E>
concept DescribedError = requires(const E& error) {
    { description(error) } -> std::convertible_to<std::string_view>;
} && std::copy_constructible<E>;

template <typename E>
concept LocalizedError = requires(const E& error) {
    { localizedDescription(error) } -> std::convertible_to<std::optional<std::string>>;
};

namespace app_error_detail {
template <typename E>
std::string defaultDescription(const E& error) {
    return std::string(description(error));
}
template <typename E>
std::optional<std::string> userDescription(const E& error) {
    if constexpr (LocalizedError<E>) {
        return localizedDescription(error);
    } else {
        return std::nullopt;
    }
}
}  // namespace app_error_detail

// The one value every failure of the app layer travels in: the original typed error,
// unchanged, with its default description and, where its type gives one, its user-facing
// text; or the cancellation of the operation. Passing an AppError on passes the same value.
class AppError {
public:
    // AppError itself is ruled out first: checking DescribedError<AppError> asks again
    // whether AppError is copy-constructible, which depends on this constructor.
    template <typename E>
        requires(!std::same_as<std::remove_cvref_t<E>, AppError>) && DescribedError<E>
    AppError(E error)  // NOLINT(google-explicit-constructor): every typed error converts
        : description_(app_error_detail::defaultDescription(error)),
          localized_(app_error_detail::userDescription(error)),
          error_(std::move(error)) {}

    static AppError cancellation();

    bool isCancellation() const { return !error_.has_value(); }

    template <typename E>
    bool is() const {
        return error_.type() == typeid(E);
    }
    // The wrapped error when it is an E, else null.
    template <typename E>
    const E* as() const {
        return std::any_cast<E>(&error_);
    }

    // The wrapped error's default description ("cancelled" for the cancellation).
    const std::string& description() const { return description_; }
    // The text a person is shown, when the error's type gives one.
    const std::optional<std::string>& localizedDescription() const { return localized_; }

private:
    AppError() : description_("cancelled") {}

    std::string description_;
    std::optional<std::string> localized_;
    std::any error_;
};

}  // namespace veltrin
