#include <gtest/gtest.h>

#include <random>

#include "IPCTestValues.hpp"
#include "InputInjectionIPC/InjectorIPCBatchJson.hpp"

namespace veltrin {
namespace {

using namespace ipc_test;

// The general path the direct writer and reader stand in for.
std::string generalText(const std::vector<TaggedInputEvent>& events) {
    json::Json list = json::Json::array();
    for (const auto& e : events) list.push_back(e.toJson().value());
    return json::write(json::Json{{"events", list}}).value();
}

std::vector<TaggedInputEvent> randomBatch(std::mt19937_64& random) {
    std::uniform_int_distribution<int> kind(0, 4);
    std::uniform_int_distribution<std::uint64_t> any;
    std::vector<TaggedInputEvent> events;
    const auto f = LeaseFenceIdentity{session(static_cast<std::uint8_t>(any(random))),
                                      EpochID::make(any(random) | 1).value(), LeaseGeneration::make(any(random) | 1).value()};
    const std::size_t count = 1 + any(random) % 128;
    const std::uint64_t first = 1 + any(random) % 1000;
    for (std::size_t i = 0; i < count; ++i) {
        const auto flags = InputFlags{any(random) & InputFlags::supportedMask};
        const auto code = InputKeyCode::make(static_cast<std::uint16_t>(any(random) % 128)).value();
        const bool flag = any(random) % 2 == 0;
        const auto button =
            MouseButtonInput::make(MouseButtonNumber::make(static_cast<std::uint8_t>(1 + any(random) % 5)).value(),
                                   static_cast<std::uint8_t>(1 + any(random) % 255), flags)
                .value();
        InputEvent event = InputEvent::keyDown(KeyInput{code, flags, flag});
        switch (kind(random)) {
            case 1: event = InputEvent::keyUp(KeyInput{code, flags, flag}); break;
            case 2: event = InputEvent::flagsChanged(FlagsChangedInput{code, flags, flag}); break;
            case 3: event = InputEvent::mouseButtonDown(button); break;
            case 4: event = InputEvent::mouseButtonUp(button); break;
            default: break;
        }
        events.push_back(TaggedInputEvent{f, ReliableSequence::make(first + i).value(), InputStateVersion(any(random)), event});
    }
    return events;
}

TEST(InjectorIPCBatchJson, WritesExactlyTheGeneralBytesAndReadsThemBack) {
    std::mt19937_64 random(20261212);
    for (int round = 0; round < 100; ++round) {
        const auto events = randomBatch(random);
        const auto direct = InjectorIPCBatchJson::write(events);
        ASSERT_TRUE(direct);
        ASSERT_EQ(*direct, generalText(events));
        EXPECT_EQ(InjectorIPCBatchJson::read(*direct), events);
    }
}

TEST(InjectorIPCBatchJson, LeavesEverythingElseToTheGeneralPath) {
    // Events a batch does not carry, and flags the writer would refuse.
    EXPECT_FALSE(InjectorIPCBatchJson::write({tagged(InputEvent::mouseMoved(pointer(1, 1, PointerDeltaKind::individual)), 1, 1)}));
    EXPECT_FALSE(InjectorIPCBatchJson::write({tagged(keyDown(4, 0x1), 1, 1)}));

    const std::string valid = generalText(keyBatch(2));
    ASSERT_TRUE(InjectorIPCBatchJson::read(valid));
    // Spacing is fine; key order too.
    const std::string spaced = " { \"events\" :\n[ " + valid.substr(11, valid.size() - 13) + " ] }\t";
    EXPECT_EQ(InjectorIPCBatchJson::read(spaced), keyBatch(2));
    auto reordered = json::parse(valid).value();
    const std::string reorderedText =
        "{\"events\":[{\"sequence\":1,\"inputStateVersion\":1,\"fence\":" + json::write(reordered["events"][0]["fence"]).value() +
        ",\"event\":" + json::write(reordered["events"][0]["event"]).value() + "}]}";
    EXPECT_EQ(InjectorIPCBatchJson::read(reorderedText), keyBatch(1));

    auto replace = [&](std::string_view from, std::string_view to) {
        std::string text = valid;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    for (const std::string& other : {
             replace("\"keyCode\":0", "\"keyCode\":0,\"extra\":1"),   // unknown key: general path ignores it
             replace("\"keyCode\":0", "\"keyCode\":0,\"keyCode\":0"),  // repeated key
             replace("\"epoch\":3", "\"epoch\":3.0"),
             replace("\"epoch\":3", "\"epoch\":-3"),
             replace("\"epoch\":3", "\"epoch\":03"),
             replace("\"epoch\":3", "\"epoch\":0"),
             replace("\"epoch\":3", "\"epoch\":18446744073709551616"),
             replace("\"flags\":0", "\"flags\":1"),
             replace("\"isAutorepeat\":false", "\"isAutorepeat\":0"),
             replace("\"sessionID\":\"B", "\"sessionID\":\"\\u0042"),
             replace("\"keyCode\":0", "\"keyCode\":128"),
             valid + "x",
             valid.substr(0, valid.size() - 1),
             std::string(),
         }) {
        EXPECT_FALSE(InjectorIPCBatchJson::read(other)) << other;
    }
}

}  // namespace
}  // namespace veltrin
