#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <string>

#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "LeaseModel/SessionID.hpp"
#include "Toolkit/Json.hpp"

namespace veltrin::test {

// The value of an expected that the test knows to hold one.
template <typename T, typename E>
T must(std::expected<T, E> result) {
    if (!result) throw std::logic_error("expected a value in a test fixture");
    return *std::move(result);
}

inline SessionID session(std::uint8_t fill) {
    SessionID::Storage bytes{};
    bytes.fill(fill);
    return SessionID(bytes);
}
inline EpochID epoch(std::uint64_t raw) { return must(EpochID::make(raw)); }
inline LeaseGeneration generation(std::uint64_t raw) { return must(LeaseGeneration::make(raw)); }
inline ReliableSequence reliable(std::uint64_t raw) { return must(ReliableSequence::make(raw)); }
inline ReadinessSequence readiness(std::uint64_t raw) { return must(ReadinessSequence::make(raw)); }
inline LeaseFenceIdentity fence(std::uint8_t sessionFill, std::uint64_t epochRaw, std::uint64_t generationRaw) {
    return LeaseFenceIdentity{session(sessionFill), epoch(epochRaw), generation(generationRaw)};
}

inline json::Json parseJson(const std::string& text) {
    auto parsed = json::parse(text);
    if (!parsed) throw std::logic_error("test JSON does not parse: " + text);
    return *parsed;
}
inline std::string writeJson(const json::Json& value) { return must(json::write(value)); }

}  // namespace veltrin::test
