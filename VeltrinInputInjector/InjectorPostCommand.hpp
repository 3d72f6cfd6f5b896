#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "LeaseModel/TaggedInputEvent.hpp"
#include "VeltrinInputInjector/InjectorCleanupPost.hpp"
#include "VeltrinInputInjector/InjectorMotionPost.hpp"
#include "VeltrinInputInjector/InjectorSelfTestPost.hpp"

namespace veltrin {

// One entry of the injection core's post queue. ordinaryInput (a reliable key,
// flag, button or scroll-boundary event) and ordinaryMotion are the ordinary
// commands; cleanup commands are queued only while closing; the core never queues
// a selfTest command.
struct InjectorPostCommand {
    struct OrdinaryInput {
        TaggedInputEvent event;
        bool operator==(const OrdinaryInput&) const = default;
    };
    struct OrdinaryMotion {
        InjectorMotionPost post;
        bool operator==(const OrdinaryMotion&) const = default;
    };
    struct Cleanup {
        InjectorCleanupPost action;
        bool operator==(const Cleanup&) const = default;
    };
    struct SelfTest {
        InjectorSelfTestPost post;
        bool operator==(const SelfTest&) const = default;
    };

    using Value = std::variant<OrdinaryInput, OrdinaryMotion, Cleanup, SelfTest>;
    enum class Case : std::uint8_t { ordinaryInput, ordinaryMotion, cleanup, selfTest };

    Value value;

    static InjectorPostCommand ordinaryInput(const TaggedInputEvent& event) { return {OrdinaryInput{event}}; }
    static InjectorPostCommand ordinaryMotion(InjectorMotionPost post) { return {OrdinaryMotion{std::move(post)}}; }
    static InjectorPostCommand cleanup(InjectorCleanupPost action) { return {Cleanup{action}}; }
    static InjectorPostCommand selfTest(InjectorSelfTestPost post) { return {SelfTest{post}}; }

    Case kind() const { return static_cast<Case>(value.index()); }
    bool isOrdinary() const { return kind() == Case::ordinaryInput || kind() == Case::ordinaryMotion; }
    // The case name; never the payload.
    std::string_view description() const;

    bool operator==(const InjectorPostCommand&) const = default;
};

}  // namespace veltrin
