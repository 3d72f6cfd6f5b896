#pragma once

#include <functional>
#include <optional>

#include "VeltrinRuntime/Configuration/ActiveConfig.hpp"
#include "VeltrinRuntime/Configuration/CredentialID.hpp"
#include "VeltrinRuntime/Configuration/OnboardingDraft.hpp"

namespace veltrin {

// Whether an onboarding draft is consistent in itself, with the committed configuration
// and with the stored credentials. A pure decision: it reads and changes nothing; the
// caller answers whether a usable credential exists.
struct DraftValidator {
    using CredentialExists = std::function<bool(const CredentialID&)>;

    // Rules in order, the first that settles the answer ends the call: schema 1; port not
    // 0; no calibration without a camera; no pairing is valid; an invitation agrees with the
    // selected peer when there is one; a candidate needs the selected peer to be its peer
    // and a 32-byte transcript hash; reusing the active pairing needs an active
    // configuration whose expected peer and credential are the pairing's and the selected
    // peer to be that peer. `credentialExists` is called at most once, synchronously, and
    // only for a candidate or a reused pairing that passed every other rule.
    bool isValid(const OnboardingDraft& draft, const std::optional<ActiveConfig>& active,
                 const CredentialExists& credentialExists) const;
};

}  // namespace veltrin
