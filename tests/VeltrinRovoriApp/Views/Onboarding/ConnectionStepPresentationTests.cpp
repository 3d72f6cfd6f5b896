#include "VeltrinRovoriApp/Views/Onboarding/ConnectionStepPresentation.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ConnectionStepFixtures.hpp"
#include "VeltrinRovoriApp/Views/Onboarding/DnsSdRoutePresentation.hpp"
#include "VeltrinRovoriApp/Views/Onboarding/PairingStatePresentation.hpp"

namespace veltrin {
namespace {

using namespace test_support;
using Slot = ConnectionRoleSlot;

TEST(PairingStatePresentation, OneTableForBothPanels) {
    const struct {
        const char* name;
        std::optional<DraftPairing> pairing;
        std::string value, detail;
        bool authenticated, pending, invitation;
        std::string symbol;
    } cases[] = {
        {"none", std::nullopt, "Sin emparejar", "Crea o importa una invitación para continuar.", false, false, false,
         "person.2"},
        {"reuse", reusedPairing(), "Emparejamiento actual",
         "Veltrin reutilizará la conexión segura que ya estaba guardada.", true, false, false, "checkmark.seal"},
        {"invitation", invitationPairing(), "Invitación pendiente",
         "La invitación está lista; falta abrirla en el otro equipo.", false, true, true, "person.2"},
        {"candidate", candidatePairing(std::nullopt), "Confirmando ambos equipos",
         "Esperando la confirmación del otro equipo.", false, true, false, "person.2"},
        {"candidate at time 0", candidatePairing(0), "Autenticado",
         "La conexión segura confirmó la identidad del otro equipo.", true, false, false, "checkmark.seal"},
    };
    for (const auto& c : cases) {
        const auto p = PairingStatePresentation::of(c.pairing);
        EXPECT_EQ(p.value, c.value) << c.name;
        EXPECT_EQ(p.detail, c.detail) << c.name;
        EXPECT_EQ(p.isAuthenticated, c.authenticated) << c.name;
        EXPECT_EQ(p.isPending, c.pending) << c.name;
        EXPECT_EQ(p.hostInvitationAvailable, c.invitation) << c.name;
        const StatusRow row = p.row();
        EXPECT_EQ(row.title, "Emparejamiento");
        EXPECT_EQ(row.systemImage, c.symbol) << c.name;
        EXPECT_EQ(row.isLoading, c.pending) << c.name;
        // The personal computer words only an invitation differently: it has opened it already.
        const auto satellite = PairingStatePresentation::ofSatellite(c.pairing);
        if (c.name == std::string("invitation")) {
            EXPECT_EQ(satellite.value, "Invitación importada");
            EXPECT_EQ(satellite.detail, "Esperando la conexión con el equipo principal.");
            EXPECT_EQ(satellite.isPending, true);
        } else {
            EXPECT_EQ(satellite, p) << c.name;
        }
    }
}

TEST(ConnectionStepPresentation, FoundComputersBeyondTheRowsAreCountedInOneLine) {
    const struct {
        std::size_t found;
        std::optional<std::string> more;
    } cases[] = {{0, std::nullopt}, {8, std::nullopt}, {9, "Y 1 equipo más"}, {10, "Y 2 equipos más"},
                 {10000, "Y 9992 equipos más"}};
    for (const auto& c : cases) EXPECT_EQ(ConnectionStepPresentation::morePeersText(c.found), c.more) << c.found;
}

TEST(ConnectionStepPresentation, TheHostsAddressLineNamesEveryAddressAndThePort) {
    const std::string lead = "Si el otro equipo no encuentra este, abre en él «Usar dirección manual» y escribe ";
    const struct {
        std::vector<std::string> addresses;
        std::optional<std::string> text;
    } cases[] = {
        {{}, std::nullopt},
        {{"192.168.1.20"}, lead + "la dirección 192.168.1.20 y el puerto 50000."},
        {{"192.168.1.20", "fd00::1"}, lead + "una de estas direcciones, 192.168.1.20 o fd00::1, y el puerto 50000."},
        {{"192.168.1.20", "10.0.0.5", "fd00::1"},
         lead + "una de estas direcciones, 192.168.1.20, 10.0.0.5 o fd00::1, y el puerto 50000."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConnectionStepPresentation::hostAddressText(c.addresses, 50000), c.text) << c.addresses.size();
    }
}

TEST(DnsSdRoutePresentation, SelectsByEndpointAloneAndWordsTheDetailByPairing) {
    const DiscoveredPeer first = discoveredPeer("Estudio", 2);
    const DiscoveredPeer twin = discoveredPeer("Estudio", 3);
    EXPECT_TRUE(DnsSdRoutePresentation::isSelected(first, routeTo(first)));
    EXPECT_FALSE(DnsSdRoutePresentation::isSelected(twin, routeTo(first)));
    EXPECT_FALSE(DnsSdRoutePresentation::isSelected(first, std::nullopt));
    // The route's own name plays no part.
    EXPECT_TRUE(DnsSdRoutePresentation::isSelected(first, SelectedDnsSdRoute{first.endpoint, "Otro"}));

    OnboardingDraft paired = draftWithRole(RuntimeRole::satellite);
    paired.pairing = invitationPairing();
    const std::string found = "Encontrado en la red local. La conexión segura verificará su identidad.";
    EXPECT_EQ(DnsSdRoutePresentation::detail(twin, routeTo(first), paired), found);
    EXPECT_EQ(DnsSdRoutePresentation::detail(first, std::nullopt, std::nullopt), found);
    EXPECT_EQ(DnsSdRoutePresentation::detail(first, routeTo(first), std::nullopt),
              "Equipo seleccionado. Importa también la invitación para conectarlo.");
    EXPECT_EQ(DnsSdRoutePresentation::detail(first, routeTo(first), draftWithRole(RuntimeRole::satellite)),
              "Equipo seleccionado. Importa también la invitación para conectarlo.");
    for (const auto& pairing : {invitationPairing(), reusedPairing(), candidatePairing(std::nullopt)}) {
        paired.pairing = pairing;
        EXPECT_EQ(DnsSdRoutePresentation::detail(first, routeTo(first), paired),
                  "Equipo seleccionado. Veltrin verificará la conexión antes de continuar.");
    }
}

TEST(ConnectionStepPresentation, RoleSlotWaitsForTheRequestThenFollowsTheRole) {
    const struct {
        const char* name;
        std::optional<RuntimeSnapshot> snapshot;
        std::optional<OnboardingDraft> draft;
        Slot slot;
    } cases[] = {
        {"no snapshot, host", std::nullopt, draftWithRole(RuntimeRole::host), Slot::beforeRequest},
        {"not requested, no draft", networkSnapshot(false), std::nullopt, Slot::beforeRequest},
        {"not requested, no role", networkSnapshot(false), draftWithRole(std::nullopt), Slot::beforeRequest},
        {"requested, host", networkSnapshot(true), draftWithRole(RuntimeRole::host), Slot::hostPairing},
        {"requested, satellite", networkSnapshot(true), draftWithRole(RuntimeRole::satellite),
         Slot::satellitePairing},
        {"requested, no role", networkSnapshot(true), draftWithRole(std::nullopt), Slot::missingRole},
        {"requested, no draft", networkSnapshot(true), std::nullopt, Slot::missingRole},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConnectionStepPresentation::roleSlot(c.snapshot, c.draft), c.slot) << c.name;
    }
}

TEST(ConnectionStepPresentation, ImportCountsTheRawTextButConnectTrimsOnlySpacesAndTabs) {
    EXPECT_FALSE(ConnectionStepPresentation::canImportInvitation("", false));
    EXPECT_TRUE(ConnectionStepPresentation::canImportInvitation("  ", false));
    EXPECT_TRUE(ConnectionStepPresentation::canImportInvitation("  VT2-abc", false));
    EXPECT_FALSE(ConnectionStepPresentation::canImportInvitation("VT2-abc", true));

    const struct {
        std::string host;
        bool enabled;
    } hosts[] = {
        {"", false},        {"   ", false},        {" \t ", false},          {"\n", true},
        {"\u00a0", true},   {" 10.0.0.5 ", true},  {"<b>host</b>", true},     {std::string("\x01", 1), true},
    };
    for (const auto& h : hosts) {
        EXPECT_EQ(ConnectionStepPresentation::canConnectManualAddress(h.host, false), h.enabled) << h.host;
        EXPECT_FALSE(ConnectionStepPresentation::canConnectManualAddress(h.host, true)) << h.host;
    }
}

TEST(ConnectionStepPresentation, ManualFieldsComeFromTheDraft) {
    EXPECT_EQ(ManualRouteFields::of(std::nullopt), (ManualRouteFields{"", "48620", false}));
    EXPECT_EQ(ManualRouteFields::of(OnboardingDraft::fresh()), (ManualRouteFields{"", "48620", false}));
    OnboardingDraft manual = draftWithRole(RuntimeRole::satellite);
    manual.manualHost = "10.0.0.5";
    manual.port = 50000;
    EXPECT_EQ(ManualRouteFields::of(manual), (ManualRouteFields{"10.0.0.5", "50000", true}));
    manual.manualHost = "";
    EXPECT_EQ(ManualRouteFields::of(manual), (ManualRouteFields{"", "50000", true}));
}

TEST(ConnectionStepPresentation, DraftChangesActByWatchedField) {
    using E = ConnectionDraftWatch::Effects;
    const OnboardingDraft base = draftWithRole(RuntimeRole::satellite);
    const struct {
        const char* name;
        void (*change)(OnboardingDraft&);
        E effects;
    } cases[] = {
        {"identical", [](OnboardingDraft&) {}, E{false, false}},
        {"camera only", [](OnboardingDraft& d) { d.cameraID = "cam"; }, E{false, false}},
        {"draft ID", [](OnboardingDraft& d) { d.draftID = DraftID::random(); }, E{true, true}},
        {"role", [](OnboardingDraft& d) { d.role = RuntimeRole::host; }, E{true, true}},
        {"selected peer", [](OnboardingDraft& d) { d.selectedPeerID = PeerID::random(); }, E{true, true}},
        {"endpoint", [](OnboardingDraft& d) { d.selectedEndpointDescription = "Estudio"; }, E{true, true}},
        {"pairing", [](OnboardingDraft& d) { d.pairing = invitationPairing(); }, E{true, false}},
        {"manual host", [](OnboardingDraft& d) { d.manualHost = "10.0.0.5"; }, E{false, true}},
        {"port", [](OnboardingDraft& d) { d.port = 50000; }, E{false, true}},
    };
    for (const auto& c : cases) {
        OnboardingDraft changed = base;
        c.change(changed);
        EXPECT_EQ(ConnectionDraftWatch::changes(ConnectionDraftWatch::of(base), ConnectionDraftWatch::of(changed)),
                  c.effects)
            << c.name;
    }
    // The authenticated time of a candidate is part of the pairing's value.
    OnboardingDraft pending = base;
    pending.pairing = candidatePairing(std::nullopt);
    OnboardingDraft confirmed = pending;
    std::get<DraftPairing::Candidate>(confirmed.pairing->value).authenticatedAtMs = 5;
    EXPECT_EQ(ConnectionDraftWatch::changes(ConnectionDraftWatch::of(pending), ConnectionDraftWatch::of(confirmed)),
              (E{true, false}));
    // Losing the draft changes its identity; a draft without a role reads like no draft for the role.
    EXPECT_EQ(ConnectionDraftWatch::changes(ConnectionDraftWatch::of(base), ConnectionDraftWatch::of(std::nullopt)),
              (E{true, true}));
    EXPECT_EQ(ConnectionDraftWatch::of(std::nullopt).role, ConnectionDraftWatch::of(OnboardingDraft::fresh()).role);
}

TEST(ConnectionStepPresentation, PickerResultOpensOnlyTheFirstFile) {
    const auto first = PairingDocumentURL::file("/tmp/a.vtinvite");
    const auto second = PairingDocumentURL::file("/tmp/b.vtinvite");
    EXPECT_EQ(ImportedFileOutcome::of(std::unexpected(std::string("Permiso denegado"))),
              (ImportedFileOutcome{"Permiso denegado", std::nullopt}));
    EXPECT_EQ(ImportedFileOutcome::of(std::vector<PairingDocumentURL>{}),
              (ImportedFileOutcome{"No se seleccionó ningún archivo.", std::nullopt}));
    EXPECT_EQ(ImportedFileOutcome::of(std::vector<PairingDocumentURL>{first}), (ImportedFileOutcome{std::nullopt, first}));
    EXPECT_EQ(ImportedFileOutcome::of(std::vector<PairingDocumentURL>{first, second}),
              (ImportedFileOutcome{std::nullopt, first}));
}

}  // namespace
}  // namespace veltrin
