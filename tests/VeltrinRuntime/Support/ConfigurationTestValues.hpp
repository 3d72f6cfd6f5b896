#pragma once

#include <stdexcept>
#include <vector>
#include <string>

#include "GazeCore/GazeCalibration.hpp"
#include "PeerLink/PeerID.hpp"
#include "Toolkit/Json.hpp"
#include "VeltrinRuntime/Configuration/CredentialID.hpp"
#include "VeltrinRuntime/Configuration/DraftID.hpp"

// Fixed identifiers and values for the configuration tests.
namespace veltrin::configuration_test {

inline json::Json parse(const std::string& text) {
    auto value = json::parse(text);
    if (!value) throw std::logic_error("test JSON does not parse: " + text);
    return *value;
}

inline std::string written(const json::Json& value) { return *json::write(value); }

inline std::vector<std::string> keysOf(const json::Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

inline PeerID peerA() { return *PeerID::fromUuidString("11111111-2222-4333-8444-555555555555"); }
inline PeerID peerB() { return *PeerID::fromUuidString("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"); }
inline CredentialID credentialA() { return *CredentialID::fromUuidString("c0000000-0000-4000-8000-00000000000a"); }
inline CredentialID credentialB() { return *CredentialID::fromUuidString("c0000000-0000-4000-8000-00000000000b"); }
inline DraftID draftA() { return *DraftID::fromUuidString("d0000000-0000-4000-8000-00000000000a"); }

inline GazeCalibration calibrationA() {
    return GazeCalibration{ZoneBox{-30, 30, -10, 20}, ZoneBox{-20, 20, -40, -15},
                           {ZoneBox{-30, 0, -10, 20}, ZoneBox{0, 30, -10, 20}}, std::nullopt};
}

}  // namespace veltrin::configuration_test
