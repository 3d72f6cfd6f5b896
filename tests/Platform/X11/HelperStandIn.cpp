#include "HelperStandIn.hpp"

#include <utility>
#include <vector>

namespace veltrin::testing_x11 {

namespace {

// A key or button edge: the control and whether it goes down.
std::optional<std::pair<InputControl, bool>> heldControl(const InputEvent& event) {
    if (const auto* down = std::get_if<InputEvent::KeyDown>(&event.value)) {
        return std::pair{InputControl::key(down->payload.keyCode), true};
    }
    if (const auto* up = std::get_if<InputEvent::KeyUp>(&event.value)) {
        return std::pair{InputControl::key(up->payload.keyCode), false};
    }
    if (const auto* down = std::get_if<InputEvent::MouseButtonDown>(&event.value)) {
        return std::pair{InputControl::button(down->payload.button()), true};
    }
    if (const auto* up = std::get_if<InputEvent::MouseButtonUp>(&event.value)) {
        return std::pair{InputControl::button(up->payload.button()), false};
    }
    return std::nullopt;
}

}  // namespace

HelperStandIn::HelperStandIn(std::shared_ptr<const ContinuousTimeSource> clock, std::string displayName)
    : clock_(std::move(clock)), displayName_(std::move(displayName)), releaser_(displayName_), sink_(makeSink()) {}

bool HelperStandIn::ready() const { return sink_ != nullptr; }

void HelperStandIn::arm(const LeaseFenceIdentity& fence, ContinuousInstant expiresAt) {
    std::lock_guard lock(mutex_);
    fence_ = fence;
    expiresAt_ = expiresAt;
}

void HelperStandIn::post(std::span<const TaggedInputEvent> events) {
    std::lock_guard lock(mutex_);
    for (const auto& tagged : events) {
        if (!admitsLocked(tagged.fence) || !sink_) continue;
        const auto held = heldControl(tagged.event);
        if (!held) continue;
        if (sink_->perform(InjectorSinkEffect::post(InjectorPostCommand::ordinaryInput(tagged))) !=
            InjectorSinkResult::posted) {
            continue;
        }
        if (held->second) {
            ledger_.insert(held->first);
        } else {
            ledger_.erase(held->first);
        }
    }
}

void HelperStandIn::close() {
    std::lock_guard lock(mutex_);
    closeLocked();
}

void HelperStandIn::kill() {
    std::lock_guard lock(mutex_);
    fence_.reset();
    sink_.reset();
    releaser_.release(std::vector<InputControl>(ledger_.begin(), ledger_.end()));
    ledger_.clear();
    sink_ = makeSink();
    for (std::uint16_t code = InputKeyCode::supportedMinimum; code <= InputKeyCode::supportedMaximum; ++code) {
        releaseLocked(InputControl::key(*InputKeyCode::make(code)));
    }
    for (std::uint8_t button = MouseButtonNumber::supportedMinimum; button <= MouseButtonNumber::supportedMaximum;
         ++button) {
        releaseLocked(InputControl::button(*MouseButtonNumber::make(button)));
    }
}

// The helper's lease check: an event of another session, epoch or generation is refused, and
// one past the expiry closes the lease.
bool HelperStandIn::admitsLocked(const LeaseFenceIdentity& fence) {
    if (!fence_ || fence != *fence_) return false;
    if (clock_->now() < expiresAt_) return true;
    closeLocked();
    return false;
}

void HelperStandIn::closeLocked() {
    fence_.reset();
    for (const auto& control : ledger_) releaseLocked(control);
    ledger_.clear();
}

void HelperStandIn::releaseLocked(const InputControl& control) {
    if (!sink_) return;
    const auto cleanup = control.isKey() ? InjectorCleanupPost::keyUp(std::get<InputKeyCode>(control.value))
                                         : InjectorCleanupPost::buttonUp(std::get<MouseButtonNumber>(control.value));
    sink_->perform(InjectorSinkEffect::post(InjectorPostCommand::cleanup(cleanup)));
}

std::unique_ptr<XTestEventPostSink> HelperStandIn::makeSink() const {
    auto sink = std::make_unique<XTestEventPostSink>(clock_, displayName_);
    return sink->connect() ? std::move(sink) : nullptr;
}

}  // namespace veltrin::testing_x11
