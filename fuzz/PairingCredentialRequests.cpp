// The credential authorities of a host fed a hostile peer's hello: the peer chooses its hello,
// the identity it claims and the offer it asks for. A preparation that does not fit fails and
// writes nothing; one that succeeds names the peer in the satellite's position, never us; a
// commit of anything but the prepared session fails and writes nothing.
//
// Input: mode (pairing with an invitation, or a stored pairing key), the claimed identity,
// the selected offer, whether the peer repeats our offers, then the peer's hello bytes.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "PeerLink/HandshakeTranscript.hpp"
#include "PeerLink/HelloV2.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationCoordinator.hpp"
#include "VeltrinRuntime/Configuration/InMemoryCredentialRepository.hpp"
#include "VeltrinRuntime/Configuration/StoredPeerAuthority.hpp"
#include "VeltrinRuntime/Pairing/InMemoryBootstrapSecretRepository.hpp"
#include "VeltrinRuntime/Pairing/InMemoryInvitationRegistry.hpp"
#include "VeltrinRuntime/Pairing/PairingCoordinator.hpp"

using namespace veltrin;

namespace {

class MemoryConfigs final : public ConfigRepository {
public:
    std::expected<std::optional<ActiveConfig>, ConfigurationError> loadActive() const override { return active; }
    std::expected<void, ConfigurationError> writeActive(const ActiveConfig& config) const override {
        ++writes;
        active = config;
        return {};
    }
    std::expected<void, ConfigurationError> deleteActive() const override {
        active.reset();
        return {};
    }
    bool hasConfigArtifact() const override { return active.has_value(); }
    mutable std::optional<ActiveConfig> active;
    mutable int writes = 0;
};

class MemoryDrafts final : public DraftRepository {
public:
    std::expected<std::optional<OnboardingDraft>, ConfigurationError> load() const override { return draft; }
    std::expected<void, ConfigurationError> save(const OnboardingDraft& value) const override {
        ++writes;
        draft = value;
        return {};
    }
    std::expected<void, ConfigurationError> remove() const override {
        draft.reset();
        return {};
    }
    bool hasDraftArtifact() const override { return draft.has_value(); }
    mutable std::optional<OnboardingDraft> draft;
    mutable int writes = 0;
};

const PeerID local = *PeerID::fromUuidString("11111111-2222-4333-8444-555555555555");
const PeerID stranger = *PeerID::fromUuidString("cccccccc-2222-4333-8444-555555555555");
const UuidBytes invitationID = *parseUuid("e0000000-0000-4000-8000-00000000000a");
const CredentialID storedID = *CredentialID::fromUuidString("c0000000-0000-4000-8000-00000000000a");
const Bytes storedKey(32, 0x42);

// One host, built once: its coordinators keep a worker thread.
struct Host {
    std::shared_ptr<MemoryConfigs> configs = std::make_shared<MemoryConfigs>();
    std::shared_ptr<MemoryDrafts> drafts = std::make_shared<MemoryDrafts>();
    std::shared_ptr<InMemoryCredentialRepository> keys = std::make_shared<InMemoryCredentialRepository>();
    std::shared_ptr<InMemoryInvitationRegistry> registry = std::make_shared<InMemoryInvitationRegistry>();
    std::shared_ptr<InMemoryBootstrapSecretRepository> secrets = std::make_shared<InMemoryBootstrapSecretRepository>();
    std::shared_ptr<ConfigurationCoordinator> configuration;
    std::shared_ptr<PairingCoordinator> pairing;
    std::shared_ptr<StoredAuthorityFence> fence = StoredAuthorityFence::make();

    Host() {
        configuration = std::make_shared<ConfigurationCoordinator>(
            configs, drafts, keys, std::make_shared<InstallationIdentityStore>("/nonexistent", [] { return false; }),
            [] { return std::expected<void, ConfigurationError>{}; });
        pairing = std::make_shared<PairingCoordinator>(configuration, registry, secrets, local, [] { return 1000; });
        configuration->attachPairingCoordinator(pairing);
    }

    // A host draft holding a pending invitation, or a committed configuration with its key.
    void reset(bool pairingInProgress) {
        if (const auto ids = keys->allCredentialIDs())
            for (const auto& id : *ids) (void)keys->remove(id);
        configs->active.reset();
        drafts->draft.reset();
        if (pairingInProgress) {
            auto draft = OnboardingDraft::fresh();
            draft.role = RuntimeRole::host;
            draft.pairing = DraftPairing::invitation(invitationID, local);
            drafts->draft = draft;
            (void)registry->removePending(invitationID, std::nullopt);
            (void)registry->installPending(invitationID, PendingInvitationRecord{0, 100000, draft.draftID, local});
            (void)secrets->save(Bytes(32, 0x5a), invitationID);
        } else {
            ActiveConfig active;
            active.role = RuntimeRole::host;
            active.credentialID = storedID;
            configs->active = active;
            (void)keys->save(storedKey, storedID);
        }
        configs->writes = 0;
        drafts->writes = 0;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Host host;
    if (size < 4) return 0;
    const bool pairingInProgress = data[0] % 2 == 0;
    host.reset(pairingInProgress);

    auto remote = HelloV2::decode(ByteView(data + 4, size - 4));
    if (!remote) return 0;
    const std::vector<CredentialOffer> ours{
        pairingInProgress ? CredentialOffer::bootstrap(invitationID)
                          : CredentialOffer::stored(CredentialOffer::credentialTag(storedKey))};
    if (data[3] % 2 == 1) remote->offers = ours;
    const HelloV2 own{HelloV2::currentVersion, PeerRole::host, local, Bytes(16, 7), ours};
    const auto transcript = HandshakeTranscript::validate(own, *remote);
    if (!transcript) return 0;

    const PeerID claimed = data[1] % 3 == 0 ? remote->peerID : data[1] % 3 == 1 ? local : stranger;
    std::optional<CredentialOffer> selected = transcript->selectOffer();
    if (data[2] % 3 == 1 && !remote->offers.empty()) selected = remote->offers.front();
    if (data[2] % 3 == 2) selected = ours.front();
    if (!selected) return 0;
    const CredentialRequest request{1, *transcript, *selected, claimed};

    std::shared_ptr<HandshakeCredentialProvider> provider;
    std::shared_ptr<PeerCommitStore> store;
    if (pairingInProgress) {
        auto link = host.pairing->makeLinkConfiguration(host.fence->reserve());
        if (!link) std::abort();  // the invitation is in place
        provider = link->credentialProvider();
        store = link->peerCommitStore();
    } else {
        auto authority = std::make_shared<StoredPeerAuthority>(host.configuration, storedID, local, host.fence->reserve(),
                                                               std::make_shared<HandshakeAttemptTicket>());
        provider = authority;
        store = authority;
    }
    const auto keysBefore = host.keys->allCredentialIDs()->size();

    std::optional<std::expected<CredentialMaterial, LinkFailure>> answer;
    int answers = 0;
    provider->prepareCredential(request, [&](auto result) {
        answer.emplace(std::move(result));
        ++answers;
    });
    if (answers != 1) std::abort();
    if (!*answer) {
        if (host.configs->writes != 0 || host.drafts->writes != 0) std::abort();
        if (host.keys->allCredentialIDs()->size() != keysBefore) std::abort();
        return 0;
    }
    // Only the satellite in the other position, asking for what the transcript selects.
    if (claimed != transcript->satellitePeerID() || claimed == local) std::abort();
    if (transcript->selectOffer() != *selected || (*answer)->psk.size() != 32) std::abort();

    // A commit of another session, or with another credential, fails and writes nothing.
    const auto configWrites = host.configs->writes;
    const auto draftWrites = host.drafts->writes;
    AuthenticatedPeerCommit forged{claimed, *selected, (*answer)->credentialID, transcript->sessionID(*selected)};
    forged.sessionID[size % forged.sessionID.size()] ^= 1;
    AuthenticatedPeerCommit otherCredential{claimed, *selected, storedID.value() + "x", transcript->sessionID(*selected)};
    for (const auto& commit : {forged, otherCredential}) {
        int commits = 0;
        store->commit(commit, [&](bool ok) {
            if (ok) std::abort();
            ++commits;
        });
        if (commits != 1) std::abort();
    }
    if (host.configs->writes != configWrites || host.drafts->writes != draftWrites) std::abort();
    return 0;
}
