#pragma once

// The configuration store as the runtime sees it, in memory, for the runtime's tests: an
// active configuration and a draft the test sets and reads, transactions that refuse a stale
// `expected` value as the real store does (the contract test runs one table against this fake
// and the real coordinator), and per operation an injectable error, a delay, and a gate: a
// hold the test releases to run the call, or to answer it with a value or an error (a slow
// store while the runtime awaits it on a detached task; the held call blocks its pool thread,
// at most `holdBound`, and the test runs its main executor until the result is back). Every
// call is recorded in order. Usable from any thread.
//
// The link configuration of a mode is the interface's default (`makeDefaultStoredLinkConfiguration`),
// so it passes through `makeStoredLinkConfiguration`, which is recorded, can fail and be held
// like any operation. A stored link configuration answers the credential of the fake's key
// while its ticket is current, and commits only then.

#include <any>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "PeerLink/CredentialOffer.hpp"
#include "PeerLink/HandshakeCredentialProvider.hpp"
#include "PeerLink/SecretBytes.hpp"
#include "Toolkit/Uuid.hpp"
#include "VeltrinRuntime/RuntimeConfigurationManaging.hpp"

namespace veltrin::test_support {

class FakeRuntimeConfigurationManager final : public RuntimeConfigurationManaging {
public:
    enum class Operation : std::uint8_t {
        loadActiveConfiguration, loadOnboardingDraftConfiguration, beginOnboardingDraft, saveUpdatedDraft,
        importPairingInvitationData, importManualPairingInvitation, ensureHostPairingInvitation,
        commitOnboardingDraft, cancelOnboarding, installActiveCalibration, invalidateActiveCalibration,
        persistPanicShortcut, persistRovoriInputMode, makeStoredLinkConfiguration, makeLinkConfiguration,
        forgetLocalPairing,
    };

    // The installation identity reported by a forget and named as host in a new invitation.
    explicit FakeRuntimeConfigurationManager(PeerID localPeerID) : localPeerID_(std::move(localPeerID)) {}

    // --- what is stored ---

    void setActive(std::optional<ActiveConfig> config) { locked([&] { active_ = std::move(config); }); }
    std::optional<ActiveConfig> active() const { return locked([&] { return active_; }); }
    void setDraft(std::optional<OnboardingDraft> draft) { locked([&] { draft_ = std::move(draft); }); }
    std::optional<OnboardingDraft> draft() const { return locked([&] { return draft_; }); }
    // The draft an import yields; without one an import fails as the interface's default does.
    void setImportedDraft(std::optional<OnboardingDraft> draft) { locked([&] { imported_ = std::move(draft); }); }
    // The key stored for the active configuration's credential (32 bytes unless set otherwise).
    void setStoredKey(std::optional<Bytes> key) { locked([&] { key_ = std::move(key); }); }

    // --- faults ---

    // The next call of `operation` fails with `error`; several queue up in order.
    void failNext(Operation operation, ConfigurationError error) {
        locked([&] { faults_[operation].queued.push_back(std::move(error)); });
    }
    // Every call of `operation` fails with `error` until cleared with none.
    void failAlways(Operation operation, std::optional<ConfigurationError> error) {
        locked([&] { faults_[operation].always = std::move(error); });
    }
    // Every call of `operation` sleeps this long before it runs.
    void delay(Operation operation, std::chrono::milliseconds duration) {
        locked([&] { faults_[operation].delay = duration; });
    }
    // Calls of `operation` wait, once they have been recorded, until `release`; they then run
    // against what is stored at that moment.
    void hold(Operation operation) { locked([&] { faults_[operation].held = true; }); }
    void release(Operation operation) { open(operation, {}, std::nullopt); }
    // The calls waiting in the hold answer `error` and leave the store as it is.
    void releaseFailing(Operation operation, ConfigurationError error) {
        open(operation, {}, std::move(error));
    }
    // The calls waiting in the hold answer `value` (the operation's value type: an
    // `ActiveConfig`, an `OnboardingDraft`, ...) and leave the store as it is.
    template <typename T>
    void releaseAnswering(Operation operation, T value) {
        open(operation, std::any(std::move(value)), std::nullopt);
    }
    // How long a held call waits for its release before it fails with ETIMEDOUT.
    static constexpr std::chrono::seconds holdBound{30};
    // Waits (generously bounded) until `count` calls of `operation` wait in a hold.
    bool waitUntilHeld(Operation operation, std::size_t count = 1) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return faults_[operation].waiting >= count; });
    }

    // --- what was asked ---

    std::vector<Operation> calls() const { return locked([&] { return calls_; }); }
    std::size_t callCount(Operation operation) const {
        return locked([&] {
            std::size_t count = 0;
            for (const Operation call : calls_) count += call == operation ? 1 : 0;
            return count;
        });
    }
    // The configurations stored link configurations were asked for, in order.
    std::vector<ActiveConfig> linkConfigurationSources() const { return locked([&] { return linkSources_; }); }

    // --- the interface ---

    Result<std::optional<ActiveConfig>> loadActiveConfiguration() const override {
        return run<std::optional<ActiveConfig>>(Operation::loadActiveConfiguration, [&] { return active_; });
    }
    Result<std::optional<OnboardingDraft>> loadOnboardingDraftConfiguration() const override {
        return run<std::optional<OnboardingDraft>>(Operation::loadOnboardingDraftConfiguration,
                                                   [&] { return draft_; });
    }
    // A stored draft is continued; otherwise one is made from the active configuration or
    // afresh, and stored.
    Result<OnboardingDraft> beginOnboardingDraft() override {
        return run<OnboardingDraft>(Operation::beginOnboardingDraft, [&] {
            if (!draft_) draft_ = active_ ? OnboardingDraft::reconfiguring(*active_) : OnboardingDraft::fresh();
            return *draft_;
        });
    }
    Result<OnboardingDraft> saveUpdatedDraft(const OnboardingDraft& updated, const OnboardingDraft& expected) override {
        return run<OnboardingDraft>(Operation::saveUpdatedDraft, [&]() -> Result<OnboardingDraft> {
            if (draft_ != expected) return refused(RuntimeConfigurationError::draftChanged);
            return *(draft_ = updated);
        });
    }
    Result<OnboardingDraft> importPairingInvitationData(std::string_view data, RuntimeRole localRole) override {
        return run<OnboardingDraft>(Operation::importPairingInvitationData, [&]() -> Result<OnboardingDraft> {
            if (!imported_) return RuntimeConfigurationManaging::importPairingInvitationData(data, localRole);
            return *(draft_ = imported_);
        });
    }
    Result<OnboardingDraft> importManualPairingInvitation(std::string_view text, RuntimeRole localRole) override {
        return run<OnboardingDraft>(Operation::importManualPairingInvitation, [&]() -> Result<OnboardingDraft> {
            if (!imported_) return RuntimeConfigurationManaging::importManualPairingInvitation(text, localRole);
            return *(draft_ = imported_);
        });
    }
    Result<OnboardingDraft> ensureHostPairingInvitation(const OnboardingDraft& expected) override {
        return run<OnboardingDraft>(Operation::ensureHostPairingInvitation, [&]() -> Result<OnboardingDraft> {
            if (draft_ != expected) return refused(RuntimeConfigurationError::draftChanged);
            if (!draft_->pairing || draft_->pairing->kind() != DraftPairing::Case::invitation) {
                draft_->pairing = DraftPairing::invitation(*parseUuid(makeLowercaseUuid()), localPeerID_);
            }
            return *draft_;
        });
    }
    // The draft becomes the active configuration (input mode rovori, default panic shortcut).
    Result<ActiveConfig> commitOnboardingDraft(const OnboardingDraft& draft) override {
        return run<ActiveConfig>(Operation::commitOnboardingDraft, [&]() -> Result<ActiveConfig> {
            if (draft_ != draft) return refused(RuntimeConfigurationError::draftChanged);
            if (!draft.role) return refused(RuntimeConfigurationError::invalidDraft);
            ActiveConfig config{.role = *draft.role,
                                .expectedPeerID = draft.selectedPeerID,
                                .peerHost = draft.manualHost,
                                .port = draft.port,
                                .cameraID = draft.cameraID,
                                .calibration = draft.calibration,
                                .credentialID = draft.pairing ? draft.pairing->referencedCredentialID() : std::nullopt,
                                .committedDraftID = draft.draftID,
                                .inputPermissionOnboardingVersion = draft.inputPermissionOnboardingVersion};
            draft_.reset();
            return *(active_ = std::move(config));
        });
    }
    Result<OnboardingCancellationResult> cancelOnboarding() override {
        return run<OnboardingCancellationResult>(Operation::cancelOnboarding, [&]() -> OnboardingCancellationResult {
            if (active_) {
                draft_.reset();
                return {OnboardingCancellationResult::Active{*active_}};
            }
            draft_ = OnboardingDraft::fresh();
            return {OnboardingCancellationResult::CleanDraft{*draft_}};
        });
    }
    Result<ActiveConfig> installActiveCalibration(const std::optional<std::string>& cameraID,
                                                  const GazeCalibration& calibration,
                                                  const ActiveConfig& expected) override {
        if (!cameraID) {
            return run<ActiveConfig>(Operation::installActiveCalibration,
                                     [] { return Result<ActiveConfig>(refused(RuntimeConfigurationError::invalidDraft)); });
        }
        return changeActive(Operation::installActiveCalibration, expected, [&](ActiveConfig& config) {
            config.cameraID = cameraID;
            config.calibration = calibration;
        });
    }
    Result<ActiveConfig> invalidateActiveCalibration(const ActiveConfig& expected) override {
        return changeActive(Operation::invalidateActiveCalibration, expected,
                            [](ActiveConfig& config) { config.calibration.reset(); });
    }
    Result<ActiveConfig> persistPanicShortcut(const PanicShortcutPreference& shortcut,
                                              const ActiveConfig& expected) override {
        return changeActive(Operation::persistPanicShortcut, expected,
                            [&](ActiveConfig& config) { config.panicShortcut = shortcut; });
    }
    Result<ActiveConfig> persistRovoriInputMode(const ActiveConfig& expected) override {
        return changeActive(Operation::persistRovoriInputMode, expected,
                            [](ActiveConfig& config) { config.inputMode = InputMode::rovori; });
    }
    // Refused (configurationNotExecutable) unless `config` is the stored one and names a
    // credential with a 32-byte key.
    Result<RuntimeLinkConfiguration> makeStoredLinkConfiguration(const ActiveConfig& config, const PeerID& localPeerID,
                                                                 const StoredAuthorityTicket& ticket) override {
        return run<RuntimeLinkConfiguration>(
            Operation::makeStoredLinkConfiguration, [&]() -> Result<RuntimeLinkConfiguration> {
                linkSources_.push_back(config);
                if (active_ != config || !config.credentialID || !key_ || key_->size() != 32) {
                    return refused(StoredLinkConfigurationError::configurationNotExecutable);
                }
                auto credentials = std::make_shared<TicketCredentials>(*key_, config.credentialID->value(), ticket);
                return RuntimeLinkConfiguration(localPeerID, {CredentialOffer::stored(CredentialOffer::credentialTag(*key_))},
                                                config.expectedPeerID, credentials, credentials, std::nullopt,
                                                [ticket] { ticket.invalidate(); }, {HelloProofKey::of(*key_)});
            });
    }
    Result<std::optional<RuntimeLinkConfiguration>> makeLinkConfiguration(const RuntimeMode& mode,
                                                                          const std::optional<ActiveConfig>& activeRollback,
                                                                          const PeerID& localPeerID,
                                                                          const StoredAuthorityTicket& ticket) override {
        if (auto entered = enter(Operation::makeLinkConfiguration); !entered) return std::unexpected(entered.error());
        return makeDefaultStoredLinkConfiguration(mode, activeRollback, localPeerID, ticket);
    }
    // The active configuration is removed and a fresh draft stored; no warnings.
    Result<ForgetLocalPairingResult> forgetLocalPairing() override {
        return run<ForgetLocalPairingResult>(Operation::forgetLocalPairing, [&]() -> ForgetLocalPairingResult {
            const bool removed = active_.has_value();
            active_.reset();
            draft_ = OnboardingDraft::fresh();
            return {localPeerID_, *draft_, removed, {}};
        });
    }

private:
    struct Faults {
        std::deque<ConfigurationError> queued;
        std::optional<ConfigurationError> always;
        std::chrono::milliseconds delay{0};
        bool held = false;
        std::size_t waiting = 0;
        // What the calls released by the last release answer instead of running.
        std::any answer;
        std::optional<ConfigurationError> answerError;
    };

    // Answers the key while the ticket is current; commits only then.
    class TicketCredentials final : public HandshakeCredentialProvider, public PeerCommitStore {
    public:
        TicketCredentials(Bytes key, std::string credentialID, StoredAuthorityTicket ticket)
            : key_(std::move(key)), credentialID_(std::move(credentialID)), ticket_(std::move(ticket)) {}
        void prepareCredential(const CredentialRequest&, HandshakeCredentialProvider::Completion completion) override {
            if (!ticket_.isCurrent()) return completion(std::unexpected(LinkFailure::credentialPreparationFailed));
            completion(CredentialMaterial{SecretBytes(key_), credentialID_});
        }
        void commit(const AuthenticatedPeerCommit&, PeerCommitStore::Completion completion) override {
            completion(ticket_.isCurrent());
        }

    private:
        Bytes key_;
        std::string credentialID_;
        StoredAuthorityTicket ticket_;
    };

    static std::unexpected<ConfigurationError> refused(ConfigurationError error) {
        return std::unexpected(std::move(error));
    }

    template <typename Read>
    std::invoke_result_t<Read&> locked(Read read) const {
        std::lock_guard lock(mutex_);
        return read();
    }

    void open(Operation operation, std::any answer, std::optional<ConfigurationError> error) {
        locked([&] {
            Faults& faults = faults_[operation];
            faults.held = false;
            faults.answer = std::move(answer);
            faults.answerError = std::move(error);
        });
        changed_.notify_all();
    }

    // Records the call, sleeps its delay, waits out a hold, then gives its injected error if
    // any. A released call takes the release's answer, if it has one, into `answer`.
    std::expected<void, ConfigurationError> enter(Operation operation, std::any* answer = nullptr) const {
        std::chrono::milliseconds delay{0};
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(operation);
            delay = faults_[operation].delay;
        }
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        std::unique_lock lock(mutex_);
        Faults& faults = faults_[operation];
        if (faults.held) {
            ++faults.waiting;
            changed_.notify_all();
            const bool released = changed_.wait_for(lock, holdBound, [&] { return !faults.held; });
            --faults.waiting;
            if (!released) return std::unexpected(fileSystemError(ETIMEDOUT));
            std::optional<ConfigurationError> error = faults.answerError;
            std::any value = faults.answer;
            if (faults.waiting == 0) {  // the last call of this release: later calls run
                faults.answer.reset();
                faults.answerError.reset();
            }
            if (error) return std::unexpected(std::move(*error));
            if (answer) *answer = std::move(value);
        }
        if (!faults.queued.empty()) {
            ConfigurationError error = std::move(faults.queued.front());
            faults.queued.pop_front();
            return std::unexpected(std::move(error));
        }
        if (faults.always) return std::unexpected(*faults.always);
        return {};
    }

    // Runs `body` under the fake's mutex once the call has entered.
    template <typename T, typename Body>
    Result<T> run(Operation operation, Body body) const {
        std::any answer;
        if (auto entered = enter(operation, &answer); !entered) return std::unexpected(entered.error());
        if (answer.has_value()) return std::any_cast<T>(std::move(answer));
        std::lock_guard lock(mutex_);
        return body();
    }
    template <typename T, typename Body>
    Result<T> run(Operation operation, Body body) {
        return std::as_const(*this).template run<T>(operation, std::move(body));
    }

    template <typename Change>
    Result<ActiveConfig> changeActive(Operation operation, const ActiveConfig& expected, Change change) {
        return run<ActiveConfig>(operation, [&]() -> Result<ActiveConfig> {
            if (active_ != expected) return refused(RuntimeConfigurationError::activeConfigurationChanged);
            change(*active_);
            return *active_;
        });
    }

    const PeerID localPeerID_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::map<Operation, Faults> faults_;
    mutable std::vector<Operation> calls_;
    std::optional<ActiveConfig> active_;
    std::optional<OnboardingDraft> draft_;
    std::optional<OnboardingDraft> imported_;
    std::optional<Bytes> key_ = Bytes(32, 0x5a);
    std::vector<ActiveConfig> linkSources_;
};

}  // namespace veltrin::test_support
