#pragma once

#include <ostream>

#include "VeltrinInputInjector/InjectorAdmissionResults.hpp"
#include "VeltrinInputInjector/InjectorArmResult.hpp"
#include "VeltrinInputInjector/InjectorPostCommand.hpp"
#include "VeltrinInputInjector/InjectorServiceError.hpp"
#include "VeltrinInputInjector/InjectorServicePhase.hpp"
#include "VeltrinInputInjector/InjectorSinkEffect.hpp"
#include "VeltrinInputInjector/InjectorTurnResult.hpp"

// Readable gtest output for the injector's values: case names and small payloads.
namespace veltrin {
inline void PrintTo(const InjectorServiceError& e, std::ostream* os) {
    *os << e.description();
    if (const auto* gap = std::get_if<InjectorServiceError::ReliableGap>(&e.value)) {
        *os << "(" << gap->expected << ", " << gap->received << ")";
    }
}
inline void PrintTo(const InjectorServicePhase& p, std::ostream* os) {
    *os << p.description();
    if (const auto* closing = std::get_if<InjectorServicePhase::Closing>(&p.value)) {
        *os << "(" << description(closing->reason) << ")";
    }
}
inline void PrintTo(const InjectorArmResult& r, std::ostream* os) {
    if (const auto* rejected = std::get_if<InjectorArmResult::Rejected>(&r.value)) {
        *os << "rejected(";
        PrintTo(rejected->error, os);
        *os << ")";
    } else {
        *os << (r.kind() == InjectorArmResult::Case::armed ? "armed" : "alreadyArmed");
    }
}
inline void PrintTo(const InjectorAdmissionResult& r, std::ostream* os) {
    if (const auto* e = std::get_if<InjectorAdmissionResult::Rejected>(&r.value)) {
        *os << "rejected(";
        PrintTo(e->error, os);
        *os << ")";
    } else if (const auto* a = std::get_if<InjectorAdmissionResult::EpochAborted>(&r.value)) {
        *os << "epochAborted(";
        PrintTo(a->error, os);
        *os << ")";
    } else {
        *os << "accepted";
    }
}
template <typename A>
void PrintTo(const InjectorAcceptanceAdmissionResult<A>& r, std::ostream* os) {
    using R = InjectorAcceptanceAdmissionResult<A>;
    if (const auto* e = std::get_if<typename R::Rejected>(&r.value)) {
        *os << "rejected(";
        PrintTo(e->error, os);
        *os << ")";
    } else if (const auto* a = std::get_if<typename R::EpochAborted>(&r.value)) {
        *os << "epochAborted(";
        PrintTo(a->error, os);
        *os << ")";
    } else {
        *os << "accepted";
    }
}
inline void PrintTo(const InjectorPostCommand& c, std::ostream* os) {
    *os << c.description();
    if (const auto* cleanup = std::get_if<InjectorPostCommand::Cleanup>(&c.value)) {
        *os << "." << cleanup->action.description();
    } else if (const auto* input = std::get_if<InjectorPostCommand::OrdinaryInput>(&c.value)) {
        *os << "." << input->event.event.description();
    }
}
inline void PrintTo(const InjectorSinkEffect& e, std::ostream* os) {
    *os << e.description();
    if (const auto* stopped = std::get_if<InjectorSinkEffect::StoppedAccepting>(&e.value)) {
        *os << "(" << description(stopped->reason) << ")";
    } else if (const auto* flushed = std::get_if<InjectorSinkEffect::Flushed>(&e.value)) {
        *os << "(" << flushed->ordinaryPostCount << ")";
    } else if (const auto* post = std::get_if<InjectorSinkEffect::Post>(&e.value)) {
        *os << "(";
        PrintTo(post->command, os);
        *os << ")";
    } else if (const auto* closed = std::get_if<InjectorSinkEffect::Closed>(&e.value)) {
        *os << (closed->result == CleanupResult::clean ? "(clean)" : "(uncertain)");
    } else if (const auto* s = std::get_if<InjectorSinkEffect::StartupFinished>(&e.value)) {
        *os << (s->result == CleanupResult::clean ? "(clean)" : "(uncertain)");
    } else if (const auto* r = std::get_if<InjectorSinkEffect::RecoverySweepFinished>(&e.value)) {
        *os << (r->result == CleanupResult::clean ? "(clean)" : "(uncertain)");
    }
}
inline void PrintTo(const InjectorTurnResult& t, std::ostream* os) {
    *os << "{" << t.postsAttempted << ", " << (t.yielded ? "yielded" : "drained") << ", ";
    PrintTo(t.phase, os);
    *os << "}";
}
}  // namespace veltrin
