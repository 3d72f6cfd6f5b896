#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "LeaseModel/LeaseMessages.hpp"
#include "VeltrinInputInjector/InjectorCloseReason.hpp"
#include "VeltrinInputInjector/InjectorPostCommand.hpp"

namespace veltrin {

// What the injection core asks of its event sink. Only `post` asks for work; the
// others tell the sink how a closing goes.
struct InjectorSinkEffect {
    struct StoppedAccepting {
        InjectorCloseReason reason;
        bool operator==(const StoppedAccepting&) const = default;
    };
    struct Flushed {
        int ordinaryPostCount;
        bool operator==(const Flushed&) const = default;
    };
    struct Post {
        InjectorPostCommand command;
        bool operator==(const Post&) const = default;
    };
    struct StartupFinished {
        CleanupResult result;
        bool operator==(const StartupFinished&) const = default;
    };
    struct RecoverySweepFinished {
        CleanupResult result;
        bool operator==(const RecoverySweepFinished&) const = default;
    };
    struct Closed {
        CleanupResult result;
        bool operator==(const Closed&) const = default;
    };

    using Value = std::variant<StoppedAccepting, Flushed, Post, StartupFinished, RecoverySweepFinished, Closed>;
    enum class Case : std::uint8_t { stoppedAccepting, flushed, post, startupFinished, recoverySweepFinished, closed };

    Value value;

    static InjectorSinkEffect stoppedAccepting(InjectorCloseReason reason) { return {StoppedAccepting{reason}}; }
    static InjectorSinkEffect flushed(int ordinaryPostCount) { return {Flushed{ordinaryPostCount}}; }
    static InjectorSinkEffect post(InjectorPostCommand command) { return {Post{std::move(command)}}; }
    static InjectorSinkEffect startupFinished(CleanupResult result) { return {StartupFinished{result}}; }
    static InjectorSinkEffect recoverySweepFinished(CleanupResult result) { return {RecoverySweepFinished{result}}; }
    static InjectorSinkEffect closed(CleanupResult result) { return {Closed{result}}; }

    Case kind() const { return static_cast<Case>(value.index()); }
    std::string_view description() const;

    bool operator==(const InjectorSinkEffect&) const = default;
};

// The sink's answer. The core reads it only for `post` effects: posted when the
// event went out, probeObserved when a cleanup probe was posted and seen coming
// back, failed otherwise.
enum class InjectorSinkResult : std::uint8_t { posted, probeObserved, failed };

std::string_view description(InjectorSinkResult result);

}  // namespace veltrin
