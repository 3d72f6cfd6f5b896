#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <variant>

#include "VeltrinRuntime/Input/CursorOwnershipToken.hpp"

namespace veltrin {

// What the input control plane asks of the host cursor: park it once the satellite
// has committed the route of an epoch, restore it once input has settled on the host.
class CursorIntent {
public:
    struct ParkAfterRemoteCommit {
        CursorOwnershipToken token;
        bool operator==(const ParkAfterRemoteCommit&) const = default;
    };
    struct RestoreAfterHostSettlement {
        CursorOwnershipToken token;
        bool operator==(const RestoreAfterHostSettlement&) const = default;
    };
    using Value = std::variant<ParkAfterRemoteCommit, RestoreAfterHostSettlement>;
    enum class Case : std::uint8_t { parkAfterRemoteCommit, restoreAfterHostSettlement };

    Value value;

    static CursorIntent parkAfterRemoteCommit(const CursorOwnershipToken& token) { return {ParkAfterRemoteCommit{token}}; }
    static CursorIntent restoreAfterHostSettlement(const CursorOwnershipToken& token) {
        return {RestoreAfterHostSettlement{token}};
    }

    Case kind() const { return static_cast<Case>(value.index()); }
    const CursorOwnershipToken& token() const {
        return std::visit([](const auto& c) -> const CursorOwnershipToken& { return c.token; }, value);
    }
    std::string_view description() const;

    bool operator==(const CursorIntent&) const = default;
};

}  // namespace veltrin

template <>
struct std::hash<veltrin::CursorIntent> {
    std::size_t operator()(const veltrin::CursorIntent& intent) const noexcept;
};
