#include "VeltrinInputInjector/InjectorSelfTestPost.hpp"

#include <cmath>

namespace veltrin {

std::expected<InjectorSelfTestPosition, InjectorServiceError> InjectorSelfTestPosition::make(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return std::unexpected(InjectorServiceError::invalidSelfTestPosition());
    return InjectorSelfTestPosition(x, y);
}

std::expected<InjectorSelfTestPost, InjectorServiceError> InjectorSelfTestPost::make(std::uint64_t nonce,
                                                                                     InjectorSelfTestPosition position) {
    if (nonce == 0) return std::unexpected(InjectorServiceError::zeroNonce());
    return InjectorSelfTestPost(nonce, position);
}

}  // namespace veltrin
