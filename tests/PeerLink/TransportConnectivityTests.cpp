#include <gtest/gtest.h>

#include <cerrno>

#include <asio/error.hpp>

#include "PeerLink/TransportConnectivity.hpp"

namespace veltrin {
namespace {

using D = TransportConnectivityErrorDomain;
using F = TransportConnectivityFailure;
using E = TransportConnectivityEvent;
using M = TransportConnectivityMapper;

TEST(TransportConnectivityTest, MapsByFamilyAndErrnoName) {
    const std::pair<F, F> cases[] = {
        {M::failure(D::posix, ETIMEDOUT), F::timedOut()},
        {M::failure(D::posix, ECONNREFUSED), F::refused()},
        {M::failure(D::posix, ENETDOWN), F::noRoute()},
        {M::failure(D::posix, ENETUNREACH), F::noRoute()},
        {M::failure(D::posix, EHOSTDOWN), F::noRoute()},
        {M::failure(D::posix, EHOSTUNREACH), F::noRoute()},
        {M::failure(D::posix, EPERM), F::other(D::posix, EPERM)},
        {M::failure(D::dns, -65570), F::policyDenied()},
        {M::failure(D::dns, -65566), F::noRoute()},
        {M::failure(D::dns, -65554), F::other(D::dns, -65554)},
        {M::failure(D::tls, ETIMEDOUT), F::other(D::tls, ETIMEDOUT)},
        {M::failure(D::unknown, ECONNREFUSED), F::other(D::unknown, ECONNREFUSED)},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);

    EXPECT_EQ(M::failure(std::make_error_code(std::errc::connection_refused)), F::refused());
    EXPECT_EQ(M::failure(asio::error::timed_out), F::timedOut());
    EXPECT_EQ(M::failure(asio::error::host_unreachable), F::noRoute());
    EXPECT_EQ(M::failure(asio::error::host_not_found), F::other(D::dns, asio::error::host_not_found));
    EXPECT_EQ(M::failure(asio::error::eof), F::other(D::unknown, asio::error::eof));
}

TEST(TransportConnectivityTest, DomainRawValuesAndEquality) {
    for (auto d : {D::posix, D::dns, D::tls, D::wifiAware, D::unknown}) {
        EXPECT_EQ(transportConnectivityErrorDomain(rawValue(d)), d);
    }
    EXPECT_FALSE(transportConnectivityErrorDomain("POSIX"));
    EXPECT_FALSE(transportConnectivityErrorDomain("wifiaware"));
    EXPECT_EQ(E::failed(F::other(D::dns, 1)), E::failed(F::other(D::dns, 1)));
    EXPECT_NE(E::failed(F::other(D::dns, 1)), E::failed(F::other(D::posix, 1)));
}

TEST(TransportConnectivityTest, CoreReportsEachAttemptOnce) {
    TransportConnectivityCore core;
    const F f = F::refused();
    EXPECT_EQ(core.attemptStarted(), E::connecting());
    EXPECT_EQ(core.tcpWaiting(f), E::failed(f));
    EXPECT_EQ(core.tcpWaiting(f), E::failed(f));
    EXPECT_EQ(core.tcpReady(), E::ready());
    EXPECT_EQ(core.handshakeTimedOut(), std::nullopt);  // TCP was up: not a connectivity failure
    EXPECT_EQ(core.attemptExpired(), std::nullopt);

    core.attemptStarted();
    EXPECT_EQ(core.tcpFailed(f), E::failed(f));
    EXPECT_EQ(core.attemptExpired(), std::nullopt);
    EXPECT_EQ(core.tcpFailed(f), std::nullopt);

    core.attemptStarted();
    EXPECT_EQ(core.handshakeTimedOut(), E::failed(F::timedOut()));
    EXPECT_EQ(core.phase, TransportConnectivityCore::Phase::failed);

    core.attemptStarted();
    core.stopped();
    EXPECT_EQ(core.tcpReady(), std::nullopt);
    EXPECT_EQ(core.tcpWaiting(f), std::nullopt);
    EXPECT_EQ(core, (TransportConnectivityCore{TransportConnectivityCore::Phase::stopped, false, false}));
}

}  // namespace
}  // namespace veltrin
