#pragma once

#include <optional>
#include <string>

#include "VeltrinRovoriApp/Views/Shared/StatusRow.hpp"
#include "VeltrinRuntime/Configuration/DraftPairing.hpp"

namespace veltrin {

// How far pairing has got, as both role panels of the connection step show it: the
// "Emparejamiento" row's texts and the flags that choose the actions. Only the case of the
// pairing and whether a candidate is authenticated count, never its identifiers or time.
struct PairingStatePresentation {
    std::string value;
    std::string detail;
    bool isAuthenticated = false;
    bool isPending = false;
    bool hostInvitationAvailable = false;

    // No draft and a draft without pairing read alike.
    static PairingStatePresentation of(const std::optional<DraftPairing>& pairing);
    // The same on the personal computer, where an invitation in the draft is one it has
    // already opened: it waits for the main computer, not for someone to open it.
    static PairingStatePresentation ofSatellite(const std::optional<DraftPairing>& pairing);

    std::string systemImage() const { return isAuthenticated ? "checkmark.seal" : "person.2"; }
    StatusRow row() const { return {"Emparejamiento", value, detail, systemImage(), isPending}; }

    bool operator==(const PairingStatePresentation&) const = default;
};

}  // namespace veltrin
