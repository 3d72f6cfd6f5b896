#include "VeltrinRovoriApp/AppModel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "Support/AppModelTestAccess.hpp"
#include "Support/OnboardingIntentRig.hpp"
#include "VeltrinRovoriApp/HomeStatusTexts.hpp"
#include "VeltrinRovoriApp/PairingDocumentFailureText.hpp"
#include "VeltrinRovoriApp/PairingDocumentPresentationError.hpp"
#include "VeltrinRuntime/Configuration/RuntimeConfigurationError.hpp"
#include "VeltrinRuntime/Pairing/PairingCoordinatorError.hpp"
#include "VeltrinRuntime/Pairing/PairingInvitationError.hpp"
#include "VeltrinRovoriApp/PairingShareError.hpp"
#include "VeltrinRovoriApp/UserFacingErrorDescription.hpp"

namespace veltrin {
namespace {

using Access = AppModelTestAccess;
using test_support::draftWithRole;
using test_support::OnboardingIntentRig;
using test_support::startOnMain;
using OpenResult = std::expected<void, AppError>;

constexpr const char* importFallback =
    "La invitación no pudo importarse. Comprueba que siga vigente y vuelve a intentarlo.";

struct Refusal {};
std::string_view description(const Refusal&) { return "refused"; }
// A failure with a text of its own, padded as a runtime might write it.
struct Explained {};
std::string_view description(const Explained&) { return "explained"; }
std::optional<std::string> localizedDescription(const Explained&) { return "  La invitación caducó.\n"; }

const PairingDocumentURL invitation = PairingDocumentURL::file("/home/ana/Descargas/oficina.vtinvite");

std::optional<PairingDocumentPresentationError> presentationError(const OpenResult& result) {
    if (result || !result.error().is<PairingDocumentPresentationError>()) return std::nullopt;
    return *result.error().as<PairingDocumentPresentationError>();
}

// Opens `invitation` before any role is known: the opening stays parked.
std::shared_ptr<std::optional<OpenResult>> parkDocument(OnboardingIntentRig& rig) {
    auto opening = startOnMain(rig.main, rig.model->openPairingDocument(invitation));
    rig.settle();
    EXPECT_FALSE(opening->has_value()) << "the opening should wait for the role";
    EXPECT_EQ(rig.handler->pendingSourceURL(), invitation);
    return opening;
}

TEST(AppModelPairingActions, ChoosingARoleImportsTheParkedDocumentAndEndsItsOpening) {
    OnboardingIntentRig rig;
    rig.show(draftWithRole(std::nullopt));
    auto opening = parkDocument(rig);

    rig.model->selectRole(RuntimeRole::satellite);
    EXPECT_TRUE(rig.model->isBusy());
    rig.settle();
    ASSERT_TRUE(opening->has_value());
    EXPECT_TRUE(opening->value().has_value());
    EXPECT_EQ(rig.roleApplier->roles, std::vector<RuntimeRole>{RuntimeRole::satellite});
    EXPECT_TRUE(rig.runtime->calls.empty()) << "the role went through the role application, not the draft intent";
    EXPECT_EQ(rig.importer->imported.size(), 1u);
    EXPECT_EQ(Access::pairingRole(*rig.model), RuntimeRole::satellite);
    EXPECT_EQ(rig.model->pairingDocumentError(), std::nullopt);
    EXPECT_FALSE(rig.model->isBusy());
}

TEST(AppModelPairingActions, WithoutAParkedDocumentARoleIsADraftIntent) {
    OnboardingIntentRig rig;
    rig.show(draftWithRole(std::nullopt));
    rig.model->setPairingRole(std::nullopt);  // no role: nothing runs
    EXPECT_FALSE(rig.model->isBusy());
    rig.model->selectRole(RuntimeRole::host);
    rig.settle();
    EXPECT_EQ(rig.runtime->roles, std::vector<RuntimeRole>{RuntimeRole::host});
    EXPECT_TRUE(rig.roleApplier->roles.empty());
    EXPECT_EQ(rig.model->pairingDocumentError(), std::nullopt);
}

TEST(AppModelPairingActions, AFailedRoleApplicationFailsTheOpeningWithTheSameError) {
    const struct {
        AppError failure;
        std::string text;
    } cases[] = {
        {AppError(Refusal{}), importFallback},
        {AppError(Explained{}), "La invitación caducó."},
    };
    for (const auto& c : cases) {
        OnboardingIntentRig rig;
        rig.show(draftWithRole(std::nullopt));
        auto opening = parkDocument(rig);
        rig.roleApplier->failure = c.failure;
        rig.model->selectRole(RuntimeRole::satellite);
        rig.settle();
        ASSERT_TRUE(opening->has_value());
        ASSERT_FALSE(opening->value().has_value());
        EXPECT_EQ(opening->value().error().description(), c.failure.description());
        EXPECT_EQ(rig.model->pairingDocumentError(), c.text);
        EXPECT_EQ(Access::pairingRole(*rig.model), std::nullopt) << "the role is kept when applying it failed";
        EXPECT_FALSE(rig.model->isBusy());
    }
}

TEST(AppModelPairingActions, AFailedImportOfTheParkedDocumentKeepsTheNewRole) {
    OnboardingIntentRig rig;
    rig.show(draftWithRole(std::nullopt));
    auto opening = parkDocument(rig);
    rig.importer->failure = AppError(Refusal{});
    rig.model->selectRole(RuntimeRole::satellite);
    rig.settle();
    ASSERT_TRUE(opening->has_value());
    EXPECT_FALSE(opening->value().has_value());
    EXPECT_EQ(rig.model->pairingDocumentError(), importFallback);
    EXPECT_EQ(Access::pairingRole(*rig.model), RuntimeRole::satellite);
}

// A refused document's own message is the only one: the configuration failure the runtime
// records (and publishes) for the same import is neither shown above the step nor said, while
// that message stands; a later import that succeeds is what the status line says then.
TEST(AppModelPairingActions, ARefusedDocumentShowsOnlyItsOwnMessage) {
    OnboardingIntentRig rig;
    rig.show(draftWithRole(std::nullopt));
    auto opening = parkDocument(rig);
    const RuntimeError recorded = RuntimeError::configurationFailed("no se pudo importar la invitación: malformed");
    rig.importer->failure = AppError(Refusal{});
    rig.importer->beforeReturn = [&] { rig.show(draftWithRole(RuntimeRole::satellite), true, recorded); };
    rig.model->selectRole(RuntimeRole::satellite);
    rig.settle();
    EXPECT_EQ(rig.model->pairingDocumentError(), importFallback);
    EXPECT_EQ(rig.model->onboardingRuntimeError(), std::nullopt);
    EXPECT_EQ(std::ranges::find(rig.announcer->spoken, runtimeErrorMessage(recorded)), rig.announcer->spoken.end())
        << "the recorded refusal was said";

    // The same document again, the role known this time, now imported.
    rig.importer->failure.reset();
    rig.importer->beforeReturn = [&] { rig.show(draftWithRole(RuntimeRole::satellite)); };
    auto again = startOnMain(rig.main, rig.model->openPairingDocument(invitation));
    rig.settle();
    ASSERT_TRUE(again->has_value());
    EXPECT_TRUE(again->value().has_value());
    EXPECT_EQ(rig.model->pairingDocumentError(), std::nullopt);
    ASSERT_FALSE(rig.announcer->spoken.empty());
    EXPECT_EQ(rig.announcer->spoken.back(), PairingDocumentFailureText::importedAndRemoved);
    EXPECT_EQ(std::count(rig.announcer->spoken.begin(), rig.announcer->spoken.end(),
                         std::string(PairingDocumentFailureText::importedAndRemoved)),
              1);

    // Another kind of failure still shows, and is said.
    rig.show(draftWithRole(RuntimeRole::satellite), true, RuntimeError::cameraUnavailable());
    EXPECT_EQ(rig.model->onboardingRuntimeError(), RuntimeError::cameraUnavailable());
    EXPECT_EQ(rig.announcer->spoken.back(), runtimeErrorMessage(RuntimeError::cameraUnavailable()));
}

// A refused document hides only the failure the runtime recorded for it: a later failure of the
// same set-up, a draft that cannot be saved, is shown above the step and said, and so is the
// refusal's own record once the set-up has failed otherwise in between.
TEST(AppModelPairingActions, ARefusedDocumentHidesOnlyItsOwnFailure) {
    OnboardingIntentRig rig;
    const OnboardingDraft satellite = draftWithRole(RuntimeRole::satellite);
    rig.show(satellite);
    const RuntimeError refusal = RuntimeError::configurationFailed("no se pudo importar la invitación: malformed");
    rig.importer->failure = AppError(Refusal{});
    rig.importer->beforeReturn = [&] { rig.show(satellite, true, refusal); };
    auto refused = startOnMain(rig.main, rig.model->openPairingDocument(invitation));
    rig.settle();
    ASSERT_TRUE(refused->has_value());
    ASSERT_EQ(rig.model->pairingDocumentError(), importFallback);
    ASSERT_EQ(rig.model->onboardingRuntimeError(), std::nullopt);

    // The person goes on; the draft's next change cannot be saved (the disk is full).
    const RuntimeError draftNotSaved =
        RuntimeError::configurationFailed("no se pudo guardar el borrador: No queda espacio en el dispositivo");
    rig.runtime->failure = AppError(RuntimeConfigurationError::draftChanged);
    rig.runtime->beforeReturn = [&] { rig.show(satellite, true, draftNotSaved); };
    rig.model->changePeer();
    rig.settle();
    EXPECT_EQ(rig.model->pairingDocumentError(), importFallback) << "the refusal's own message stays";
    EXPECT_EQ(rig.model->onboardingRuntimeError(), draftNotSaved);
    // Said once: for the draft, not for the refusal (both read as a configuration failure).
    EXPECT_EQ(rig.announcer->spoken, std::vector<std::string>{runtimeErrorMessage(draftNotSaved)});
}

TEST(AppModelPairingActions, ASecondDocumentWhileOneWaitsIsRefusedWithoutText) {
    OnboardingIntentRig rig;
    rig.show(draftWithRole(std::nullopt));
    auto first = parkDocument(rig);
    rig.model->setPairingRole(std::nullopt);  // no role: the first keeps waiting
    auto second = startOnMain(rig.main, rig.model->openPairingDocument(PairingDocumentURL::file("/tmp/otra.vtinvite")));
    rig.settle();
    ASSERT_TRUE(second->has_value());
    EXPECT_EQ(presentationError(**second), PairingDocumentPresentationError::documentAlreadyPending);
    EXPECT_EQ(rig.model->pairingDocumentError(), std::nullopt);
    EXPECT_FALSE(first->has_value());
    EXPECT_EQ(rig.handler->pendingSourceURL(), invitation);

    rig.model->selectRole(RuntimeRole::satellite);
    rig.settle();
    ASSERT_TRUE(first->has_value());
    EXPECT_TRUE(first->value().has_value());
}

TEST(AppModelPairingActions, ARoleChoiceWhileBusyLeavesTheDocumentParked) {
    OnboardingIntentRig rig;
    rig.show(draftWithRole(std::nullopt));
    auto opening = parkDocument(rig);
    Access::setBusy(*rig.model, true);  // a draft intent runs
    rig.model->selectRole(RuntimeRole::satellite);
    rig.settle();
    EXPECT_EQ(rig.model->pairingDocumentError(), "Ya se está aplicando una selección de rol.");
    EXPECT_TRUE(rig.roleApplier->roles.empty());
    EXPECT_TRUE(rig.runtime->calls.empty());
    EXPECT_FALSE(opening->has_value());
    EXPECT_EQ(rig.handler->pendingSourceURL(), invitation);

    Access::setBusy(*rig.model, false);
    rig.model->selectRole(RuntimeRole::satellite);
    rig.settle();
    ASSERT_TRUE(opening->has_value());
}

TEST(AppModelPairingActions, AnOpeningOutlivingTheModelEndsCancelled) {
    OnboardingIntentRig rig;
    rig.show(draftWithRole(std::nullopt));
    auto opening = parkDocument(rig);
    rig.model.reset();
    rig.settle();
    ASSERT_TRUE(opening->has_value());
    ASSERT_FALSE(opening->value().has_value());
    EXPECT_TRUE(opening->value().error().isCancellation());
}

TEST(AppModelPairingActions, OpeningWithoutAHandlerOrWithAKnownRole) {
    OnboardingIntentRig none({.pairing = false});
    auto refused = startOnMain(none.main, none.model->openPairingDocument(invitation));
    none.settle();
    ASSERT_TRUE(refused->has_value());
    EXPECT_EQ(presentationError(**refused), PairingDocumentPresentationError::handlerUnavailable);
    EXPECT_EQ(none.model->pairingDocumentError(), "No se pudo preparar el emparejamiento.");

    OnboardingIntentRig satellite({}, RuntimeRole::satellite);
    auto imported = startOnMain(satellite.main, satellite.model->openPairingDocument(invitation));
    satellite.settle();
    ASSERT_TRUE(imported->has_value());
    EXPECT_TRUE(imported->value().has_value());
    EXPECT_EQ(satellite.importer->imported.size(), 1u);

    OnboardingIntentRig host({}, RuntimeRole::host);
    auto wrongRole = startOnMain(host.main, host.model->openPairingDocument(invitation));
    host.settle();
    ASSERT_TRUE(wrongRole->has_value());
    EXPECT_FALSE(wrongRole->value().has_value());
    EXPECT_EQ(host.model->pairingDocumentError(),
              userFacingErrorDescription(wrongRole->value().error(), importFallback));
}

// Garbage, an expired invitation and a file that cannot be read each need another next step.
TEST(AppModelPairingActions, AFailedDocumentSaysWhatIsWrongWithTheFile) {
    const std::string unreadable =
        "No se puede leer el archivo. Comprueba que exista y que tengas permiso para abrirlo.";
    const std::string notAnInvitation = "El archivo no es una invitación de Veltrin.";
    const std::string expired = "La invitación ha caducado: pide una nueva al equipo principal.";
    struct Case {
        const char* what;
        std::optional<FileSystemError> readFailure;
        std::optional<AppError> importFailure;
        std::string text;
    };
    const Case cases[] = {
        {"missing file", FileSystemError{ENOENT}, std::nullopt, unreadable},
        {"no permission", FileSystemError{EACCES}, std::nullopt, unreadable},
        {"garbage", std::nullopt, AppError(PairingInvitationError::invalidJSON), notAnInvitation},
        {"empty", std::nullopt, AppError(PairingInvitationError::emptyPayload), notAnInvitation},
        {"wrong fields", std::nullopt, AppError(PairingInvitationError::unexpectedKeys), notAnInvitation},
        {"expired", std::nullopt, AppError(PairingInvitationError::expired), expired},
        {"expired in the store", std::nullopt, AppError(PairingCoordinatorError::invitationExpired), expired},
        {"another refusal", std::nullopt, AppError(Refusal{}), importFallback},
    };
    for (const auto& [what, readFailure, importFailure, text] : cases) {
        SCOPED_TRACE(what);
        OnboardingIntentRig rig({}, RuntimeRole::satellite);
        rig.files->readFailure = readFailure;
        rig.importer->failure = importFailure;
        auto opening = startOnMain(rig.main, rig.model->openPairingDocument(invitation));
        rig.settle();
        ASSERT_TRUE(opening->has_value());
        EXPECT_FALSE(opening->value().has_value());
        EXPECT_EQ(rig.model->pairingDocumentError(), text);
        EXPECT_TRUE(rig.files->removed.empty());
    }
    {
        const PairingDocumentURL garbage = PairingDocumentURL::file("/home/ana/Descargas/notas.txt");
        OnboardingIntentRig rig({}, RuntimeRole::satellite);
        auto opening = startOnMain(rig.main, rig.model->openPairingDocument(garbage));
        rig.settle();
        EXPECT_EQ(rig.model->pairingDocumentError(), notAnInvitation);
    }
    // Imported: the file is deleted, and the person is told why.
    OnboardingIntentRig rig({}, RuntimeRole::satellite);
    auto opening = startOnMain(rig.main, rig.model->openPairingDocument(invitation));
    rig.settle();
    ASSERT_TRUE(opening->has_value());
    EXPECT_TRUE(opening->value().has_value());
    EXPECT_EQ(rig.files->removed, std::vector<std::string>{invitation.path});
    EXPECT_EQ(rig.model->pairingActionConfirmation(),
              "Invitación importada. El archivo de invitación se ha borrado porque contiene una clave de un solo uso.");
}

TEST(AppModelPairingActions, ActionsAreRefusedForTheWrongRoleOrWithoutActions) {
    const auto paste = [](AppModel& m) { m.pastePairingInvitation("VT2-abc"); };
    const auto copy = [](AppModel& m) { m.copyPairingInvitation(); };
    const auto save = [](AppModel& m) { m.sharePairingInvitation(); };
    const struct {
        std::function<void(AppModel&)> action;
        std::optional<RuntimeRole> role;
        bool withActions;
        const char* text;
    } cases[] = {
        {paste, std::nullopt, true, "Solo el equipo personal puede pegar una invitación."},
        {paste, RuntimeRole::host, true, "Solo el equipo personal puede pegar una invitación."},
        {paste, RuntimeRole::satellite, false, "No se pudo preparar el emparejamiento."},
        {copy, std::nullopt, true, "Solo el equipo del trabajo puede copiar una invitación."},
        {copy, RuntimeRole::satellite, true, "Solo el equipo del trabajo puede copiar una invitación."},
        {copy, RuntimeRole::host, false, "No se pudo preparar el emparejamiento."},
        {save, std::nullopt, true, "Solo el equipo del trabajo puede guardar una invitación."},
        {save, RuntimeRole::satellite, true, "Solo el equipo del trabajo puede guardar una invitación."},
        {save, RuntimeRole::host, false, "No se pudo preparar el emparejamiento."},
    };
    for (const auto& c : cases) {
        OnboardingIntentRig rig({.pairing = c.withActions}, c.role);
        Access::setBusy(*rig.model, true);  // refusals do not look at the busy flag
        c.action(*rig.model);
        rig.settle();
        EXPECT_EQ(rig.model->pairingActionError(), c.text);
        EXPECT_EQ(rig.model->pairingActionConfirmation(), std::nullopt);
        EXPECT_TRUE(rig.actions->calls.empty());
    }
}

TEST(AppModelPairingActions, ActionsEndWithAConfirmationOrTheirText) {
    const struct {
        const char* name;
        RuntimeRole role;
        std::optional<AppError> failure;
        std::optional<std::string> error;
        std::optional<std::string> confirmation;
    } cases[] = {
        {"paste", RuntimeRole::satellite, std::nullopt, std::nullopt, "Invitación importada."},
        {"paste", RuntimeRole::satellite, AppError(Refusal{}),
         "No se pudo importar la invitación. Comprueba que siga vigente y vuelve a intentarlo.", std::nullopt},
        {"paste", RuntimeRole::satellite, AppError(Explained{}), "La invitación caducó.", std::nullopt},
        {"copy", RuntimeRole::host, std::nullopt, std::nullopt,
         "Invitación copiada; se borrará del portapapeles en 60 segundos."},
        {"copy", RuntimeRole::host, AppError(Refusal{}),
         "No se pudo copiar la invitación al portapapeles. Vuelve a intentarlo.", std::nullopt},
        {"save", RuntimeRole::host, std::nullopt, std::nullopt, "Invitación guardada."},
        {"save", RuntimeRole::host, AppError(PairingShareError::sharingFailed),
         userFacingErrorDescription(AppError(PairingShareError::sharingFailed),
                                    "No se pudo guardar la invitación. Vuelve a intentarlo."),
         std::nullopt},
        {"save", RuntimeRole::host, AppError(PairingShareError::cancelled), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OnboardingIntentRig rig({}, c.role);
        rig.actions->holding = true;
        rig.actions->failure = c.failure;
        const std::string name = c.name;
        const auto act = [&] {
            if (name == "paste") rig.model->pastePairingInvitation(" VT2-abc\n");
            if (name == "copy") rig.model->copyPairingInvitation();
            if (name == "save") rig.model->sharePairingInvitation();
        };
        act();
        rig.settle();
        EXPECT_TRUE(rig.model->isBusy());
        act();  // dropped while the first runs
        rig.settle();
        EXPECT_EQ(rig.actions->calls.size(), 1u);
        rig.actions->gate.open();
        rig.settle();
        EXPECT_EQ(rig.model->pairingActionError(), c.error);
        EXPECT_EQ(rig.model->pairingActionConfirmation(), c.confirmation);
        EXPECT_FALSE(rig.model->isBusy());
        if (name == "paste") {
            EXPECT_EQ(rig.actions->texts, std::vector<std::string>{" VT2-abc\n"});
        }
    }
}

TEST(AppModelPairingActions, AClosedSaveDialogClearsAnEarlierLine) {
    OnboardingIntentRig rig({}, RuntimeRole::host);
    rig.actions->failure = AppError(Refusal{});
    rig.model->copyPairingInvitation();
    rig.settle();
    ASSERT_TRUE(rig.model->pairingActionError());
    rig.actions->failure = AppError(PairingShareError::cancelled);
    rig.model->sharePairingInvitation();
    rig.settle();
    EXPECT_EQ(rig.model->pairingActionError(), std::nullopt);
    EXPECT_EQ(rig.model->pairingActionConfirmation(), std::nullopt);
    EXPECT_FALSE(rig.model->isBusy());
}

}  // namespace
}  // namespace veltrin
