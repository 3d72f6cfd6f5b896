#pragma once

#include <expected>
#include <utility>

// VELTRIN_TRY(declaration, expression): evaluates an std::expected; on failure
// returns its error from the enclosing function (converted to that function's
// error type), otherwise moves the value into `declaration`.
//   VELTRIN_TRY(auto epoch, EpochID::make(raw));
#define VELTRIN_TRY_CONCAT_INNER(a, b) a##b
#define VELTRIN_TRY_CONCAT(a, b) VELTRIN_TRY_CONCAT_INNER(a, b)
#define VELTRIN_TRY_IMPL(result, declaration, expression)        \
    auto result = (expression);                                  \
    if (!result.has_value()) return std::unexpected(std::move(result).error()); \
    declaration = std::move(result).value()
#define VELTRIN_TRY(declaration, expression) \
    VELTRIN_TRY_IMPL(VELTRIN_TRY_CONCAT(veltrinTryResult_, __LINE__), declaration, expression)

// VELTRIN_CHECK(expression): returns the error of an std::expected<void, E> from the
// enclosing function. A single statement, so it may follow an unbraced `if`.
#define VELTRIN_CHECK(expression) \
    if (auto veltrinCheckResult = (expression); !veltrinCheckResult.has_value()) \
    return std::unexpected(std::move(veltrinCheckResult).error())
