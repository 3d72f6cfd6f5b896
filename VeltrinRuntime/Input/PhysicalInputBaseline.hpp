#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <set>
#include <string_view>

#include "LeaseModel/InputControl.hpp"
#include "LeaseModel/InputFlags.hpp"
#include "LeaseModel/InputModelError.hpp"

namespace veltrin {

// Refusals of the physical input ledger and its baseline; description() is the case name.
enum class PhysicalInputLedgerError : std::uint8_t { remoteEpochRequiresNeutralState, invalidBaselineFlags };

std::string_view description(PhysicalInputLedgerError error);

// Which baseline a ledger holds: the router resource generation when the baseline was
// begun, the capture run that reads it, and the last capture callback begun before it.
class PhysicalInputBaselineFence {
public:
    // zeroIdentifier when the resource generation or the tap generation is 0.
    static std::expected<PhysicalInputBaselineFence, InputModelError> make(std::uint64_t resourceGeneration,
                                                                           std::uint64_t tapGeneration,
                                                                           std::uint64_t callbackCutoff);

    std::uint64_t resourceGeneration() const { return resourceGeneration_; }
    std::uint64_t tapGeneration() const { return tapGeneration_; }
    std::uint64_t callbackCutoff() const { return callbackCutoff_; }

    bool operator==(const PhysicalInputBaselineFence&) const = default;

private:
    PhysicalInputBaselineFence(std::uint64_t resourceGeneration, std::uint64_t tapGeneration,
                               std::uint64_t callbackCutoff)
        : resourceGeneration_(resourceGeneration), tapGeneration_(tapGeneration), callbackCutoff_(callbackCutoff) {}
    std::uint64_t resourceGeneration_;
    std::uint64_t tapGeneration_;
    std::uint64_t callbackCutoff_;
};

// The physical input state read from the system when a capture run begins: the keys and
// buttons held and the modifier flags.
class PhysicalInputBaseline {
public:
    // invalidBaselineFlags for flags outside the supported mask.
    static std::expected<PhysicalInputBaseline, PhysicalInputLedgerError> make(PhysicalInputBaselineFence fence,
                                                                               std::set<InputKeyCode> keysDown,
                                                                               std::set<MouseButtonNumber> buttonsDown,
                                                                               InputFlags flags);

    const PhysicalInputBaselineFence& fence() const { return fence_; }
    const std::set<InputKeyCode>& keysDown() const { return keysDown_; }
    const std::set<MouseButtonNumber>& buttonsDown() const { return buttonsDown_; }
    InputFlags flags() const { return flags_; }

    bool operator==(const PhysicalInputBaseline&) const = default;

private:
    PhysicalInputBaseline(PhysicalInputBaselineFence fence, std::set<InputKeyCode> keysDown,
                          std::set<MouseButtonNumber> buttonsDown, InputFlags flags)
        : fence_(fence), keysDown_(std::move(keysDown)), buttonsDown_(std::move(buttonsDown)), flags_(flags) {}
    PhysicalInputBaselineFence fence_;
    std::set<InputKeyCode> keysDown_;
    std::set<MouseButtonNumber> buttonsDown_;
    InputFlags flags_;
};

}  // namespace veltrin

template <>
struct std::hash<veltrin::PhysicalInputBaselineFence> {
    std::size_t operator()(const veltrin::PhysicalInputBaselineFence& f) const noexcept;
};
