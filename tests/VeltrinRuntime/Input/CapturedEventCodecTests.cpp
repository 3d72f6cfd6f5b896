#include "VeltrinRuntime/Input/CapturedEventCodec.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <variant>

namespace veltrin {
namespace {

namespace type = captured_event_type;
constexpr ContinuousInstant at{1234};
constexpr std::int64_t ourProcess = 4242;

CapturedEventRecord physical(std::uint32_t eventType) {
    CapturedEventRecord record;
    record.type = eventType;
    record.sourceStateID = 1;
    return record;
}

CapturedEventRecord button(std::uint32_t eventType, std::int64_t field, std::int64_t clicks = 1) {
    CapturedEventRecord record = physical(eventType);
    record.buttonNumber = field;
    record.clickState = clicks;
    return record;
}

// A continuous (trackpad) scroll of one pixel down.
CapturedEventRecord trackpad(std::int64_t phase, std::int64_t momentum = 0, std::uint64_t flags = 0) {
    CapturedEventRecord record = physical(type::scrollWheel);
    record.flags = flags;
    record.scrollIsContinuous = 1;
    record.scrollPhase = phase;
    record.momentumPhase = momentum;
    record.scrollPointDelta1 = -1;
    record.scrollFixedPointDelta1 = -6554;
    return record;
}

CapturedEventRecord wheel(std::int64_t lines) {
    CapturedEventRecord record = physical(type::scrollWheel);
    record.scrollIntegerDelta1 = lines;
    record.scrollFixedPointDelta1 = lines * 65536;
    return record;
}

CapturedEventDecodeError codecError(CapturedEventCodecError e) { return e; }
CapturedEventDecodeError modelError(InputModelError e) { return e; }

InputKeyCode key(std::uint16_t code) { return *InputKeyCode::make(code); }
MouseButtonNumber buttonNumber(std::uint8_t number) { return *MouseButtonNumber::make(number); }

TEST(CapturedEventCodec, RefusesWhatTheModelCannotCarryInOrder) {
    CapturedEventRecord badFlagsUnsupportedType = physical(9999);
    badFlagsUnsupportedType.flags = 0x1;
    CapturedEventRecord key128 = physical(type::keyDown);
    key128.keyCode = 128;
    CapturedEventRecord hugeKey = physical(type::keyUp);
    hugeKey.keyCode = 70000;
    CapturedEventRecord farMove = physical(type::mouseMoved);
    farMove.deltaX = 100001;
    CapturedEventRecord badPhase = trackpad(3);
    CapturedEventRecord phase256 = trackpad(256 + 1);
    CapturedEventRecord badMomentum = trackpad(2, 4);
    CapturedEventRecord hugeScrollCount = wheel(1);
    hugeScrollCount.scrollCount = 100001;

    struct Case {
        const char* name;
        CapturedEventRecord record;
        CapturedEventDecodeError error;
    };
    const Case cases[] = {
        {"flags before the type", badFlagsUnsupportedType, modelError(InputModelError::invalidFlags(0x1))},
        {"unsupported type", physical(9), codecError(CapturedEventCodecError::unsupportedEventType(9))},
        {"key 128", key128, modelError(InputModelError::invalidKeyCode(128))},
        {"key above 65535 capped", hugeKey, modelError(InputModelError::invalidKeyCode(65535))},
        {"left with right's field", button(type::leftMouseDown, 1), codecError(CapturedEventCodecError::invalidMouseButton(1))},
        {"right with left's field", button(type::rightMouseUp, 0), codecError(CapturedEventCodecError::invalidMouseButton(0))},
        {"other with field 5", button(type::otherMouseDown, 5), codecError(CapturedEventCodecError::invalidMouseButton(5))},
        {"other with field 1", button(type::otherMouseUp, 1), codecError(CapturedEventCodecError::invalidMouseButton(1))},
        {"button before clicks", button(type::leftMouseDown, 7, 0), codecError(CapturedEventCodecError::invalidMouseButton(7))},
        {"click count 0", button(type::leftMouseDown, 0, 0), codecError(CapturedEventCodecError::invalidClickCount(0))},
        {"click count 256", button(type::rightMouseUp, 1, 256), codecError(CapturedEventCodecError::invalidClickCount(256))},
        {"delta too far", farMove, modelError(InputModelError::invalidDelta())},
        {"phase 3", badPhase, codecError(CapturedEventCodecError::invalidPhase(3))},
        {"phase above 255", phase256, codecError(CapturedEventCodecError::invalidPhase(257))},
        {"momentum 4", badMomentum, codecError(CapturedEventCodecError::invalidMomentumPhase(4))},
        {"scroll count", hugeScrollCount, modelError(InputModelError::invalidScrollComponent())},
    };
    for (const Case& c : cases) {
        CapturedEventCodec codec;
        const auto decoded = codec.decode(c.record, at);
        ASSERT_FALSE(decoded.has_value()) << c.name;
        EXPECT_EQ(decoded.error(), c.error) << c.name << ": " << description(decoded.error());
    }
}

TEST(CapturedEventCodec, DecodesEachKind) {
    CapturedEventRecord repeat = physical(type::keyDown);
    repeat.keyCode = 127;
    repeat.keyboardAutorepeat = 1;
    repeat.flags = InputFlags::alphaShift | InputFlags::nonCoalesced;
    CapturedEventRecord shiftDown = physical(type::flagsChanged);
    shiftDown.keyCode = 0x38;
    shiftDown.keyIsDown = true;
    shiftDown.flags = InputFlags::shift;
    CapturedEventRecord drag = physical(type::otherMouseDragged);
    drag.deltaX = -100000;
    drag.deltaY = 5;

    const auto mouseButton = [](std::uint8_t number, std::uint8_t clicks) {
        return *MouseButtonInput::make(buttonNumber(number), clicks, InputFlags{});
    };
    struct Case {
        const char* name;
        CapturedEventRecord record;
        InputEvent event;
    };
    const Case cases[] = {
        {"autorepeat key", repeat,
         InputEvent::keyDown(KeyInput{key(127), InputFlags{InputFlags::alphaShift | InputFlags::nonCoalesced}, true})},
        {"modifier", shiftDown, InputEvent::flagsChanged(FlagsChangedInput{key(0x38), InputFlags{InputFlags::shift}, true})},
        {"left", button(type::leftMouseDown, 0, 2), InputEvent::mouseButtonDown(mouseButton(1, 2))},
        {"right", button(type::rightMouseUp, 1, 255), InputEvent::mouseButtonUp(mouseButton(2, 255))},
        {"other 2", button(type::otherMouseDown, 2), InputEvent::mouseButtonDown(mouseButton(3, 1))},
        {"other 4", button(type::otherMouseUp, 4), InputEvent::mouseButtonUp(mouseButton(5, 1))},
        {"drag as move", drag,
         InputEvent::mouseMoved(PointerInput{*PointerDelta::make(-100000, 5, PointerDeltaKind::individual), InputFlags{}})},
    };
    for (const Case& c : cases) {
        CapturedEventCodec codec;
        const auto decoded = codec.decode(c.record, at);
        ASSERT_TRUE(decoded.has_value()) << c.name << ": " << description(decoded.error());
        EXPECT_EQ(decoded->event, c.event) << c.name;
        EXPECT_EQ(decoded->origin, CapturedInputOrigin::hardwareLocal) << c.name;
        EXPECT_EQ(decoded->capturedAt, at) << c.name;
    }
}

TEST(CapturedEventCodec, ClassifiesOrigins) {
    const VeltrinPrivateProbeIdentity probe{77, ourProcess, 0xABCDEF};
    const auto from = [](std::uint32_t eventType, std::int64_t state, std::int64_t process, std::uint64_t userData,
                         std::int64_t dx = 0) {
        CapturedEventRecord record;
        record.type = eventType;
        record.sourceStateID = state;
        record.sourceUnixProcessID = process;
        record.sourceUserData = userData;
        record.deltaX = dx;
        return record;
    };
    struct Case {
        const char* name;
        CapturedEventRecord record;
        CapturedInputOrigin origin;
    };
    const Case cases[] = {
        {"physical", from(type::mouseMoved, 1, 0, 0), CapturedInputOrigin::hardwareLocal},
        {"marked", from(type::mouseMoved, 1, 0, 7), CapturedInputOrigin::otherSynthetic},
        {"posted by a process", from(type::keyDown, 1, 99, 0), CapturedInputOrigin::otherSynthetic},
        {"combined session", from(type::keyDown, 0, 0, 0), CapturedInputOrigin::otherSynthetic},
        {"the probe", from(type::mouseMoved, 77, ourProcess, 0xABCDEF), CapturedInputOrigin::veltrinPrivateProbe},
        {"probe look-alike that moves", from(type::mouseMoved, 77, ourProcess, 0xABCDEF, 1),
         CapturedInputOrigin::otherSynthetic},
        {"probe look-alike dragging", from(type::leftMouseDragged, 77, ourProcess, 0xABCDEF),
         CapturedInputOrigin::otherSynthetic},
        {"other user data", from(type::mouseMoved, 77, ourProcess, 0xABCDEE), CapturedInputOrigin::otherSynthetic},
        {"other source", from(type::mouseMoved, 78, ourProcess, 0xABCDEF), CapturedInputOrigin::otherSynthetic},
    };
    for (const Case& c : cases) {
        CapturedEventCodec codec(probe);
        const auto decoded = codec.decode(c.record, at);
        ASSERT_TRUE(decoded.has_value()) << c.name;
        EXPECT_EQ(decoded->origin, c.origin) << c.name;
    }
    // Without a pending probe nothing is the probe.
    CapturedEventCodec withoutProbe;
    EXPECT_EQ(withoutProbe.decode(from(type::mouseMoved, 77, ourProcess, 0xABCDEF), at)->origin,
              CapturedInputOrigin::otherSynthetic);
}

TEST(VeltrinPrivateProbeIdentity, DerivesOnlyFromAValidProbeEvent) {
    CapturedEventRecord probe;
    probe.type = type::mouseMoved;
    probe.sourceStateID = 77;
    probe.sourceUnixProcessID = ourProcess;
    probe.sourceUserData = 0x55;
    EXPECT_EQ(VeltrinPrivateProbeIdentity::derive(probe, 0x55, ourProcess),
              (VeltrinPrivateProbeIdentity{77, ourProcess, 0x55}));

    const auto refused = [&](auto change, std::uint64_t userData = 0x55) {
        CapturedEventRecord record = probe;
        change(record);
        return !VeltrinPrivateProbeIdentity::derive(record, userData, ourProcess).has_value();
    };
    EXPECT_TRUE(refused([](auto&) {}, 0));
    EXPECT_TRUE(refused([](auto& r) { r.sourceUserData = 0; }, 0));
    EXPECT_TRUE(refused([](auto& r) { r.type = type::leftMouseDragged; }));
    EXPECT_TRUE(refused([](auto& r) { r.sourceUserData = 0x56; }));
    EXPECT_TRUE(refused([](auto& r) { r.sourceStateID = 0; }));
    EXPECT_TRUE(refused([](auto& r) { r.sourceStateID = 1; }));
    EXPECT_TRUE(refused([](auto& r) { r.sourceUnixProcessID = ourProcess + 1; }));
    EXPECT_TRUE(refused([](auto& r) { r.deltaY = -1; }));
    EXPECT_FALSE(refused([](auto& r) { r.sourceStateID = -5; }));  // taken as unsigned: a large state id
}

TEST(CapturedInputEvent, EstimatedByteCountByCase) {
    CapturedEventCodec codec;
    CapturedEventRecord keyUp = physical(type::keyUp);
    EXPECT_EQ(codec.decode(keyUp, at)->estimatedByteCount(), 64);
    EXPECT_EQ(codec.decode(button(type::otherMouseUp, 3), at)->estimatedByteCount(), 64);
    EXPECT_EQ(codec.decode(physical(type::mouseMoved), at)->estimatedByteCount(), 80);
    EXPECT_EQ(codec.decode(wheel(1), at)->estimatedByteCount(), 512);
    const PointerInput still{*PointerDelta::make(0, 0, PointerDeltaKind::individual), InputFlags{}};
    EXPECT_EQ((CapturedInputEvent{InputEvent::pointerBarrier(still), CapturedInputOrigin::hardwareLocal, at}
                   .estimatedByteCount()),
              80);
    EXPECT_EQ(enumFromRaw<CapturedInputOrigin>(2), CapturedInputOrigin::veltrinPrivateProbe);
    EXPECT_FALSE(enumFromRaw<CapturedInputOrigin>(0).has_value());
    EXPECT_FALSE(enumFromRaw<CapturedInputOrigin>(4).has_value());
}

// --- scrolling ---

struct Scroll {
    bool boundary;
    std::optional<ScrollBoundaryReason> reason;
    std::uint64_t token;
};

Scroll decodeScroll(CapturedEventCodec& codec, const CapturedEventRecord& record) {
    const auto decoded = codec.decode(record, at);
    if (!decoded) throw std::logic_error(std::string("scroll refused: ") + std::string(description(decoded.error())));
    const ScrollInput* scroll = decoded->event.scroll();
    return {decoded->event.kind() == InputEvent::Case::scrollBoundary, scroll->boundaryReason(), scroll->segmentToken()};
}

constexpr std::int64_t began = 1, changed = 2, ended = 4, cancelled = 8, mayBegin = 128;
constexpr std::int64_t momentumBegan = 1, momentumChanged = 2, momentumEnded = 3;
constexpr auto phaseTransition = ScrollBoundaryReason::phaseTransition;
constexpr auto momentumTransition = ScrollBoundaryReason::momentumTransition;
constexpr auto propertiesChanged = ScrollBoundaryReason::propertiesChanged;

void expectScroll(const Scroll& got, bool boundary, std::optional<ScrollBoundaryReason> reason, std::uint64_t token,
                  int step) {
    EXPECT_EQ(got.boundary, boundary) << "step " << step;
    EXPECT_EQ(got.reason, reason) << "step " << step;
    EXPECT_EQ(got.token, token) << "step " << step;
}

TEST(CapturedEventCodecScroll, GestureThenMomentumKeepsOneTokenAndTheNextGestureTakesANewOne) {
    CapturedEventCodec codec;
    struct Step {
        CapturedEventRecord record;
        bool boundary;
        std::optional<ScrollBoundaryReason> reason;
        std::uint64_t token;
    };
    const Step steps[] = {
        {trackpad(began), true, phaseTransition, 1},
        {trackpad(changed), false, std::nullopt, 1},
        {trackpad(changed), false, std::nullopt, 1},
        {trackpad(ended), true, phaseTransition, 1},
        {trackpad(0, momentumBegan), true, momentumTransition, 1},
        {trackpad(0, momentumChanged), false, std::nullopt, 1},
        {trackpad(0, momentumChanged), false, std::nullopt, 1},
        {trackpad(0, momentumEnded), true, momentumTransition, 1},
        {trackpad(began), true, phaseTransition, 2},
        {trackpad(changed), false, std::nullopt, 2},
        {trackpad(changed, 0, InputFlags::shift), true, propertiesChanged, 2},  // flags changed mid-segment
        {trackpad(changed, 0, InputFlags::shift), false, std::nullopt, 2},
        {trackpad(cancelled, 0, InputFlags::shift), true, phaseTransition, 2},
        {trackpad(mayBegin), true, phaseTransition, 3},  // a cancelled segment is gone
    };
    int index = 0;
    for (const Step& step : steps) expectScroll(decodeScroll(codec, step.record), step.boundary, step.reason, step.token, index++);
    EXPECT_EQ(codec.nextScrollSegmentToken(), 4u);
}

TEST(CapturedEventCodecScroll, BeganAfterEndedTakesANewTokenButBeganWhileOpenDoesNot) {
    CapturedEventCodec codec;
    expectScroll(decodeScroll(codec, trackpad(began)), true, phaseTransition, 1, 0);
    expectScroll(decodeScroll(codec, trackpad(began)), true, phaseTransition, 1, 1);  // still open: same segment
    expectScroll(decodeScroll(codec, trackpad(ended)), true, phaseTransition, 1, 2);
    ASSERT_TRUE(codec.activeScrollSegment().has_value());
    EXPECT_FALSE(codec.activeScrollSegment()->ledgerOpen);
    expectScroll(decodeScroll(codec, trackpad(began)), true, phaseTransition, 2, 3);
}

TEST(CapturedEventCodecScroll, PhaselessContinuousScrollStartsWithABoundaryThenContinues) {
    CapturedEventCodec codec;
    expectScroll(decodeScroll(codec, trackpad(0)), true, propertiesChanged, 1, 0);
    expectScroll(decodeScroll(codec, trackpad(0)), false, std::nullopt, 1, 1);
    // Phase and momentum changing together is a boundary of its own kind.
    expectScroll(decodeScroll(codec, trackpad(changed, momentumChanged)), true, propertiesChanged, 1, 2);
}

TEST(CapturedEventCodecScroll, LineWheelEventsAreBoundariesWithFreshTokensAndNoSegment) {
    CapturedEventCodec codec;
    for (std::uint64_t token = 1; token <= 3; ++token) {
        const auto decoded = codec.decode(wheel(token % 2 == 0 ? -1 : 1), at);
        ASSERT_TRUE(decoded.has_value());
        ASSERT_EQ(decoded->event.kind(), InputEvent::Case::scrollBoundary);
        const ScrollInput& scroll = *decoded->event.scroll();
        EXPECT_EQ(scroll.unit(), ScrollUnit::line);
        EXPECT_EQ(scroll.boundaryReason(), propertiesChanged);
        EXPECT_EQ(scroll.segmentToken(), token);
        EXPECT_EQ(scroll.wheelCount(), 1);
        EXPECT_FALSE(codec.activeScrollSegment().has_value());
    }
    // A wheel event takes its phase fields as none whatever they hold.
    CapturedEventRecord odd = wheel(1);
    odd.scrollPhase = 3;
    odd.momentumPhase = 9;
    odd.scrollIntegerDelta3 = 2;
    const auto decoded = codec.decode(odd, at);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->event.scroll()->wheelCount(), 3);
    EXPECT_EQ(decoded->event.scroll()->phase(), ScrollPhase::none);
}

TEST(CapturedEventCodecScroll, TheLastTokenIsUsedOnceThenTokensAreExhausted) {
    constexpr std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
    CapturedEventCodec codec(std::nullopt, last);
    expectScroll(decodeScroll(codec, trackpad(began)), true, phaseTransition, last, 0);
    EXPECT_EQ(codec.nextScrollSegmentToken(), 0u);
    expectScroll(decodeScroll(codec, trackpad(changed)), false, std::nullopt, last, 1);  // reuse needs no token
    expectScroll(decodeScroll(codec, trackpad(ended)), true, phaseTransition, last, 2);
    const auto before = codec.activeScrollSegment();
    const auto decoded = codec.decode(trackpad(began), at);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), codecError(CapturedEventCodecError::segmentTokenExhausted()));
    EXPECT_EQ(codec.activeScrollSegment(), before);
}

TEST(CapturedEventCodecScroll, AFailedEventLeavesTheSegmentButKeepsItsTokenUsed) {
    CapturedEventCodec codec;
    expectScroll(decodeScroll(codec, trackpad(began)), true, phaseTransition, 1, 0);
    const auto open = codec.activeScrollSegment();

    // Fails after taking a token (scroll count out of range): the token stays used.
    CapturedEventRecord wheelTooMany = wheel(1);
    wheelTooMany.scrollCount = -100001;
    EXPECT_EQ(codec.decode(wheelTooMany, at).error(), modelError(InputModelError::invalidScrollComponent()));
    EXPECT_EQ(codec.nextScrollSegmentToken(), 3u);
    EXPECT_EQ(codec.activeScrollSegment(), open);

    // Fails before taking one (a bad axis value, a bad phase): nothing changes.
    CapturedEventRecord tooFar = trackpad(began);
    tooFar.scrollPointDelta2 = 100001;
    EXPECT_EQ(codec.decode(tooFar, at).error(), modelError(InputModelError::invalidScrollComponent()));
    EXPECT_EQ(codec.decode(trackpad(16), at).error(), codecError(CapturedEventCodecError::invalidPhase(16)));
    EXPECT_EQ(codec.nextScrollSegmentToken(), 3u);
    EXPECT_EQ(codec.activeScrollSegment(), open);

    expectScroll(decodeScroll(codec, trackpad(changed)), false, std::nullopt, 1, 1);
}

}  // namespace
}  // namespace veltrin
