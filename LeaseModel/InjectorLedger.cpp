#include "LeaseModel/InjectorLedger.hpp"

#include <limits>

namespace veltrin {

std::optional<LedgerApplicationResult> stateVersionVerdict(bool changesReliableState, InputStateVersion current,
                                                           InputStateVersion carried) {
    const std::uint64_t v = current.rawValue();
    const std::uint64_t e = carried.rawValue();
    if (e < v) return LedgerApplicationResult::abortEpoch(InputModelError::stateVersionRegression());
    if (changesReliableState) {
        if (v == std::numeric_limits<std::uint64_t>::max()) {
            return LedgerApplicationResult::abortEpoch(InputModelError::identifierOverflow());
        }
        if (e != v + 1) return LedgerApplicationResult::abortEpoch(InputModelError::stateVersionRegression());
    } else if (e != v) {
        return LedgerApplicationResult::abortEpoch(InputModelError::stateVersionRegression());
    }
    return std::nullopt;
}

std::set<MouseButtonNumber> InjectorLedger::pendingButtons() const {
    std::set<MouseButtonNumber> buttons;
    for (const auto& control : downs_) {
        if (const auto* button = std::get_if<MouseButtonNumber>(&control.value)) buttons.insert(*button);
    }
    return buttons;
}

void InjectorLedger::beginEpoch(const SessionID& sessionID, EpochID epoch) {
    sessionID_ = sessionID;
    epoch_ = epoch;
    downs_.clear();
    openScrollSegments_.clear();
    stateVersion_ = InputStateVersion(0);
}

bool InjectorLedger::inEpoch(const LeaseFenceIdentity& fence) const {
    return sessionID_ && epoch_ && stateVersion_ && *sessionID_ == fence.sessionID && *epoch_ == fence.epoch;
}

void InjectorLedger::updateScrollSegments(std::set<std::uint64_t>& segments, const ScrollInput& scroll) {
    const std::uint64_t token = scroll.segmentToken();
    if (!scroll.isContinuous() && scroll.boundaryReason() == ScrollBoundaryReason::propertiesChanged) {
        segments.clear();
        return;
    }
    const MomentumPhase momentum = scroll.momentumPhase();
    switch (scroll.phase()) {
        case ScrollPhase::began: case ScrollPhase::changed: case ScrollPhase::mayBegin:
            segments.insert(token);
            break;
        case ScrollPhase::cancelled:
            segments.erase(token);
            break;
        case ScrollPhase::ended:
            if (momentum != MomentumPhase::began && momentum != MomentumPhase::changed) segments.erase(token);
            break;
        case ScrollPhase::none:
            break;
    }
    switch (momentum) {
        case MomentumPhase::began: case MomentumPhase::changed:
            segments.insert(token);
            break;
        case MomentumPhase::ended:
            if (scroll.phase() == ScrollPhase::none || scroll.phase() == ScrollPhase::ended) segments.erase(token);
            break;
        case MomentumPhase::none:
            break;
    }
}

LedgerApplicationResult InjectorLedger::apply(const TaggedInputEvent& tagged) {
    const InputEvent& event = tagged.event;
    if (!event.validateSemantics()) return LedgerApplicationResult::rejected(InputModelError::invalidScrollSemantics());
    if (!inEpoch(tagged.fence)) return LedgerApplicationResult::rejected(InputModelError::mismatchedEpoch());

    if (auto verdict = stateVersionVerdict(event.changesReliableState(), *stateVersion_, tagged.inputStateVersion)) {
        return *verdict;
    }

    if (const auto transition = event.controlTransition()) {
        if (transition->isDown) {
            downs_.insert(transition->control);
        } else {
            downs_.erase(transition->control);
        }
    } else if (const ScrollInput* scroll = event.scroll()) {
        updateScrollSegments(openScrollSegments_, *scroll);
    }
    stateVersion_ = tagged.inputStateVersion;
    return LedgerApplicationResult::applied();
}

LedgerApplicationResult InjectorLedger::applyMotionMetadata(const LeaseFenceIdentity& fence,
                                                            InputStateVersion inputStateVersion,
                                                            const std::optional<ScrollInput>& scroll) {
    if (!inEpoch(fence)) return LedgerApplicationResult::rejected(InputModelError::mismatchedEpoch());
    if (inputStateVersion != *stateVersion_) {
        return LedgerApplicationResult::rejected(InputModelError::stateVersionRegression());
    }
    if (scroll) {
        if (scroll->deltaKind() != ScrollDeltaKind::accumulated || !scroll->isValidCoalescibleDelta()) {
            return LedgerApplicationResult::rejected(InputModelError::invalidScrollSemantics());
        }
        updateScrollSegments(openScrollSegments_, *scroll);
    }
    return LedgerApplicationResult::applied();
}

InjectorReleasePlan InjectorLedger::releaseAll() {
    InjectorReleasePlan plan{{downs_.begin(), downs_.end()}, {openScrollSegments_.begin(), openScrollSegments_.end()}};
    *this = InjectorLedger();
    return plan;
}

InjectorReleasePlan InjectorLedger::startupReleaseAll() {
    InjectorReleasePlan plan;
    plan.controls.reserve(133);
    for (std::uint16_t code = InputKeyCode::supportedMinimum; code <= InputKeyCode::supportedMaximum; ++code) {
        plan.controls.push_back(InputControl::key(InputKeyCode::make(code).value()));
    }
    for (std::uint8_t number = MouseButtonNumber::supportedMinimum; number <= MouseButtonNumber::supportedMaximum; ++number) {
        plan.controls.push_back(InputControl::button(MouseButtonNumber::make(number).value()));
    }
    return plan;
}

}  // namespace veltrin
