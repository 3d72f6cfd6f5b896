// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRovoriApp/AppComposition.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Support/AppCompositionRig.hpp"
#include "Support/AppModelTestAccess.hpp"
#include "VeltrinRovoriApp/HomeStatusTexts.hpp"
#include "VeltrinRovoriApp/PairingDocumentURL.hpp"
#include "VeltrinRovoriApp/UnavailableConfigurationStore.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationCoordinator.hpp"
#include "VeltrinRuntime/Configuration/FileConfigRepository.hpp"
#include "VeltrinRuntime/Configuration/SecretServiceCredentialRepository.hpp"
#include "VeltrinRuntime/Support/FakeRuntimeConfigurationManager.hpp"
#include "VeltrinRuntime/Support/InMemoryGenericPasswordStore.hpp"
#include "VeltrinRuntime/Support/TemporaryFolder.hpp"

namespace veltrin {

struct AppCompositionRuntimeTag;

template <>
struct RovoriRuntimeTestAccess<AppCompositionRuntimeTag> {
    static RuntimeMode& mode(RovoriRuntimeCore& r) { return r.mode_; }
    static const PeerID& localPeerID(const RovoriRuntimeCore& r) { return r.localPeerID; }
    static const std::optional<ActiveConfig>& activeConfig(const RovoriRuntimeCore& r) { return r.activeConfig; }
    static std::optional<CalibrationSession::Progress>& calibrationProgress(RovoriRuntimeCore& r) {
        return r.calibrationProgress;
    }
    static void publishSnapshot(RovoriRuntimeCore& r) { r.publishSnapshot(); }
};

namespace {

using RuntimeAccess = RovoriRuntimeTestAccess<AppCompositionRuntimeTag>;
using test_support::AppCompositionRig;
using test_support::calibrationFor;
using test_support::committedConfig;
using test_support::layoutAt;
using Report = test_support::RecordingTopologyReports::Report;

const std::string movedDisplaysText =
    "Cambió la disposición de pantallas. Revisa el mapa y recalibra antes de confiar en la clasificación.";
const CalibrationLayoutLoadState editingNotice = CalibrationLayoutLoadState::failed(
    "Cambió la disposición de pantallas. Pulsa Detectar de nuevo antes de calibrar.");

std::string errorText(const std::optional<RuntimeError>& error) {
    if (!error) return "";
    const auto* failed = std::get_if<RuntimeError::ConfigurationFailed>(&error->value);
    return failed ? failed->message : "another error";
}

// A failed preparation starts onboarding with a fresh draft, the first error's text (or the
// fallback) in the first snapshot, the stored identity when there is one (a random unsaved one
// otherwise), and no pairing services.
TEST(AppComposition, FailedPreparationStartsDegraded) {
    {
        // The draft does not validate (after the identity was written): the fallback text.
        AppCompositionRig rig;
        rig.writeIdentity(configuration_test::peerA());
        OnboardingDraft invalid = OnboardingDraft::fresh();
        invalid.port = 0;
        rig.writeDraft(invalid);
        rig.build();
        const RuntimeMode& mode = rig.runtime().mode();
        ASSERT_EQ(mode.kind(), RuntimeMode::Case::onboarding);
        const OnboardingDraft& draft = std::get<RuntimeMode::Onboarding>(mode.value).draft;
        EXPECT_NE(draft.draftID, invalid.draftID) << "a fresh draft, not the stored one";
        EXPECT_EQ(draft.port, 48620);
        EXPECT_FALSE(draft.role);
        EXPECT_EQ(RuntimeAccess::localPeerID(rig.runtime()), configuration_test::peerA());
        EXPECT_FALSE(RuntimeAccess::activeConfig(rig.runtime()));
        ASSERT_TRUE(rig.model().snapshot());
        EXPECT_EQ(errorText(rig.model().snapshot()->lastError), "Veltrin no pudo preparar su configuración local.");
        EXPECT_EQ(rig.model().screen(), OnboardingScreen::welcomeRole);
        EXPECT_FALSE(AppModelTestAccess::hasPairingDocumentHandler(rig.model()));
        EXPECT_FALSE(AppModelTestAccess::hasPairingInvitationActions(rig.model()));

        // Copying, saving, pasting and opening a document report themselves unavailable.
        const std::string unavailable = "No se pudo preparar el emparejamiento.";
        AppModelTestAccess::setPairingRole(rig.model(), RuntimeRole::host);
        rig.model().copyPairingInvitation();
        EXPECT_EQ(rig.model().pairingActionError(), unavailable);
        AppModelTestAccess::clearPairingActionError(rig.model());
        rig.model().sharePairingInvitation();
        EXPECT_EQ(rig.model().pairingActionError(), unavailable);
        AppModelTestAccess::setPairingRole(rig.model(), RuntimeRole::satellite);
        AppModelTestAccess::clearPairingActionError(rig.model());
        rig.model().pastePairingInvitation("VT2-abc");
        EXPECT_EQ(rig.model().pairingActionError(), unavailable);
        const auto opened = test_support::finishOnMain(
            *rig.main, rig.model().openPairingDocument(PairingDocumentURL::file("/tmp/x.vtinvite")));
        EXPECT_FALSE(opened);
        EXPECT_EQ(rig.model().pairingDocumentError(), unavailable);
    }
    {
        // Paired but without an identity: preparation fails before one is made.
        AppCompositionRig rig;
        rig.writeConfig(committedConfig());
        rig.build();
        EXPECT_EQ(rig.runtime().mode().kind(), RuntimeMode::Case::onboarding);
        EXPECT_NE(RuntimeAccess::localPeerID(rig.runtime()), configuration_test::peerA());
        EXPECT_FALSE(std::filesystem::exists(rig.folder.path / "installation.json")) << "the random one is not saved";
        ASSERT_TRUE(rig.model().snapshot()->lastError);
        EXPECT_FALSE(errorText(rig.model().snapshot()->lastError).empty());
        EXPECT_FALSE(AppModelTestAccess::hasPairingInvitationActions(rig.model()));
    }
    {
        // The stores could not be made at all.
        AppCompositionRig rig;
        auto pieces = rig.pieces();
        pieces.bootstrap = std::unexpected(ConfigurationError{});
        rig.build(std::move(pieces));
        EXPECT_EQ(rig.composition->bootstrap(), nullptr);
        EXPECT_EQ(rig.runtime().mode().kind(), RuntimeMode::Case::onboarding);
        EXPECT_TRUE(rig.model().snapshot()->lastError);
        EXPECT_EQ(rig.givenPersister, nullptr);
        EXPECT_FALSE(rig.canReplaceUnreachableHelper()) << "no configuration can be read";
    }
}

// A prepared start takes the mode, identity and configuration from the stores and wires the
// pairing services; the model has seen the first snapshot.
TEST(AppComposition, PreparedStartWiresEverything) {
    AppCompositionRig rig;
    rig.writeIdentity(configuration_test::peerA());
    rig.writeConfig(committedConfig());
    rig.build();
    ASSERT_EQ(rig.runtime().mode().kind(), RuntimeMode::Case::measuring);
    EXPECT_EQ(RuntimeAccess::activeConfig(rig.runtime())->expectedPeerID, configuration_test::peerB());
    EXPECT_EQ(RuntimeAccess::localPeerID(rig.runtime()), configuration_test::peerA());
    EXPECT_EQ(rig.model().snapshot(), rig.runtime().snapshot());
    EXPECT_FALSE(rig.runtime().snapshot().lastError);
    EXPECT_EQ(AppModelTestAccess::pairingRole(rig.model()), RuntimeRole::host);
    EXPECT_TRUE(AppModelTestAccess::hasPairingDocumentHandler(rig.model()));
    EXPECT_TRUE(AppModelTestAccess::hasPairingInvitationActions(rig.model()));
    EXPECT_EQ(rig.givenPersister, rig.bootstrap->configurationCoordinator());
    EXPECT_FALSE(rig.runtimeStarted()) << "construction starts nothing";
    EXPECT_EQ(rig.displays->reads, 0);
}

// A pairing recovery that discarded a half-done pairing starts normally, with its notice.
TEST(AppComposition, DiscardedPairingStartsWithItsNotice) {
    AppCompositionRig rig;
    rig.writeIdentity(configuration_test::peerA());
    OnboardingDraft draft = OnboardingDraft::fresh();
    draft.role = RuntimeRole::satellite;
    draft.selectedPeerID = configuration_test::peerB();
    // An invitation with neither its registry record nor its secret.
    draft.pairing = DraftPairing::invitation(*parseUuid("e0000000-0000-4000-8000-00000000000a"),
                                             configuration_test::peerB());
    rig.writeDraft(draft);
    rig.build();
    ASSERT_EQ(rig.runtime().mode().kind(), RuntimeMode::Case::onboarding);
    ASSERT_EQ(rig.model().snapshot()->lastError, RuntimeError::pairingDiscarded());
    // The text the wizard and the home status show.
    EXPECT_EQ(runtimeErrorMessage(*rig.model().snapshot()->lastError),
              "Se descartó un emparejamiento incompleto. Vuelve a conectar los equipos.");
    EXPECT_TRUE(AppModelTestAccess::hasPairingInvitationActions(rig.model()));
    EXPECT_EQ(AppModelTestAccess::pairingRole(rig.model()), RuntimeRole::satellite);
}

// A paired computer whose keyring cannot be read, or whose stored file is damaged, does not
// start as a first-run wizard: the start carries the problem (in Spanish, the file named), and
// "config.json" and the key are left as they were.
TEST(AppComposition, UnreadableKeyringOrDamagedFileStopsTheStart) {
    struct Row {
        const char* name;
        std::optional<SecretRepositoryError> keyring;
        // What the migration's read of the older key answers (it comes first).
        std::optional<LegacyPairingSecretsError> legacy;
        // What replaces "config.json" ("text", "FIFO", "folder", "dangling link"), "no key", or nothing.
        const char* damage;
        StartupProblem::Case problem;
        const char* title;
    };
    using Reason = SecretRepositoryError::Reason;
    const std::vector<Row> rows = {
        {"locked", SecretRepositoryError::unexpectedStatus(2, "locked", Reason::locked), std::nullopt, nullptr,
         StartupProblem::Case::keyringLocked, "El llavero del sistema está bloqueado"},
        {"no Secret Service", SecretRepositoryError::unexpectedStatus(2, "ServiceUnknown", Reason::unavailable),
         std::nullopt, nullptr, StartupProblem::Case::keyringUnavailable, "El llavero del sistema no está disponible"},
        {"not answering", SecretRepositoryError::unexpectedStatus(24, "timed out", Reason::unavailable),
         std::nullopt, nullptr, StartupProblem::Case::keyringUnavailable, "El llavero del sistema no está disponible"},
        {"locked, seen by the migration", std::nullopt,
         LegacyPairingSecretsError::unexpectedStatus(2, "the default collection is locked"), nullptr,
         StartupProblem::Case::keyringLocked, "El llavero del sistema está bloqueado"},
        {"not answering, seen by the migration", std::nullopt,
         LegacyPairingSecretsError::unexpectedStatus(24, "the Secret Service did not answer in time"), nullptr,
         StartupProblem::Case::keyringUnavailable, "El llavero del sistema no está disponible"},
        {"damaged config.json", std::nullopt, std::nullopt, "text", StartupProblem::Case::damagedFile,
         "Un archivo de configuración está dañado"},
        {"config.json a FIFO", std::nullopt, std::nullopt, "FIFO", StartupProblem::Case::damagedFile,
         "Un archivo de configuración está dañado"},
        {"config.json a folder", std::nullopt, std::nullopt, "folder", StartupProblem::Case::damagedFile,
         "Un archivo de configuración está dañado"},
        {"config.json a link to nothing", std::nullopt, std::nullopt, "dangling link",
         StartupProblem::Case::damagedFile, "Un archivo de configuración está dañado"},
        {"the pairing's key missing", std::nullopt, std::nullopt, "no key", StartupProblem::Case::missingKey,
         "Falta la clave del emparejamiento en el llavero"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        configuration_test::TemporaryFolder folder;
        auto store = std::make_shared<configuration_test::InMemoryGenericPasswordStore>();
        auto keys = std::make_shared<SecretServiceCredentialRepository>(store, "test");
        std::ofstream(folder / "installation.json") << "{\"peerID\": \"" + configuration_test::peerA().value() + "\"}";
        const ActiveConfig config = committedConfig();
        ASSERT_TRUE(FileConfigRepository(folder.path()).writeActive(config));
        const std::string damage = row.damage ? row.damage : "";
        if (damage != "no key") {
            ASSERT_TRUE(keys->save(std::vector<std::uint8_t>(32, 7), *config.credentialID));
        }
        const auto configFile = folder / "config.json";
        if (damage == "text") std::ofstream(configFile) << "{not json";
        if (damage == "FIFO" || damage == "folder" || damage == "dangling link") std::filesystem::remove(configFile);
        if (damage == "FIFO") {
            ASSERT_EQ(::mkfifo(configFile.c_str(), 0600), 0);
        }
        if (damage == "folder") std::filesystem::create_directory(configFile);
        if (damage == "dangling link") std::filesystem::create_symlink(folder / "not-mounted" / "config.json", configFile);
        const bool regular = std::filesystem::is_regular_file(configFile);
        const std::string configBefore = regular ? configuration_test::readFile(configFile) : "";
        if (row.keyring) store->failEveryCallWith(row.keyring);

        auto bootstrap = std::make_shared<RuntimeBootstrap>(
            folder.path(), keys, nullptr, nullptr,
            [legacy = row.legacy]() -> std::expected<std::optional<SecretBytes>, ConfigurationError> {
                if (legacy) return std::unexpected(ConfigurationError(*legacy));
                return std::nullopt;
            },
            []() -> std::expected<void, ConfigurationError> { return {}; });
        const AppComposition::Start start = AppComposition::prepare(bootstrap, false);
        ASSERT_TRUE(start.problem);
        EXPECT_EQ(start.problem->kind, row.problem);
        EXPECT_EQ(start.problem->title(), row.title);
        if (row.problem == StartupProblem::Case::missingKey) {
            EXPECT_NE(start.problem->message().find("Reintentar"), std::string::npos);
            EXPECT_TRUE(start.problem->offersForgetting());
        } else if (row.damage) {
            EXPECT_EQ(start.problem->file, folder / "config.json");
            EXPECT_NE(start.problem->message().find((folder / "config.json").string()), std::string::npos);
            EXPECT_TRUE(start.problem->offersForgetting());
        } else {
            EXPECT_NE(start.problem->message().find("vuelve a abrir Veltrin"), std::string::npos);
            EXPECT_FALSE(start.problem->offersForgetting());
        }
        store->failEveryCallWith(std::nullopt);
        if (regular) {
            EXPECT_EQ(configuration_test::readFile(configFile), configBefore);
        }
        EXPECT_EQ(keys->load(*config.credentialID).value().has_value(), damage != "no key");
    }
}

// The helper check reads the active configuration each time it is asked.
TEST(AppComposition, CanReplaceUnreachableHelper) {
    auto store = std::make_shared<test_support::FakeRuntimeConfigurationManager>(configuration_test::peerA());
    EXPECT_TRUE(AppComposition::canReplaceUnreachableHelper(*store)) << "no active configuration";
    store->setActive(committedConfig(InputMode::rovori));
    EXPECT_TRUE(AppComposition::canReplaceUnreachableHelper(*store));
    store->setActive(committedConfig(InputMode::control));
    EXPECT_FALSE(AppComposition::canReplaceUnreachableHelper(*store));
    EXPECT_FALSE(AppComposition::canReplaceUnreachableHelper(UnavailableConfigurationStore(ConfigurationError{})));

    // The check handed to the runtime's services reads the bootstrap's store anew.
    AppCompositionRig rig;
    rig.writeIdentity(configuration_test::peerA());
    rig.writeConfig(committedConfig(InputMode::control));
    rig.build();
    EXPECT_FALSE(rig.canReplaceUnreachableHelper());
    ASSERT_TRUE(FileConfigRepository(rig.folder.path).writeActive(committedConfig(InputMode::rovori)));
    EXPECT_TRUE(rig.canReplaceUnreachableHelper());
}

// Measuring at start-up: a calibration made for other displays is invalidated (an `all`
// reservation taken before any task runs, the home error shown) before the runtime starts;
// the displays are checked again after every application, at most three times.
TEST(AppComposition, StartupChecksTheDisplaysBeforeStarting) {
    struct Case {
        const char* name;
        int movesBeforeSettling;  // how many checks find other displays; -1: every one
        std::vector<Report> reports;
    };
    const std::vector<Case> cases{
        {"unchanged", 0, {}},
        {"moved once", 1, {{"all", 1}}},
        {"moved twice", 2, {{"all", 1}, {"all", 2}}},
        {"always moving", -1, {{"all", 1}, {"all", 2}, {"all", 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppCompositionRig rig;
        rig.writeIdentity(configuration_test::peerA());
        rig.writeConfig(committedConfig());
        rig.build();
        rig.model().setPendingRecalibrationLayout(layoutAt(0));
        int moves = 0;
        if (c.movesBeforeSettling != 0) rig.displays->layout = layoutAt(100);
        rig.reports->onReport = [&] {
            EXPECT_FALSE(rig.runtimeStarted());
            ++moves;
            if (c.movesBeforeSettling == -1) {
                rig.displays->layout = layoutAt(100.0 * (moves + 1));
            } else if (moves >= c.movesBeforeSettling) {
                rig.displays->layout = layoutAt(0);
            }
        };

        rig.composition->start();
        if (c.movesBeforeSettling != 0) {
            EXPECT_EQ(rig.reports->generation, 1u) << "the first reservation is taken at once";
            EXPECT_EQ(rig.model().homeActionError(), movedDisplaysText);
            EXPECT_FALSE(rig.model().pendingRecalibrationLayout());
        } else {
            EXPECT_FALSE(rig.model().homeActionError());
        }
        EXPECT_TRUE(rig.reports->reports.empty()) << "applied only from the task";
        EXPECT_TRUE(test_support::runDueUntil(*rig.main, [&] { return rig.runtimeStarted(); }));
        EXPECT_EQ(rig.reports->reports, c.reports);
    }
}

// A calibration without a layout is not checked at start-up.
TEST(AppComposition, StartupIgnoresACalibrationWithoutLayout) {
    AppCompositionRig rig;
    rig.writeIdentity(configuration_test::peerA());
    rig.writeConfig(committedConfig(InputMode::control, configuration_test::calibrationA()));
    rig.build();
    rig.composition->start();
    EXPECT_TRUE(test_support::runDueUntil(*rig.main, [&] { return rig.runtimeStarted(); }));
    EXPECT_TRUE(rig.reports->reports.empty());
    EXPECT_EQ(rig.displays->reads, 0);
}

// A composition gone before its start task runs never starts the runtime.
TEST(AppComposition, StartTaskEndsWhenTheCompositionIsGone) {
    AppCompositionRig rig;
    rig.build();
    const std::weak_ptr<RovoriRuntime> runtime = rig.composition->runtime();
    const std::weak_ptr<AppModel> model = rig.composition->model();
    rig.composition->start();
    rig.composition.reset();
    EXPECT_TRUE(runtime.expired()) << "no handler or task keeps the runtime";
    EXPECT_TRUE(model.expired());
    rig.main->runDue();
    EXPECT_FALSE(rig.runtimeStarted());
}

class CountingPanels final : public CalibrationTargetPanelFactory {
public:
    class Panel final : public CalibrationTargetPanel {
    public:
        void setFrameOrigin(const CalibrationPoint&) override {}
        void orderFrontRegardless() override {}
        void close() override {}
    };
    int made = 0;
    std::unique_ptr<CalibrationTargetPanel> makePanel(const CalibrationTargetMarker&, double) override {
        ++made;
        return std::make_unique<Panel>();
    }
};

// Every published snapshot reaches the overlay first, then the model; the first application,
// at construction, leaves the overlay alone.
TEST(AppComposition, SnapshotsReachTheOverlayBeforeTheModel) {
    AppCompositionRig rig;
    auto panels = std::make_shared<CountingPanels>();
    auto pieces = rig.pieces();
    pieces.calibrationTargetPanels = panels;
    rig.build(std::move(pieces));
    EXPECT_EQ(panels->made, 0);
    std::vector<int> panelsWhenModelTold;
    rig.model().addObserver([&](AppModelProperty property) {
        if (property == AppModelProperty::snapshot) panelsWhenModelTold.push_back(panels->made);
    });

    CalibrationSession::Progress progress;
    progress.phase = CalibrationSession::Phase::screens;
    CalibrationTarget target;
    target.id = "screen:display-1:centre";
    target.zone = CalibrationScreenZone{"display-1"};
    target.anchor = CalibrationTargetAnchor::centre;
    target.point = CalibrationPoint{960, 540};
    progress.target = target;
    progress.targetCount = 5;
    RuntimeAccess::calibrationProgress(rig.runtime()) = progress;
    RuntimeAccess::publishSnapshot(rig.runtime());
    EXPECT_EQ(panelsWhenModelTold, std::vector<int>{1});
    EXPECT_TRUE(rig.composition->calibrationOverlay()->isShowing());
}

OnboardingDraft draftWith(std::optional<CalibrationLayout> layout, bool needsRestart = false,
                          bool rollbackNeedsRestart = false) {
    OnboardingDraft draft = OnboardingDraft::fresh();
    draft.role = RuntimeRole::host;
    if (layout) draft.calibration = calibrationFor(*layout);
    draft.calibrationNeedsRestart = needsRestart;
    draft.activeRollbackCalibrationNeedsRestart = rollbackNeedsRestart;
    return draft;
}

// During onboarding two calibrations may no longer fit: the draft's own and the rollback
// configuration's. The report names which; the model hears only of the draft's.
TEST(AppComposition, OnboardingDisplayChangeReservesByWhatIsStale) {
    struct Case {
        const char* name;
        OnboardingDraft draft;
        std::optional<CalibrationLayout> rollback;
        std::vector<Report> reports;
        bool modelTold;
        int reads;
    };
    const std::vector<Case> cases{
        {"both stale", draftWith(layoutAt(100)), layoutAt(200), {{"all", 1}}, true, 2},
        {"draft only", draftWith(layoutAt(100)), layoutAt(0), {{"draft", 1}}, true, 2},
        {"rollback only", draftWith(layoutAt(0)), layoutAt(200), {{"activeRollback", 1}}, false, 2},
        {"neither", draftWith(layoutAt(0)), layoutAt(0), {}, false, 2},
        {"draft already restarting", draftWith(layoutAt(100), true), layoutAt(200), {{"activeRollback", 1}}, false, 1},
        {"rollback already restarting", draftWith(layoutAt(0), false, true), layoutAt(200), {}, false, 1},
        {"no calibrations", draftWith(std::nullopt), std::nullopt, {}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppCompositionRig rig;
        rig.build();
        RuntimeAccess::mode(rig.runtime()) = RuntimeMode::onboarding(c.draft);
        rig.reports->activeLayout = c.rollback;
        rig.screensChanged();
        EXPECT_EQ(rig.displays->reads, c.reads);
        EXPECT_EQ(rig.reports->generation, c.reports.size()) << "a reservation only when something is stale";
        EXPECT_TRUE(rig.reports->reports.empty()) << "applied only from a task";
        rig.main->runDue();
        EXPECT_EQ(rig.reports->reports, c.reports);
        EXPECT_EQ(rig.model().calibrationLayoutState() == editingNotice, c.modelTold);
    }
}

// The same onboarding check runs at start-up, before the runtime starts: a configuration in
// "rovori" mode starts reconfiguring, its draft carrying the configuration's calibration.
TEST(AppComposition, StartupInOnboardingChecksTheDraft) {
    AppCompositionRig rig;
    rig.writeIdentity(configuration_test::peerA());
    rig.writeConfig(committedConfig(InputMode::rovori, calibrationFor(layoutAt(100))));
    rig.build();
    const OnboardingDraft* draft = rig.runtime().mode().onboardingDraft();
    ASSERT_TRUE(draft && draft->calibration);
    rig.reports->onReport = [&] { rig.displays->layout = layoutAt(100); };
    rig.composition->start();
    EXPECT_EQ(rig.reports->generation, 1u);
    EXPECT_EQ(rig.model().calibrationLayoutState(), editingNotice);
    EXPECT_TRUE(test_support::runDueUntil(*rig.main, [&] { return rig.runtimeStarted(); }));
    EXPECT_EQ(rig.reports->reports, (std::vector<Report>{{"draft", 1}}));
}

// A change of the screens in each other mode.
TEST(AppComposition, DisplayChangeByMode) {
    const ActiveConfig config = committedConfig();
    const CalibrationLayout recalibrating = layoutAt(0);
    struct Case {
        const char* name;
        RuntimeMode mode;
        std::expected<CalibrationLayout, CalibrationLayoutReadError> live;
        bool invalidated;
        int reads;
    };
    const std::vector<Case> cases{
        {"measuring, same displays", RuntimeMode::measuring(config), layoutAt(0), false, 1},
        {"measuring, moved", RuntimeMode::measuring(config), layoutAt(100), true, 1},
        {"measuring, reading failed", RuntimeMode::measuring(config),
         std::unexpected(CalibrationLayoutReadError(CalibrationLayoutDetectionError::noUsableDisplays())), true, 1},
        {"measuring without a layout", RuntimeMode::measuring(committedConfig(InputMode::control,
                                                                              configuration_test::calibrationA())),
         layoutAt(0), true, 0},
        {"measuring without a calibration", RuntimeMode::measuring(committedConfig(InputMode::control, std::nullopt)),
         layoutAt(0), true, 0},
        {"paused", RuntimeMode::paused(PauseContext::user), layoutAt(0), true, 0},
        {"calibrating", RuntimeMode::calibrating(CalibrationContext::active(config)), layoutAt(0), true, 0},
        {"stopping", RuntimeMode::stopping(), layoutAt(100), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppCompositionRig rig;
        rig.build();
        RuntimeAccess::mode(rig.runtime()) = c.mode;
        rig.displays->layout = c.live;
        rig.model().setPendingRecalibrationLayout(recalibrating);
        rig.model().setCalibrationLayoutState(CalibrationLayoutLoadState{CalibrationLayoutLoadState::Loaded{recalibrating}});

        rig.screensChanged();
        EXPECT_EQ(rig.displays->reads, c.reads);
        EXPECT_EQ(rig.reports->generation, c.invalidated ? 1u : 0u) << "reserved at once";
        EXPECT_EQ(rig.model().pendingRecalibrationLayout().has_value(), !c.invalidated);
        const bool calibrating = c.mode.kind() == RuntimeMode::Case::calibrating;
        EXPECT_EQ(rig.model().homeActionError().has_value(), c.invalidated && !calibrating);
        if (c.invalidated && !calibrating) {
            EXPECT_EQ(rig.model().homeActionError(), movedDisplaysText);
        }
        EXPECT_EQ(rig.model().calibrationLayoutState() == CalibrationLayoutLoadState::idle(), calibrating);
        rig.main->runDue();
        const std::vector<Report> expected = c.invalidated ? std::vector<Report>{{"all", 1}} : std::vector<Report>{};
        EXPECT_EQ(rig.reports->reports, expected);
    }
}

// Notifications are neither coalesced nor filtered: each takes its own, newer reservation.
TEST(AppComposition, EveryNotificationReservesAgain) {
    AppCompositionRig rig;
    rig.build();
    RuntimeAccess::mode(rig.runtime()) = RuntimeMode::paused(PauseContext::user);
    rig.screens->fire();
    rig.screens->fire();
    rig.main->runDue();
    EXPECT_EQ(rig.reports->reports, (std::vector<Report>{{"all", 1}, {"all", 2}}));
}

}  // namespace
}  // namespace veltrin

namespace veltrin {
namespace {

using test_support::AppCompositionRig;
using test_support::committedConfig;
using test_support::layoutAt;

const RuntimeError displayChangeNotice = RuntimeError::calibrationFailed(
    "Cambió la disposición de pantallas. La clasificación se ha detenido; confirma el mapa y recalibra. El control "
    "manual sigue disponible.");

std::optional<ActiveConfig> storedConfig(const AppCompositionRig& rig) {
    auto loaded = FileConfigRepository(rig.folder.path).loadActive();
    return loaded ? *loaded : std::nullopt;
}

// With the runtime's own reports: a calibration made for other displays is invalidated, in
// memory and in the stores, before the runtime starts; the check after that application finds
// nothing left to invalidate, so the runtime starts after one.
TEST(AppCompositionWithRuntimeReports, StartupInvalidatesTheStoredCalibration) {
    AppCompositionRig rig;
    rig.writeIdentity(configuration_test::peerA());
    rig.writeConfig(committedConfig());
    auto pieces = rig.pieces();
    pieces.makeTopologyReports = nullptr;
    rig.build(std::move(pieces));
    rig.displays->layout = layoutAt(100);
    EXPECT_TRUE(rig.composition->runtime()->activeCalibrationLayoutForTopologyValidation());

    rig.composition->start();
    EXPECT_EQ(rig.model().homeActionError(), movedDisplaysText);
    EXPECT_TRUE(test_support::runDueUntil(*rig.main, [&] { return rig.runtimeStarted(); }));
    EXPECT_FALSE(rig.composition->runtime()->activeCalibrationLayoutForTopologyValidation());
    ASSERT_TRUE(storedConfig(rig));
    EXPECT_FALSE(storedConfig(rig)->calibration) << "the invalidation is stored";
    EXPECT_EQ(rig.displays->reads, 1) << "the configuration left has no calibration to check";
}

// A screen change while paused reaches the runtime, which shows the notice and stores the
// invalidation.
TEST(AppCompositionWithRuntimeReports, DisplayChangeWhilePausedReachesTheRuntime) {
    AppCompositionRig rig;
    rig.writeIdentity(configuration_test::peerA());
    rig.writeConfig(committedConfig());
    auto pieces = rig.pieces();
    pieces.makeTopologyReports = nullptr;
    rig.build(std::move(pieces));
    RuntimeAccess::mode(rig.runtime()) = RuntimeMode::paused(PauseContext::user);
    rig.screens->fire();
    EXPECT_TRUE(test_support::runDueUntil(*rig.main, [&] { return storedConfig(rig) && !storedConfig(rig)->calibration; }));
    EXPECT_EQ(rig.model().snapshot()->lastError, displayChangeNotice);
    EXPECT_EQ(rig.displays->reads, 0);
}

}  // namespace
}  // namespace veltrin
