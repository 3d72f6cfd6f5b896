#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeltrinRovoriApp/PairingDocumentURL.hpp"
#include "VeltrinRuntime/Configuration/OnboardingDraft.hpp"
#include "VeltrinRuntime/RuntimeSnapshot.hpp"

namespace veltrin {

// What the connection step shows below the network panel.
enum class ConnectionRoleSlot : std::uint8_t { beforeRequest, hostPairing, satellitePairing, missingRole };

// The manual address form's fields as the draft gives them.
struct ManualRouteFields {
    std::string host;
    std::string port;
    bool showsForm = false;

    // The draft's host (empty without one), its port in decimal ("48620" without a draft),
    // open exactly when the draft has a host.
    static ManualRouteFields of(const std::optional<OnboardingDraft>& draft);
    bool operator==(const ManualRouteFields&) const = default;
};

// The draft fields the connection step watches, each absent without a draft (so no draft
// and a draft without the field read alike).
struct ConnectionDraftWatch {
    std::optional<DraftID> draftID;
    std::optional<RuntimeRole> role;
    std::optional<PeerID> selectedPeerID;
    std::optional<std::string> selectedEndpointDescription;
    std::optional<std::string> manualHost;
    std::optional<std::uint16_t> port;
    std::optional<DraftPairing> pairing;

    // What the change of watched values asks of the step's own state.
    struct Effects {
        bool clearsInvitation = false;
        bool synchronizesManualRoute = false;
        bool operator==(const Effects&) const = default;
    };

    static ConnectionDraftWatch of(const std::optional<OnboardingDraft>& draft);
    // Only fields whose value changed count: the identity, role, selected peer and endpoint
    // clear the invitation and refill the manual fields; the pairing only clears the
    // invitation; the manual host and the port only refill the fields.
    static Effects changes(const ConnectionDraftWatch& before, const ConnectionDraftWatch& after);

    bool operator==(const ConnectionDraftWatch&) const = default;
};

// What the importer handed back: the chosen files, or the description of its failure.
using PairingDocumentPickerResult = std::expected<std::vector<PairingDocumentURL>, std::string>;

// What a picker result does to the step: the error it shows and the one document it opens.
struct ImportedFileOutcome {
    std::optional<std::string> localFileError;
    std::optional<PairingDocumentURL> document;

    // A failure shows its description, no file "No se seleccionó ningún archivo.", files
    // clear the error and open the first one only.
    static ImportedFileOutcome of(const PairingDocumentPickerResult& result);
    bool operator==(const ImportedFileOutcome&) const = default;
};

// The connection step's small decisions.
struct ConnectionStepPresentation {
    // Before access is requested the "Continuar" panel, whatever the role; then the role's
    // panel, or the missing-role notice with no draft or no role.
    static ConnectionRoleSlot roleSlot(const std::optional<RuntimeSnapshot>& snapshot,
                                       const std::optional<OnboardingDraft>& draft);
    // The untrimmed text counts: blanks alone enable the import.
    static bool canImportInvitation(std::string_view invitationText, bool isBusy);
    // The host with spaces and tabs removed from both ends must not be empty (a line break
    // enables it; the model then refuses the address).
    static bool canConnectManualAddress(std::string_view host, bool isBusy);

    // Found computers get a row each up to this many; the rest are counted in one line.
    static constexpr std::size_t shownPeerRows = 8;
    // "Y N equipos más" for the found computers beyond the rows; nothing when all have a row.
    static std::optional<std::string> morePeersText(std::size_t foundCount);
    // What the person at the other computer types in its manual address form when discovery
    // does not find this one: this computer's addresses and its port; nothing without an address.
    static std::optional<std::string> hostAddressText(const std::vector<std::string>& addresses, std::uint16_t port);
};

}  // namespace veltrin
