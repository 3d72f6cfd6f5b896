#pragma once

#include <string_view>

#include "Toolkit/Bytes.hpp"

// The link's fixed ASCII labels. They are part of what two installations must
// share: a peer with any other value never completes a handshake with us and
// never opens our motion datagrams. Never change one of them.
namespace veltrin::linklabels {

// Session identifier derivation of the version-2 handshake.
inline constexpr std::string_view sessionInfo = "veltrin-session-v2";
// Start of the finished plaintext of the version-2 handshake.
inline constexpr std::string_view finishedPrefix = "veltrin-finished-v2";
// HMAC message that turns a pre-shared key into its credential tag.
inline constexpr std::string_view tagInfo = "veltrin-credential-tag-v2";
// HMAC message that turns a pre-shared key into the key its hellos prove.
inline constexpr std::string_view helloKey = "veltrin-hello-key-v4";
// Start of the message of a hello's proof.
inline constexpr std::string_view helloProof = "veltrin-hello-proof-v4";
// HKDF info of the sealed-record keys, one per direction.
inline constexpr std::string_view channelHostToSatellite = "veltrin-h2s";
inline constexpr std::string_view channelSatelliteToHost = "veltrin-s2h";
// HKDF info (followed by the transcript hash) of the motion exporter secret.
inline constexpr std::string_view motionExporter = "veltrin-motion-key-exporter";
// HKDF info of the motion keys, one per direction.
inline constexpr std::string_view motionHostToSatellite = "veltrin-motion-lane-key-host-to-satellite";
inline constexpr std::string_view motionSatelliteToHost = "veltrin-motion-lane-key-satellite-to-host";
// First bytes of the associated data of every motion envelope.
inline constexpr std::string_view motionAssociatedData = "veltrin-motion-datagram-aad";
// The finished plaintext of the version-1 transport.
inline constexpr std::string_view legacyFinished = "veltrin-v1-key-finished";

static_assert(sessionInfo.size() == 18);
static_assert(finishedPrefix.size() == 19);
static_assert(tagInfo.size() == 25);
static_assert(helloKey.size() == 20);
static_assert(helloProof.size() == 22);
static_assert(channelHostToSatellite.size() == 11);
static_assert(channelSatelliteToHost.size() == 11);
static_assert(motionExporter.size() == 27);
static_assert(motionHostToSatellite.size() == 41);
static_assert(motionSatelliteToHost.size() == 41);
static_assert(motionAssociatedData.size() == 27);
static_assert(legacyFinished.size() == 23);

inline ByteView bytes(std::string_view label) { return asBytes(label); }

}  // namespace veltrin::linklabels
