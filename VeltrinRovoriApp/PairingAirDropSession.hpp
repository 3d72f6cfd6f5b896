#pragma once

#include <functional>
#include <memory>
#include <string>

namespace veltrin {

enum class PairingAirDropCompletion { success, failure, cancelled };

// One offer of the invitation file to the person (here: a save dialog). Dropping the
// session withdraws the offer.
class PairingAirDropSession {
public:
    virtual ~PairingAirDropSession() = default;
    // Offers the file; later calls `completion` once, on the main executor.
    virtual void startSharing(const std::string& filePath,
                              std::function<void(PairingAirDropCompletion)> completion) = 0;
};

class PairingAirDropSessionCreating {
public:
    virtual ~PairingAirDropSessionCreating() = default;
    // A new session, or null when the offer cannot be made on this computer.
    virtual std::unique_ptr<PairingAirDropSession> makeAirDropSession() = 0;
};

}  // namespace veltrin
