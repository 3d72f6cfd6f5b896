#include "VeltrinRuntime/Input/CapturedEventCodec.hpp"

#include <limits>

#include "Toolkit/Try.hpp"

namespace veltrin {

namespace {

namespace type = captured_event_type;

std::unexpected<CapturedEventDecodeError> fail(CapturedEventCodecError error) { return std::unexpected(CapturedEventDecodeError(error)); }
std::unexpected<CapturedEventDecodeError> fail(InputModelError error) { return std::unexpected(CapturedEventDecodeError(error)); }

// The model's errors converted to the decoder's.
template <typename T>
std::expected<T, CapturedEventDecodeError> lift(std::expected<T, InputModelError> made) {
    if (!made) return fail(made.error());
    return *std::move(made);
}

std::expected<InputKeyCode, CapturedEventDecodeError> keyCode(std::int64_t field) {
    if (field < 0 || field > 65535) return fail(InputModelError::invalidKeyCode(65535));
    return lift(InputKeyCode::make(static_cast<std::uint16_t>(field)));
}

// The button the event type allows for the button field: left events need 0, right
// events 1, other events 2...4 (buttons 3...5).
std::expected<MouseButtonNumber, CapturedEventDecodeError> button(std::uint32_t eventType, std::int64_t field) {
    bool fits = false;
    switch (eventType) {
        case type::leftMouseDown:
        case type::leftMouseUp: fits = field == 0; break;
        case type::rightMouseDown:
        case type::rightMouseUp: fits = field == 1; break;
        default: fits = field >= 2 && field <= 4; break;
    }
    if (!fits) return fail(CapturedEventCodecError::invalidMouseButton(field));
    return lift(MouseButtonNumber::make(static_cast<std::uint8_t>(field + 1)));
}

std::expected<MouseButtonInput, CapturedEventDecodeError> mouseButton(const CapturedEventRecord& event, InputFlags flags) {
    VELTRIN_TRY(const MouseButtonNumber number, button(event.type, event.buttonNumber));
    if (event.clickState < 1 || event.clickState > 255) return fail(CapturedEventCodecError::invalidClickCount(event.clickState));
    return lift(MouseButtonInput::make(number, static_cast<std::uint8_t>(event.clickState), flags));
}

bool isPhaseTransition(ScrollPhase phase) {
    return phase == ScrollPhase::began || phase == ScrollPhase::ended || phase == ScrollPhase::cancelled ||
           phase == ScrollPhase::mayBegin;
}

bool opensByPhase(ScrollPhase phase) {
    return phase == ScrollPhase::began || phase == ScrollPhase::changed || phase == ScrollPhase::mayBegin;
}

// Whether the segment is open towards the receiver after an event with these phases.
bool updatedScrollLedgerOpen(bool wasOpen, ScrollPhase phase, MomentumPhase momentum) {
    switch (momentum) {
        case MomentumPhase::began:
        case MomentumPhase::changed: return true;
        case MomentumPhase::none: return phase == ScrollPhase::none ? wasOpen : opensByPhase(phase);
        case MomentumPhase::ended: return opensByPhase(phase);
    }
    return false;
}

}  // namespace

CapturedInputOrigin CapturedEventCodec::classifyOrigin(const CapturedEventRecord& event) const {
    if (privateProbeIdentity_ && event.type == type::mouseMoved &&
        event.sourceStateID == privateProbeIdentity_->sourceStateID &&
        event.sourceUnixProcessID == privateProbeIdentity_->sourceUnixProcessID &&
        event.sourceUserData == privateProbeIdentity_->userData && event.deltaX == 0 && event.deltaY == 0) {
        return CapturedInputOrigin::veltrinPrivateProbe;
    }
    if (event.sourceUserData == 0 && event.sourceUnixProcessID == 0 && event.sourceStateID == 1) {
        return CapturedInputOrigin::hardwareLocal;
    }
    return CapturedInputOrigin::otherSynthetic;
}

std::expected<CapturedInputEvent, CapturedEventDecodeError> CapturedEventCodec::decode(const CapturedEventRecord& event,
                                                                           ContinuousInstant capturedAt) {
    const CapturedInputOrigin origin = classifyOrigin(event);
    VELTRIN_TRY(const InputFlags flags, lift(InputFlags::validating(event.flags)));

    const auto result = [&]() -> std::expected<InputEvent, CapturedEventDecodeError> {
        switch (event.type) {
            case type::keyDown:
            case type::keyUp: {
                VELTRIN_TRY(const InputKeyCode code, keyCode(event.keyCode));
                const KeyInput key{code, flags, event.keyboardAutorepeat != 0};
                return event.type == type::keyDown ? InputEvent::keyDown(key) : InputEvent::keyUp(key);
            }
            case type::flagsChanged: {
                VELTRIN_TRY(const InputKeyCode code, keyCode(event.keyCode));
                return InputEvent::flagsChanged(FlagsChangedInput{code, flags, event.keyIsDown});
            }
            case type::leftMouseDown:
            case type::rightMouseDown:
            case type::otherMouseDown: {
                VELTRIN_TRY(const MouseButtonInput input, mouseButton(event, flags));
                return InputEvent::mouseButtonDown(input);
            }
            case type::leftMouseUp:
            case type::rightMouseUp:
            case type::otherMouseUp: {
                VELTRIN_TRY(const MouseButtonInput input, mouseButton(event, flags));
                return InputEvent::mouseButtonUp(input);
            }
            case type::mouseMoved:
            case type::leftMouseDragged:
            case type::rightMouseDragged:
            case type::otherMouseDragged: {
                // A drag is plain motion: the held button travels in the button events.
                VELTRIN_TRY(const PointerDelta delta,
                            lift(PointerDelta::make(event.deltaX, event.deltaY, PointerDeltaKind::individual)));
                return InputEvent::mouseMoved(PointerInput{delta, flags});
            }
            case type::scrollWheel: return decodeScroll(event, flags);
            default: return fail(CapturedEventCodecError::unsupportedEventType(event.type));
        }
    }();
    if (!result) return std::unexpected(result.error());
    return CapturedInputEvent{*result, origin, capturedAt};
}

std::expected<InputEvent, CapturedEventDecodeError> CapturedEventCodec::decodeScroll(const CapturedEventRecord& event,
                                                                         InputFlags flags) {
    const bool continuous = event.scrollIsContinuous != 0;

    ScrollPhase phase = ScrollPhase::none;
    MomentumPhase momentum = MomentumPhase::none;
    if (continuous) {
        const auto readPhase = event.scrollPhase >= 0 && event.scrollPhase <= 255
                                   ? enumFromRaw<ScrollPhase>(static_cast<std::uint8_t>(event.scrollPhase))
                                   : std::nullopt;
        if (!readPhase) return fail(CapturedEventCodecError::invalidPhase(event.scrollPhase));
        const auto readMomentum = event.momentumPhase >= 0 && event.momentumPhase <= 3
                                      ? enumFromRaw<MomentumPhase>(static_cast<std::uint8_t>(event.momentumPhase))
                                      : std::nullopt;
        if (!readMomentum) return fail(CapturedEventCodecError::invalidMomentumPhase(event.momentumPhase));
        phase = *readPhase;
        momentum = *readMomentum;
    }

    VELTRIN_TRY(const ScrollAxisValues axis1,
                lift(ScrollAxisValues::make(event.scrollIntegerDelta1, event.scrollFixedPointDelta1,
                                            event.scrollPointDelta1, ScrollDeltaKind::individual)));
    VELTRIN_TRY(const ScrollAxisValues axis2,
                lift(ScrollAxisValues::make(event.scrollIntegerDelta2, event.scrollFixedPointDelta2,
                                            event.scrollPointDelta2, ScrollDeltaKind::individual)));
    VELTRIN_TRY(const ScrollAxisValues axis3,
                lift(ScrollAxisValues::make(event.scrollIntegerDelta3, event.scrollFixedPointDelta3,
                                            event.scrollPointDelta3, ScrollDeltaKind::individual)));
    const std::uint8_t wheelCount = ScrollInput::canonicalWheelCount(axis1, axis2, axis3);

    const ScrollProperties properties{continuous ? ScrollUnit::pixel : ScrollUnit::line, flags, continuous};

    const std::optional<ActiveScrollSegment>& active = activeScrollSegment_;
    const bool startsSegment = phase == ScrollPhase::began || phase == ScrollPhase::mayBegin;
    const bool takesNewToken = !continuous || !active || (startsSegment && !active->ledgerOpen);

    std::uint64_t token = 0;
    if (takesNewToken) {
        if (nextScrollSegmentToken_ == 0) return fail(CapturedEventCodecError::segmentTokenExhausted());
        token = nextScrollSegmentToken_;
        // The largest token is handed out once; after it the tokens are used up. The token
        // stays used even when the event fails below.
        nextScrollSegmentToken_ = token == std::numeric_limits<std::uint64_t>::max() ? 0 : token + 1;
    } else {
        token = active->token;
    }

    bool wasOpen = false;
    if (continuous) {
        wasOpen = takesNewToken ? false : active->ledgerOpen;
    } else {
        wasOpen = active ? active->ledgerOpen : false;
    }
    const bool ledgerOpen = updatedScrollLedgerOpen(wasOpen, phase, momentum);

    std::optional<ScrollBoundaryReason> reason;
    if (!continuous) {
        reason = ScrollBoundaryReason::propertiesChanged;
    } else if (isPhaseTransition(phase)) {
        reason = ScrollBoundaryReason::phaseTransition;
    } else if (momentum == MomentumPhase::began || momentum == MomentumPhase::ended) {
        reason = ScrollBoundaryReason::momentumTransition;
    } else if (takesNewToken || active->properties != properties) {
        reason = ScrollBoundaryReason::propertiesChanged;
    } else {
        const bool same = phase == active->phase && momentum == active->momentum;
        const bool gestureGoesOn =
            active->phase == ScrollPhase::began && phase == ScrollPhase::changed && momentum == active->momentum;
        const bool momentumGoesOn =
            active->momentum == MomentumPhase::began && momentum == MomentumPhase::changed && phase == active->phase;
        if (!(same || gestureGoesOn || momentumGoesOn)) reason = ScrollBoundaryReason::propertiesChanged;
    }

    VELTRIN_TRY(const ScrollInput scroll,
                lift(ScrollInput::make({wheelCount, properties.unit, flags, axis1, axis2, axis3, event.scrollCount,
                                        continuous, phase, momentum, token, reason})));
    const bool isBoundary = reason.has_value();
    if (isBoundary ? !scroll.isValidBoundary() : !scroll.isValidCoalescibleDelta()) {
        return fail(InputModelError::invalidScrollSemantics());
    }

    if (continuous && ledgerOpen) {
        activeScrollSegment_ = ActiveScrollSegment{token, properties, phase, momentum, true};
    } else if (continuous && phase != ScrollPhase::cancelled && momentum != MomentumPhase::ended) {
        activeScrollSegment_ = ActiveScrollSegment{token, properties, phase, momentum, false};
    } else {
        activeScrollSegment_.reset();
    }
    return isBoundary ? InputEvent::scrollBoundary(scroll) : InputEvent::scrollDelta(scroll);
}

}  // namespace veltrin
