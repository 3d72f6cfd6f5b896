#include "VeltrinRuntime/Pairing/PairingCoordinator.hpp"

#include <algorithm>
#include <tuple>

#include <limits>
#include <set>
#include <utility>

#include "Toolkit/Crypto.hpp"
#include "VeltrinRuntime/Pairing/PairingKeyDerivation.hpp"

namespace veltrin {
namespace {

std::unexpected<ConfigurationError> pairingRefusal(PairingCoordinatorError error) { return std::unexpected(ConfigurationError(error)); }
std::unexpected<ConfigurationError> invitationRefusal(PairingInvitationError error) { return std::unexpected(ConfigurationError(error)); }

}  // namespace

PairingCoordinator::PairingCoordinator(std::shared_ptr<ConfigurationCoordinator> configuration,
                                       std::shared_ptr<InvitationRegistry> registry,
                                       std::shared_ptr<BootstrapSecretRepository> bootstrapSecrets, PeerID localPeerID,
                                       Clock nowUnixMs, MakeCredentialID makeCredentialID,
                                       RandomBytes randomBytes)
    : configuration_(std::move(configuration)),
      registry_(std::move(registry)),
      bootstrapSecrets_(std::move(bootstrapSecrets)),
      codec_(nowUnixMs),
      localPeerID_(std::move(localPeerID)),
      nowUnixMs_(std::move(nowUnixMs)),
      makeCredentialID_(makeCredentialID ? std::move(makeCredentialID) : [] { return CredentialID::random(); }),
      randomBytes_(randomBytes ? std::move(randomBytes) : RandomBytes(PairingSecureRandom::bytes)) {}

auto PairingCoordinator::createInvitation(RuntimeRole localRole, std::int64_t ttlMs) -> Result<PairingInvitation> {
    if (localRole != RuntimeRole::host) return invitationRefusal(PairingInvitationError::onlyHostMayCreate);
    return configuration_->withLockedRepositories(
        [&](const ConfigRepository& configRepo, const DraftRepository& draftRepo,
            CredentialRepository& credentials) -> Result<PairingInvitation> {
            auto draft = draftRepo.load();
            if (!draft) return std::unexpected(draft.error());
            if (!*draft) return pairingRefusal(PairingCoordinatorError::draftUnavailable);
            if ((*draft)->role != RuntimeRole::host) return pairingRefusal(PairingCoordinatorError::roleMismatch);
            // A version-4 identifier from the secure generator, whose failure is an answer, not a throw.
            auto drawn = randomBytes_(std::tuple_size_v<UuidBytes>);
            if (!drawn) return invitationRefusal(drawn.error());
            UuidBytes id{};
            std::copy(drawn->begin(), drawn->end(), id.begin());
            id[6] = static_cast<std::uint8_t>((id[6] & 0x0f) | 0x40);
            id[8] = static_cast<std::uint8_t>((id[8] & 0x3f) | 0x80);
            const std::int64_t now = nowUnixMs_();
            if (ttlMs <= 0 || now > std::numeric_limits<std::int64_t>::max() - ttlMs)
                return invitationRefusal(PairingInvitationError::invalidTimestamps);
            auto secret = randomBytes_(PairingInvitation::bootstrapSecretByteCount);
            if (!secret) return invitationRefusal(secret.error());
            PairingInvitation invitation{PairingInvitation::currentProtocolVersion, id, localPeerID_,
                                         SecretBytes(std::move(*secret)), now, now + ttlMs};
            if (auto valid = PairingInvitationCodec::validateStructure(invitation); !valid)
                return invitationRefusal(valid.error());
            return install(std::move(invitation), **draft, configRepo, draftRepo, credentials);
        });
}

auto PairingCoordinator::install(PairingInvitation invitation, OnboardingDraft& draft,
                                 const ConfigRepository& configRepo, const DraftRepository& draftRepo,
                                 CredentialRepository& credentials) -> Result<PairingInvitation> {
    const auto& id = invitation.invitationID;
    const auto previous = draft.pairing;
    auto oldSecret = bootstrapSecrets_->load(id);
    if (!oldSecret) return std::unexpected(oldSecret.error());
    const auto existing = registry_->recordFor(id);
    if (!existing) return std::unexpected(existing.error());

    if (*existing) {
        if ((*existing)->consumed()) return pairingRefusal(PairingCoordinatorError::invitationConsumed);
        if (const auto* pending = (*existing)->pending()) {
            const bool same = pending->createdAtUnixMs == invitation.createdAtUnixMs &&
                              pending->expiresAtUnixMs == invitation.expiresAtUnixMs &&
                              pending->hostPeerID == invitation.hostPeerID && pending->draftID == draft.draftID;
            if (!same) return pairingRefusal(PairingCoordinatorError::commitConflict);
            if (*oldSecret && !crypto::constantTimeEqual((*oldSecret)->view(), invitation.bootstrapSecret.view()))
                return pairingRefusal(PairingCoordinatorError::commitConflict);
        }
    }

    if (auto saved = bootstrapSecrets_->save(invitation.bootstrapSecret.view(), id); !saved)
        return std::unexpected(saved.error());
    const auto displaced = registry_->installPending(
        id, PendingInvitationRecord{invitation.createdAtUnixMs, invitation.expiresAtUnixMs, draft.draftID,
                                    invitation.hostPeerID});
    if (!displaced) {
        // Put the secret store back as it was; recovery cleans up whatever this cannot.
        if (*oldSecret)
            (void)bootstrapSecrets_->save((*oldSecret)->view(), id);
        else
            (void)bootstrapSecrets_->remove(id);
        return std::unexpected(displaced.error());
    }

    draft.pairing = DraftPairing::invitation(id, invitation.hostPeerID);
    draft.selectedPeerID =
        draft.role == RuntimeRole::satellite ? std::optional<PeerID>(invitation.hostPeerID) : std::nullopt;
    // A failed save leaves record and secret for start-up recovery.
    if (auto saved = draftRepo.save(draft); !saved) return std::unexpected(saved.error());

    for (const auto& record : *displaced) (void)bootstrapSecrets_->remove(record.invitationID);

    if (previous) {
        if (const auto* candidate = std::get_if<DraftPairing::Candidate>(&previous->value)) {
            const auto active = configRepo.loadActive();
            if (!active) return std::unexpected(active.error());
            const bool isActive = *active && (*active)->credentialID == candidate->credentialID;
            if (!isActive) {
                (void)credentials.remove(candidate->credentialID);
                if (candidate->invitationID != id) (void)bootstrapSecrets_->remove(candidate->invitationID);
            }
        } else if (const auto* earlier = std::get_if<DraftPairing::Invitation>(&previous->value)) {
            if (earlier->invitationID != id) (void)bootstrapSecrets_->remove(earlier->invitationID);
        }
    }
    return invitation;
}

auto PairingCoordinator::importInvitationData(std::string_view data, RuntimeRole localRole)
    -> Result<PairingInvitation> {
    if (localRole != RuntimeRole::satellite) return invitationRefusal(PairingInvitationError::onlySatelliteMayImport);
    auto invitation = PairingInvitationCodec::decodeStructure(data);
    if (!invitation) return invitationRefusal(invitation.error());
    if (auto imported = importStructurallyValidatedInvitation(*invitation, localRole); !imported)
        return std::unexpected(imported.error());
    return std::move(*invitation);
}

auto PairingCoordinator::importManualInvitation(std::string_view text, RuntimeRole localRole)
    -> Result<PairingInvitation> {
    if (localRole != RuntimeRole::satellite) return invitationRefusal(PairingInvitationError::onlySatelliteMayImport);
    auto invitation = PairingInvitationCodec::decodeManualStructure(text);
    if (!invitation) return invitationRefusal(invitation.error());
    if (auto imported = importStructurallyValidatedInvitation(*invitation, localRole); !imported)
        return std::unexpected(imported.error());
    return std::move(*invitation);
}

auto PairingCoordinator::importInvitation(const PairingInvitation& invitation, RuntimeRole localRole) -> Result<void> {
    if (localRole != RuntimeRole::satellite) return invitationRefusal(PairingInvitationError::onlySatelliteMayImport);
    auto json = PairingInvitationCodec::encode(invitation);
    if (!json) return invitationRefusal(json.error());
    const auto decoded = PairingInvitationCodec::decodeStructure(*json);
    wipeInvitationText(*json);
    if (!decoded) return invitationRefusal(decoded.error());
    return importStructurallyValidatedInvitation(*decoded, localRole);
}

auto PairingCoordinator::importStructurallyValidatedInvitation(const PairingInvitation& invitation,
                                                               RuntimeRole localRole) -> Result<void> {
    if (localRole != RuntimeRole::satellite) return invitationRefusal(PairingInvitationError::onlySatelliteMayImport);
    return configuration_->withLockedRepositories(
        [&](const ConfigRepository& configRepo, const DraftRepository& draftRepo,
            CredentialRepository& credentials) -> Result<void> {
            const auto record = registry_->recordFor(invitation.invitationID);
            if (!record) return std::unexpected(record.error());
            if (*record && (*record)->consumed()) return pairingRefusal(PairingCoordinatorError::invitationConsumed);
            if (nowUnixMs_() >= invitation.expiresAtUnixMs) return invitationRefusal(PairingInvitationError::expired);
            auto draft = draftRepo.load();
            if (!draft) return std::unexpected(draft.error());
            if (!*draft) return pairingRefusal(PairingCoordinatorError::draftUnavailable);
            if ((*draft)->role != RuntimeRole::satellite) return pairingRefusal(PairingCoordinatorError::roleMismatch);
            auto installed = install(invitation, **draft, configRepo, draftRepo, credentials);
            if (!installed) return std::unexpected(installed.error());
            return {};
        });
}

auto PairingCoordinator::pendingInvitation(const UuidBytes& invitationID, RuntimeRole localRole)
    -> Result<PairingInvitation> {
    if (localRole != RuntimeRole::host) return invitationRefusal(PairingInvitationError::onlyHostMayCreate);
    return configuration_->withLockedRepositories(
        [&](const ConfigRepository& configRepo, const DraftRepository& draftRepo,
            CredentialRepository& credentials) -> Result<PairingInvitation> {
            const auto draft = draftRepo.load();
            if (!draft) return std::unexpected(draft.error());
            if (!*draft || (*draft)->role != RuntimeRole::host)
                return pairingRefusal(PairingCoordinatorError::roleMismatch);
            const auto* held = (*draft)->pairing ? std::get_if<DraftPairing::Invitation>(&(*draft)->pairing->value)
                                                 : nullptr;
            if (!held || held->invitationID != invitationID || held->hostPeerID != localPeerID_)
                return pairingRefusal(PairingCoordinatorError::invitationUnavailable);
            const auto record = registry_->recordFor(invitationID);
            if (!record) return std::unexpected(record.error());
            if (!*record) return pairingRefusal(PairingCoordinatorError::invitationUnavailable);
            if ((*record)->consumed()) return pairingRefusal(PairingCoordinatorError::invitationConsumed);
            const PendingInvitationRecord pending = *(*record)->pending();

            const auto expireNow = [&]() -> Result<PairingInvitation> {
                if (auto expired = expirePending(invitationID, pending, configRepo, draftRepo, credentials); !expired)
                    return std::unexpected(expired.error());
                return pairingRefusal(PairingCoordinatorError::invitationExpired);
            };
            if (nowUnixMs_() >= pending.expiresAtUnixMs) return expireNow();
            const auto secret = bootstrapSecrets_->load(invitationID);
            if (!secret) return std::unexpected(secret.error());
            if (!*secret || (*secret)->size() != PairingInvitation::bootstrapSecretByteCount)
                return pairingRefusal(PairingCoordinatorError::bootstrapSecretUnavailable);
            if (nowUnixMs_() >= pending.expiresAtUnixMs) return expireNow();
            return PairingInvitation{PairingInvitation::currentProtocolVersion, invitationID, pending.hostPeerID,
                                     **secret, pending.createdAtUnixMs, pending.expiresAtUnixMs};
        });
}

auto PairingCoordinator::encodedInvitation(const UuidBytes& invitationID, RuntimeRole localRole) -> Result<std::string> {
    const auto invitation = pendingInvitation(invitationID, localRole);
    if (!invitation) return std::unexpected(invitation.error());
    auto json = PairingInvitationCodec::encode(*invitation);
    if (!json) return invitationRefusal(json.error());
    return std::move(*json);
}

auto PairingCoordinator::manualInvitation(const UuidBytes& invitationID, RuntimeRole localRole) -> Result<std::string> {
    const auto invitation = pendingInvitation(invitationID, localRole);
    if (!invitation) return std::unexpected(invitation.error());
    auto text = PairingInvitationCodec::encodeManual(*invitation);
    if (!text) return invitationRefusal(text.error());
    return std::move(*text);
}

auto PairingCoordinator::exportInvitation(const UuidBytes& invitationID, RuntimeRole localRole,
                                          const std::filesystem::path& directory) -> Result<std::filesystem::path> {
    const auto invitation = pendingInvitation(invitationID, localRole);
    if (!invitation) return std::unexpected(invitation.error());
    auto file = PairingInvitationCodec::exportFile(*invitation, directory);
    if (!file) return invitationRefusal(file.error());
    return std::move(*file);
}

auto PairingCoordinator::expirePending(const UuidBytes& invitationID, const PendingInvitationRecord& expected,
                                       const ConfigRepository& configRepo, const DraftRepository& draftRepo,
                                       CredentialRepository& credentials) -> Result<void> {
    const auto active = configRepo.loadActive();
    if (!active) return std::unexpected(active.error());
    auto draft = draftRepo.load();
    if (!draft) return std::unexpected(draft.error());
    std::optional<CredentialID> orphanCredential;
    if (*draft && (*draft)->draftID == expected.draftID && (*draft)->pairing) {
        auto& held = **draft;
        bool clear = false;
        if (const auto* invitation = std::get_if<DraftPairing::Invitation>(&held.pairing->value)) {
            clear = invitation->invitationID == invitationID;
        } else if (const auto* candidate = std::get_if<DraftPairing::Candidate>(&held.pairing->value)) {
            clear = candidate->invitationID == invitationID;
            if (clear && !(*active && (*active)->credentialID == candidate->credentialID))
                orphanCredential = candidate->credentialID;
        }
        if (clear) {
            held.pairing.reset();
            held.selectedPeerID.reset();
            if (auto saved = draftRepo.save(held); !saved) return std::unexpected(saved.error());
        }
    }
    if (auto removed = registry_->removePending(invitationID, expected); !removed) return std::unexpected(removed.error());
    (void)bootstrapSecrets_->remove(invitationID);
    if (orphanCredential) (void)credentials.remove(*orphanCredential);
    return {};
}

auto PairingCoordinator::isCandidateConsumed(const UuidBytes& invitationID, const CredentialID& credentialID,
                                             const PeerID& peerID) -> Result<bool> {
    return configuration_->withLockedRepositories(
        [&](const ConfigRepository&, const DraftRepository&, CredentialRepository&) -> Result<bool> {
            const auto record = registry_->recordFor(invitationID);
            if (!record) return std::unexpected(record.error());
            if (!*record) return false;
            const auto* consumed = (*record)->consumed();
            return consumed && consumed->credentialID == credentialID && consumed->peerID == peerID;
        });
}

}  // namespace veltrin

namespace veltrin {
namespace {

bool recoveryRoleIsCompatible(const OnboardingDraft& draft, const PendingInvitationRecord& pending,
                              const PeerID& localPeerID) {
    if (draft.role == RuntimeRole::satellite) return pending.hostPeerID != localPeerID;
    if (draft.role == RuntimeRole::host) return pending.hostPeerID == localPeerID;
    return false;
}

bool recoveryCanInstall(const PendingInvitationRecord& pending, const OnboardingDraft& draft,
                        const PeerID& localPeerID) {
    if (draft.role == RuntimeRole::satellite)
        return pending.hostPeerID != localPeerID &&
               (!draft.selectedPeerID || *draft.selectedPeerID == pending.hostPeerID);
    if (draft.role == RuntimeRole::host) return pending.hostPeerID == localPeerID && !draft.selectedPeerID;
    return false;
}

std::optional<PeerID> recoveryExpectedSelection(const OnboardingDraft& draft, const PendingInvitationRecord& pending) {
    if (draft.role == RuntimeRole::satellite) return pending.hostPeerID;
    return std::nullopt;
}

bool recoveryPeerCheck(const OnboardingDraft& draft, const PendingInvitationRecord& pending, const PeerID& peer,
                       const PeerID& localPeerID) {
    if (draft.role == RuntimeRole::satellite) return pending.hostPeerID == peer && peer != localPeerID;
    if (draft.role == RuntimeRole::host) return pending.hostPeerID == localPeerID && peer != localPeerID;
    return false;
}

bool recoveryKeyIsUsable(const std::optional<SecretBytes>& key) {
    return key && key->size() == PairingInvitation::bootstrapSecretByteCount;
}

}  // namespace

auto PairingCoordinator::recoverPairingState() -> Result<PairingRecoveryOutcome> {
    return configuration_->withLockedRepositories(
        [&](const ConfigRepository& configRepo, const DraftRepository& draftRepo,
            CredentialRepository& credentials) -> Result<PairingRecoveryOutcome> {
            auto loadedDraft = draftRepo.load();
            if (!loadedDraft) return std::unexpected(loadedDraft.error());
            std::optional<OnboardingDraft> draft = std::move(*loadedDraft);
            const auto active = configRepo.loadActive();
            if (!active) return std::unexpected(active.error());
            const std::optional<CredentialID> activeCredentialID =
                *active ? (*active)->credentialID : std::optional<CredentialID>{};
            const auto records = registry_->allRecords();
            if (!records) return std::unexpected(records.error());
            std::set<UuidBytes> snapshot;
            for (const auto& record : *records) snapshot.insert(record.invitationID);
            std::int64_t count = 0;

            // The draft candidate's key is read before anything is written: a keyring that
            // cannot be read (locked, or no Secret Service) must end recovery with every store
            // as it was, never pass for a missing key.
            std::optional<CredentialID> candidateKeyID;
            std::optional<SecretBytes> candidateKey;
            const auto loadKey = [&](const CredentialID& id) -> Result<std::optional<SecretBytes>> {
                if (candidateKeyID == id) return candidateKey;
                auto loaded = credentials.load(id);
                if (!loaded) return std::unexpected(loaded.error());
                return std::move(*loaded);
            };
            const auto deleteUnlessActive = [&](const CredentialID& id) {
                if (id == activeCredentialID) return;
                (void)credentials.remove(id);
                if (candidateKeyID == id) candidateKeyID.reset();
            };
            if (draft && draft->pairing) {
                if (const auto* candidate = std::get_if<DraftPairing::Candidate>(&draft->pairing->value)) {
                    auto loaded = loadKey(candidate->credentialID);
                    if (!loaded) return std::unexpected(loaded.error());
                    candidateKeyID = candidate->credentialID;
                    candidateKey = std::move(*loaded);
                }
            }

            const auto clearDraft = [&]() -> Result<void> {
                draft->pairing.reset();
                draft->selectedPeerID.reset();
                return draftRepo.save(*draft);
            };
            const auto attach = [&](const UuidBytes& id, const PendingInvitationRecord& pending) -> Result<void> {
                draft->pairing = DraftPairing::invitation(id, pending.hostPeerID);
                draft->selectedPeerID = recoveryExpectedSelection(*draft, pending);
                return draftRepo.save(*draft);
            };
            const auto expire = [&](const UuidBytes& id, const PendingInvitationRecord& pending) -> Result<void> {
                if (auto expired = expirePending(id, pending, configRepo, draftRepo, credentials); !expired)
                    return expired;
                auto reloaded = draftRepo.load();
                if (!reloaded) return std::unexpected(reloaded.error());
                draft = std::move(*reloaded);
                return {};
            };
            const auto drop = [&](const UuidBytes& id, const PendingInvitationRecord& pending) -> Result<void> {
                if (auto removed = registry_->removePending(id, pending); !removed)
                    return std::unexpected(removed.error());
                (void)bootstrapSecrets_->remove(id);
                return {};
            };

            for (const auto& record : *records) {
                const auto& id = record.invitationID;
                const DraftPairing* held = draft && draft->pairing ? &*draft->pairing : nullptr;
                const auto* heldInvitation = held ? std::get_if<DraftPairing::Invitation>(&held->value) : nullptr;
                const auto* heldCandidate = held ? std::get_if<DraftPairing::Candidate>(&held->value) : nullptr;

                if (const auto* consumed = record.consumed()) {
                    (void)bootstrapSecrets_->remove(id);
                    if (heldInvitation && heldInvitation->invitationID == id) {
                        if (auto cleared = clearDraft(); !cleared) return std::unexpected(cleared.error());
                        ++count;
                    } else if (heldCandidate && heldCandidate->invitationID == id) {
                        const auto candidate = *heldCandidate;
                        const auto stored = loadKey(candidate.credentialID);
                        if (!stored) return std::unexpected(stored.error());
                        const bool kept = candidate.authenticatedAtMs && consumed->credentialID == candidate.credentialID &&
                                          consumed->peerID == candidate.peerID && candidate.transcriptHash.size() == 32 &&
                                          draft->selectedPeerID == candidate.peerID && recoveryKeyIsUsable(*stored) &&
                                          candidate.peerID != localPeerID_;
                        if (!kept) {
                            if (auto cleared = clearDraft(); !cleared) return std::unexpected(cleared.error());
                            deleteUnlessActive(candidate.credentialID);
                            ++count;
                        }
                    }
                    continue;
                }

                const PendingInvitationRecord pending = *record.pending();
                if (heldCandidate && heldCandidate->invitationID == id && heldCandidate->authenticatedAtMs) {
                    const auto candidate = *heldCandidate;
                    const auto stored = loadKey(candidate.credentialID);
                    if (!stored) return std::unexpected(stored.error());
                    const bool completes = draft->draftID == pending.draftID && candidate.transcriptHash.size() == 32 &&
                                           draft->selectedPeerID == candidate.peerID && recoveryKeyIsUsable(*stored) &&
                                           *candidate.authenticatedAtMs < pending.expiresAtUnixMs &&
                                           recoveryPeerCheck(*draft, pending, candidate.peerID, localPeerID_);
                    if (completes) {
                        const auto result = registry_->consume(
                            id, pending, ConsumedInvitationRecord{nowUnixMs_(), candidate.peerID, candidate.credentialID});
                        if (!result) return std::unexpected(result.error());
                        if (*result == InvitationConsumptionResult::missing ||
                            *result == InvitationConsumptionResult::conflict)
                            return pairingRefusal(PairingCoordinatorError::commitConflict);
                        (void)bootstrapSecrets_->remove(id);
                    } else {
                        if (auto expired = expire(id, pending); !expired) return std::unexpected(expired.error());
                        ++count;
                    }
                    continue;
                }
                if (nowUnixMs_() >= pending.expiresAtUnixMs) {
                    if (auto expired = expire(id, pending); !expired) return std::unexpected(expired.error());
                    continue;
                }
                const auto secret = bootstrapSecrets_->load(id);
                if (!secret) return std::unexpected(secret.error());
                if (!*secret || (*secret)->size() != PairingInvitation::bootstrapSecretByteCount) {
                    if (auto expired = expire(id, pending); !expired) return std::unexpected(expired.error());
                    ++count;
                    continue;
                }
                if (!draft || draft->draftID != pending.draftID) {
                    if (auto dropped = drop(id, pending); !dropped) return std::unexpected(dropped.error());
                    continue;
                }

                Result<void> step{};
                if (!held) {
                    step = recoveryCanInstall(pending, *draft, localPeerID_) ? attach(id, pending) : drop(id, pending);
                } else if (heldInvitation && heldInvitation->invitationID == id) {
                    const bool kept = heldInvitation->hostPeerID == pending.hostPeerID &&
                                      recoveryRoleIsCompatible(*draft, pending, localPeerID_) &&
                                      draft->selectedPeerID == recoveryExpectedSelection(*draft, pending);
                    if (!kept) {
                        step = expire(id, pending);
                        ++count;
                    }
                } else if (heldCandidate && heldCandidate->invitationID == id) {
                    const auto candidate = *heldCandidate;
                    const bool matches = candidate.transcriptHash.size() == 32 && draft->selectedPeerID &&
                                         *draft->selectedPeerID == candidate.peerID &&
                                         recoveryPeerCheck(*draft, pending, candidate.peerID, localPeerID_);
                    if (matches) {
                        const auto stored = loadKey(candidate.credentialID);
                        if (!stored) return std::unexpected(stored.error());
                        if (!recoveryKeyIsUsable(*stored)) {
                            step = attach(id, pending);
                            if (step) deleteUnlessActive(candidate.credentialID);
                        }
                    } else {
                        step = expire(id, pending);
                        ++count;
                    }
                } else if (heldInvitation || heldCandidate) {
                    const UuidBytes other = heldInvitation ? heldInvitation->invitationID : heldCandidate->invitationID;
                    const auto otherRecord = registry_->recordFor(other);
                    if (!otherRecord) return std::unexpected(otherRecord.error());
                    if (!*otherRecord && recoveryRoleIsCompatible(*draft, pending, localPeerID_)) {
                        const std::optional<CredentialID> oldCredential =
                            heldCandidate ? std::optional(heldCandidate->credentialID) : std::nullopt;
                        step = attach(id, pending);
                        if (step) {
                            if (oldCredential) deleteUnlessActive(*oldCredential);
                            (void)bootstrapSecrets_->remove(other);
                        }
                    } else {
                        step = drop(id, pending);
                    }
                } else {
                    step = drop(id, pending);
                }
                if (!step) return std::unexpected(step.error());
            }

            auto reread = draftRepo.load();
            if (!reread) return std::unexpected(reread.error());
            if (*reread && (*reread)->pairing) {
                auto& current = **reread;
                if (const auto other = current.pairing->referencedInvitationID()) {
                    const auto otherRecord = registry_->recordFor(*other);
                    if (!otherRecord) return std::unexpected(otherRecord.error());
                    if (!*otherRecord) {
                        const auto* candidate = std::get_if<DraftPairing::Candidate>(&current.pairing->value);
                        const std::optional<CredentialID> orphan =
                            candidate ? std::optional(candidate->credentialID) : std::nullopt;
                        current.pairing.reset();
                        current.selectedPeerID.reset();
                        if (auto saved = draftRepo.save(current); !saved) return std::unexpected(saved.error());
                        (void)bootstrapSecrets_->remove(*other);
                        if (orphan) deleteUnlessActive(*orphan);
                        ++count;
                    }
                }
            }

            // Only this installation's: the user's other folders keep their invitations here too.
            const auto secretIDs = bootstrapSecrets_->ownedInvitationIDs();
            if (!secretIDs) return std::unexpected(secretIDs.error());
            for (const auto& secretID : *secretIDs)
                if (!snapshot.contains(secretID)) (void)bootstrapSecrets_->remove(secretID);

            if (auto reconciled = configuration_->reconcileCredentials(); !reconciled)
                return std::unexpected(reconciled.error());
            return PairingRecoveryOutcome{count};
        });
}

auto PairingCoordinator::discardPairingArtifacts(const std::optional<DraftPairing>& pairing) -> Result<void> {
    const auto id = pairing ? pairing->referencedInvitationID() : std::nullopt;
    if (!id) return {};
    return configuration_->withLockedRepositories(
        [&](const ConfigRepository&, const DraftRepository&, CredentialRepository&) -> Result<void> {
            const auto record = registry_->recordFor(*id);
            if (!record) return std::unexpected(record.error());
            if (*record) {
                if (const auto* pending = (*record)->pending()) {
                    if (auto removed = registry_->removePending(*id, *pending); !removed)
                        return std::unexpected(removed.error());
                }
            }
            (void)bootstrapSecrets_->remove(*id);
            return {};
        });
}

auto PairingCoordinator::forgetPendingPairingState() -> Result<void> {
    return configuration_->withLockedRepositories(
        [&](const ConfigRepository&, const DraftRepository&, CredentialRepository&) -> Result<void> {
            const auto records = registry_->allRecords();
            if (!records) return std::unexpected(records.error());
            for (const auto& record : *records) {
                if (const auto* pending = record.pending()) {
                    if (auto removed = registry_->removePending(record.invitationID, *pending); !removed)
                        return std::unexpected(removed.error());
                }
                (void)bootstrapSecrets_->remove(record.invitationID);
            }
            const auto remaining = registry_->allRecords();
            if (!remaining) return std::unexpected(remaining.error());
            std::set<UuidBytes> kept;
            for (const auto& record : *remaining) kept.insert(record.invitationID);
            const auto secretIDs = bootstrapSecrets_->ownedInvitationIDs();
            if (!secretIDs) return std::unexpected(secretIDs.error());
            for (const auto& secretID : *secretIDs)
                if (!kept.contains(secretID)) (void)bootstrapSecrets_->remove(secretID);
            return {};
        });
}

}  // namespace veltrin
