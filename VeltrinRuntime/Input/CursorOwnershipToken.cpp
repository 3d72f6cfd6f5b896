#include "VeltrinRuntime/Input/CursorOwnershipToken.hpp"

#include "Toolkit/Hashing.hpp"

std::size_t std::hash<veltrin::CursorOwnershipToken>::operator()(
    const veltrin::CursorOwnershipToken& token) const noexcept {
    return veltrin::hashValues(token.sessionID, token.epoch);
}
