#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace veltrin {

// The runtime's last error as the snapshot shows it. Four cases carry a text, written by the
// operation that failed; how it is shown belongs to the application. Equal when the case
// and the text are equal.
class RuntimeError {
public:
    struct JournalFailed { std::string message; bool operator==(const JournalFailed&) const = default; };
    struct ListenerFailed { std::string message; bool operator==(const ListenerFailed&) const = default; };
    struct CalibrationFailed { std::string message; bool operator==(const CalibrationFailed&) const = default; };
    struct ConfigurationFailed { std::string message; bool operator==(const ConfigurationFailed&) const = default; };
    struct CameraUnavailable { bool operator==(const CameraUnavailable&) const = default; };
    struct LocalCleanupIncomplete { bool operator==(const LocalCleanupIncomplete&) const = default; };
    struct NoMarkableDecision { bool operator==(const NoMarkableDecision&) const = default; };
    // Start-up recovery discarded a pairing left half done.
    struct PairingDiscarded { bool operator==(const PairingDiscarded&) const = default; };
    // The other computer speaks another protocol version: no link until both are updated.
    struct PeerVersionMismatch { bool operator==(const PeerVersionMismatch&) const = default; };
    // The host closed right after the hello without a word, twice in a row: it may speak another
    // protocol version (an earlier build drops a hello it does not speak unanswered).
    struct PossiblePeerVersionMismatch { bool operator==(const PossiblePeerVersionMismatch&) const = default; };

    enum class Case : std::uint8_t {
        journalFailed, listenerFailed, calibrationFailed, configurationFailed, cameraUnavailable,
        localCleanupIncomplete, noMarkableDecision, pairingDiscarded, peerVersionMismatch,
        possiblePeerVersionMismatch,
    };

    static RuntimeError journalFailed(std::string message) { return {JournalFailed{std::move(message)}}; }
    static RuntimeError listenerFailed(std::string message) { return {ListenerFailed{std::move(message)}}; }
    static RuntimeError calibrationFailed(std::string message) { return {CalibrationFailed{std::move(message)}}; }
    static RuntimeError configurationFailed(std::string message) {
        return {ConfigurationFailed{std::move(message)}};
    }
    static RuntimeError cameraUnavailable() { return {CameraUnavailable{}}; }
    static RuntimeError localCleanupIncomplete() { return {LocalCleanupIncomplete{}}; }
    static RuntimeError noMarkableDecision() { return {NoMarkableDecision{}}; }
    static RuntimeError pairingDiscarded() { return {PairingDiscarded{}}; }
    static RuntimeError peerVersionMismatch() { return {PeerVersionMismatch{}}; }
    static RuntimeError possiblePeerVersionMismatch() { return {PossiblePeerVersionMismatch{}}; }

    Case kind() const { return static_cast<Case>(value.index()); }
    // The case name only.
    std::string_view description() const;

    bool operator==(const RuntimeError&) const = default;

    std::variant<JournalFailed, ListenerFailed, CalibrationFailed, ConfigurationFailed, CameraUnavailable,
                 LocalCleanupIncomplete, NoMarkableDecision, PairingDiscarded, PeerVersionMismatch,
                 PossiblePeerVersionMismatch>
        value;
};

// The case name (for the app layer's error values).
inline std::string_view description(const RuntimeError& error) { return error.description(); }

}  // namespace veltrin
