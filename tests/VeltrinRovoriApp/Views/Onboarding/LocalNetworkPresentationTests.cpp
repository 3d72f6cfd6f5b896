#include "VeltrinRovoriApp/Views/Onboarding/LocalNetworkPresentation.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ConnectionStepFixtures.hpp"

namespace veltrin {
namespace {

using test_support::discoveredPeer;
using test_support::networkSnapshot;
using P = NetworkPrivacyStatus;
using C = NetworkConnectivityStatus;

TEST(LocalNetworkPresentation, AccessRowFollowsPrivacy) {
    const struct {
        P privacy;
        std::string value, detail, symbol;
        bool loading;
    } cases[] = {
        {P::notApplicable, "No requerido", "Este sistema no pide un permiso separado para la red local.", "shield",
         false},
        {P::unknown, "Por comprobar", "Veltrin lo comprobará al continuar.", "shield", false},
        {P::checking, "Comprobando", "Responde al aviso del sistema si aparece.", "shield.lefthalf.filled", true},
        {P::policyDenied, "Revisa el permiso", "Permite que Veltrin use la red local.", "exclamationmark.shield",
         false},
        {P::noObservableRestriction, "Permitido", "El sistema no ha bloqueado la búsqueda en tu red local.", "shield",
         false},
    };
    for (const auto& c : cases) {
        const StatusRow row = LocalNetworkPresentation::accessRow(c.privacy);
        EXPECT_EQ(row.title, "Acceso a la red local");
        EXPECT_EQ(row.value, c.value) << c.value;
        EXPECT_EQ(row.detail, c.detail) << c.value;
        EXPECT_EQ(row.systemImage, c.symbol) << c.value;
        EXPECT_EQ(row.isLoading, c.loading) << c.value;
    }
}

TEST(LocalNetworkPresentation, DiscoveryRowWaitsForTheRequestAndCountsPeers) {
    using D = NetworkDiscoveryStatus;
    const auto one = D::found({discoveredPeer("Estudio", 2)});
    const auto three = D::found({discoveredPeer("A", 2), discoveredPeer("B", 3), discoveredPeer("A", 4)});
    const std::string waiting = "La búsqueda solo comienza después de pulsar Continuar.";
    const std::string choose = "Selecciona el equipo que quieres conectar.";
    const std::string antenna = "antenna.radiowaves.left.and.right";
    const struct {
        const char* name;
        bool requested;
        D discovery;
        std::string value, detail, symbol;
        bool loading;
    } cases[] = {
        {"searching, not requested", false, D::searching(), "Sin iniciar", waiting, antenna, false},
        {"found, not requested", false, one, "Sin iniciar", waiting, antenna, false},
        {"failed, not requested", false, D::failed("x"), "Sin iniciar", waiting,
         "exclamationmark.arrow.triangle.2.circlepath", false},
        {"no peers, not requested", false, D::noPeers(), "Sin iniciar", waiting, "magnifyingglass", false},
        {"one", true, one, "1 equipo encontrado", choose, antenna, false},
        {"three", true, three, "3 equipos encontrados", choose, antenna, false},
        {"failed", true, D::failed("bus refused <b>"), "Error",
         "El servicio de descubrimiento (Avahi) no está disponible; usa la dirección manual. Comprueba que el "
         "servicio Avahi esté en marcha y que el cortafuegos permita a Veltrin usar la red local.",
         "exclamationmark.arrow.triangle.2.circlepath", false},
        {"searching", true, D::searching(), "Buscando", "Buscando el otro equipo en esta red.", antenna, true},
        {"no peers", true, D::noPeers(), "Ningún equipo encontrado",
         "Abre Veltrin en el otro equipo y espera unos segundos.", "magnifyingglass", false},
    };
    for (const auto& c : cases) {
        const StatusRow row =
            LocalNetworkPresentation::discoveryRow(networkSnapshot(c.requested, c.discovery).network);
        EXPECT_EQ(row.title, "Equipos encontrados");
        EXPECT_EQ(row.value, c.value) << c.name;
        EXPECT_EQ(row.detail, c.detail) << c.name;
        EXPECT_EQ(row.systemImage, c.symbol) << c.name;
        EXPECT_EQ(row.isLoading, c.loading) << c.name;
    }
    const auto two = D::found({discoveredPeer("A", 2), discoveredPeer("B", 3)});
    EXPECT_EQ(LocalNetworkPresentation::discoveryRow(networkSnapshot(true, two).network).value,
              "2 equipos encontrados");
}

TEST(LocalNetworkPresentation, ConnectionDetailPrefersTheRecordedFailure) {
    using F = NetworkConnectionFailure;
    const struct {
        const char* name;
        C connectivity;
        std::optional<F> failure;
        std::string value, detail, symbol;
        bool loading;
    } cases[] = {
        {"not tested", C::notTested, {}, "No probada", "Se comprobará al seleccionar o emparejar el otro equipo.",
         "network", false},
        {"connecting", C::connecting, {}, "Conectando", "Comprobando la conexión con el otro equipo.", "network",
         true},
        {"reachable", C::reachable, {}, "Alcanzable", "Los dos equipos pueden comunicarse directamente.", "link",
         false},
        {"no route", C::noRoute, {}, "Sin ruta", "La red actual no permite que los dos equipos se comuniquen.",
         "network.slash", false},
        {"timed out beats reachable", C::reachable, F::timedOut(), "Alcanzable",
         "El otro equipo no respondió. Comprueba que Veltrin siga abierto allí.", "link", false},
        {"refused", C::connecting, F::refused(), "Conectando",
         "El otro equipo aún no está listo. Déjalo abierto y vuelve a intentarlo.", "network", true},
        {"other, message hidden", C::noRoute, F::other("ECONNRESET <i>"), "Sin ruta",
         "No se pudo conectar. Revisa la red y vuelve a intentarlo.", "network.slash", false},
        // A failed attempt is never "No probada" beside its reason.
        {"timed out, nothing else tried", C::notTested, F::timedOut(), "Sin conexión",
         "El otro equipo no respondió. Comprueba que Veltrin siga abierto allí.", "network.slash", false},
        {"refused, nothing else tried", C::notTested, F::refused(), "Sin conexión",
         "El otro equipo aún no está listo. Déjalo abierto y vuelve a intentarlo.", "network.slash", false},
    };
    for (const auto& c : cases) {
        LocalNetworkStatus status = LocalNetworkStatus::initial();
        status.connectivity = c.connectivity;
        status.lastConnectionFailure = c.failure;
        const StatusRow row = LocalNetworkPresentation::connectionRow(status);
        EXPECT_EQ(row.title, "Conexión entre equipos");
        EXPECT_EQ(row.value, c.value) << c.name;
        EXPECT_EQ(row.detail, c.detail) << c.name;
        EXPECT_EQ(row.systemImage, c.symbol) << c.name;
        EXPECT_EQ(row.isLoading, c.loading) << c.name;
    }
}

TEST(LocalNetworkPresentation, RetryIsOfferedOnlyWithASnapshotThatShowsAFailure) {
    EXPECT_FALSE(LocalNetworkPresentation::networkNeedsRetry(std::nullopt));
    const struct {
        const char* name;
        void (*change)(RuntimeSnapshot&);
        bool retry;
    } cases[] = {
        {"healthy", [](RuntimeSnapshot&) {}, false},
        {"listener failed, empty text", [](RuntimeSnapshot& s) { s.lastError = RuntimeError::listenerFailed(""); },
         true},
        {"another runtime error", [](RuntimeSnapshot& s) { s.lastError = RuntimeError::journalFailed("disk"); },
         false},
        {"privacy denied", [](RuntimeSnapshot& s) { s.network.privacy = P::policyDenied; }, true},
        {"privacy checking", [](RuntimeSnapshot& s) { s.network.privacy = P::checking; }, false},
        {"no route", [](RuntimeSnapshot& s) { s.network.connectivity = C::noRoute; }, true},
        {"failure while reachable",
         [](RuntimeSnapshot& s) {
             s.network.connectivity = C::reachable;
             s.network.lastConnectionFailure = NetworkConnectionFailure::refused();
         },
         true},
        {"discovery failed", [](RuntimeSnapshot& s) { s.network.discovery = NetworkDiscoveryStatus::failed(""); },
         true},
        {"no peers", [](RuntimeSnapshot& s) { s.network.discovery = NetworkDiscoveryStatus::noPeers(); }, false},
    };
    for (const auto& c : cases) {
        RuntimeSnapshot s = networkSnapshot(true);
        c.change(s);
        EXPECT_EQ(LocalNetworkPresentation::networkNeedsRetry(s), c.retry) << c.name;
        EXPECT_EQ(LocalNetworkPresentation::of(s).needsRetry, c.retry) << c.name;
    }
}

TEST(LocalNetworkPresentation, WithoutASnapshotShowsTheInitialStatusAndNoNotices) {
    const LocalNetworkPresentation p = LocalNetworkPresentation::of(std::nullopt);
    EXPECT_EQ(p.access.value, "No requerido");
    EXPECT_EQ(p.discovery.value, "Sin iniciar");
    EXPECT_FALSE(p.discovery.isLoading);
    EXPECT_EQ(p.connection.value, "No probada");
    EXPECT_FALSE(p.showsPermissionBlock);
    EXPECT_FALSE(p.noRouteNotice);
    EXPECT_FALSE(p.needsRetry);

    RuntimeSnapshot denied = networkSnapshot(true);
    denied.network.privacy = P::policyDenied;
    denied.network.connectivity = C::noRoute;
    const LocalNetworkPresentation blocked = LocalNetworkPresentation::of(denied);
    EXPECT_TRUE(blocked.showsPermissionBlock);
    ASSERT_TRUE(blocked.noRouteNotice);
    EXPECT_EQ(blocked.noRouteNotice->title, "Los equipos no pueden conectarse");
    EXPECT_EQ(blocked.noRouteNotice->message,
              "Comprueba que ambos equipos estén en la misma red y que ninguna VPN los aísle.");
}

}  // namespace
}  // namespace veltrin
