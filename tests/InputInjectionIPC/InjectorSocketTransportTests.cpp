#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "IPCTestValues.hpp"
#include "InputInjectionIPC/InjectorServiceSocket.hpp"
#include "InputInjectionIPC/InjectorSocketEnvelope.hpp"
#include "InputInjectionIPC/InjectorIPCClient.hpp"
#include "InputInjectionIPC/InjectorSocketClientConnection.hpp"
#include "InputInjectionIPC/InjectorSocketListener.hpp"
#include "Printers.hpp"
#include "Toolkit/FileDescriptor.hpp"
#include "Toolkit/RateLimitedLog.hpp"

namespace veltrin {
namespace {

using namespace ipc_test;
using namespace std::chrono_literals;
using Err = InjectorIPCClientError;

// Collects values delivered on other threads; waits (bounded) for them.
template <typename T>
class Inbox {
public:
    void put(T value) {
        std::lock_guard lock(mutex_);
        values_.push_back(std::move(value));
        changed_.notify_all();
    }
    // The first `count` values, once they are there (fails the test after 10 s).
    std::vector<T> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(changed_.wait_for(lock, 10s, [&] { return values_.size() >= count; }));
        return values_;
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return values_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<T> values_;
};

// Sends the credentials message every peer of the helper's socket begins with, on a raw socket.
bool introduce(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return copy >= 0 && LocalSeqPacketLink::adopt(copy, InjectorSocketEnvelope::maximumBytes)->sendCredentials();
}

struct TempDir {
    std::string path;
    explicit TempDir(mode_t mode = 0700) {
        char pattern[] = "/tmp/veltrin-ipc-XXXXXX";
        path = ::mkdtemp(pattern);
        ::chmod(path.c_str(), mode);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

// The client side of these tests runs in the test program, which carries the application's
// identity, so it checks its peer (also this program) by user only.
struct SameUserOnly final : InjectorPeerRequirementChecking {
    std::expected<void, PeerExecutableRefusal> check(const LocalPeerCredentials& peer,
                                                     std::string_view) const override {
        if (peer.uid != ::geteuid()) return std::unexpected(PeerExecutableRefusal::otherUser);
        return {};
    }
};

struct NeverFiring final : InjectorIPCTimeoutScheduling {
    struct Token : InjectorIPCTimeoutToken {
        void cancel() override {}
    };
    std::mutex mutex;
    std::vector<std::function<void()>> actions;
    std::shared_ptr<InjectorIPCTimeoutToken> schedule(double, std::function<void()> action) override {
        std::lock_guard lock(mutex);
        actions.push_back(std::move(action));
        return std::make_shared<Token>();
    }
    void fireLast() {
        std::function<void()> action;
        {
            std::lock_guard lock(mutex);
            action = actions.back();
        }
        action();
    }
};

// Answers status at once; keeps arm requests unanswered until told.
struct Handler final : InjectorIPCRequestHandling {
    std::mutex mutex;
    std::vector<std::function<void(InjectorIPCResponse)>> held;
    Inbox<int> holding;
    void handle(InjectorIPCRequest request, std::function<void(InjectorIPCResponse)> reply) override {
        if (request.operation() == InjectorIPCOperation::status) {
            reply(InjectorIPCResponse::status(status()));
        } else if (request.operation() == InjectorIPCOperation::handleWake) {
            reply(InjectorIPCResponse::wakeHandled());
        } else {
            {
                std::lock_guard lock(mutex);
                held.push_back(std::move(reply));
            }
            holding.put(1);
        }
    }
};

// The lines a log of the helper's refusals lets through (one per cause in an hour).
struct LogLines {
    std::mutex mutex;
    std::vector<std::string> lines;

    std::vector<std::string> matching(const std::string& pattern) {
        std::lock_guard lock(mutex);
        std::vector<std::string> found;
        for (const auto& line : lines) {
            if (std::regex_match(line, std::regex(pattern))) found.push_back(line);
        }
        return found;
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return lines.size();
    }
};

class InjectorSocketTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = InjectorServiceSocket::servicePath(dir.path);
        const ExactInjectorCodeSigningRequirementBuilder builder;
        const SystemInjectorTeamIdentifierProvider ownTeam;
        auto appPolicy = InjectorIPCPeerPolicy::currentUser(InjectorIPCPeerRole::app, ownTeam, builder).value();
        auto listener = InjectorSocketListener::make(path, std::make_shared<LocalInjectorPeerRequirementChecker>(),
                                                        InjectorSocketListener::defaultCheckTimeLimit, pidfdSource(), log);
        ASSERT_TRUE(listener);
        service = InjectorIPCListenerService::make(*listener, appPolicy, handler,
                                               std::make_shared<ExactInjectorEffectiveUserIdentifierValidator>(),
                                               [this] { controllerLost.put(1); }, log);
        ASSERT_TRUE(service->start());
    }
    void TearDown() override { service->stop(); }

    std::shared_ptr<InjectorIPCClient> makeClient(std::shared_ptr<InjectorIPCTimeoutScheduling> scheduler = nullptr) {
        const ExactInjectorCodeSigningRequirementBuilder builder;
        auto helperPolicy =
            InjectorIPCPeerPolicy::make(InjectorIPCPeerRole::helper, ::geteuid(), "ABCDE12345", builder).value();
        auto client = InjectorIPCClient::make(
            helperPolicy, std::make_shared<ExactInjectorEffectiveUserIdentifierValidator>(),
            std::make_shared<InjectorSocketClientConnectionFactory>(path, std::make_shared<SameUserOnly>(),
                                                                    pidfdSource()),
            scheduler ? scheduler : std::make_shared<NeverFiring>());
        return client;
    }
    virtual LocalPeerPidfdSource pidfdSource() const { return LocalPeerPidfdSource::kernelThenSent; }

    TempDir dir;
    std::string path;
    std::shared_ptr<Handler> handler = std::make_shared<Handler>();
    std::shared_ptr<InjectorIPCListenerService> service;
    Inbox<int> controllerLost;
    std::shared_ptr<LogLines> logged = std::make_shared<LogLines>();
    std::shared_ptr<RateLimitedLog> log = std::make_shared<RateLimitedLog>(
        [lines = logged](std::string_view line) {
            std::lock_guard lock(lines->mutex);
            lines->lines.emplace_back(line);
        },
        std::chrono::hours(1));
    const std::string peer = "peer pid " + std::to_string(::getpid()) + " uid " + std::to_string(::geteuid());
};

TEST_F(InjectorSocketTransportTest, ClientAndServiceExchangeFramesOverTheSocket) {
    auto client = makeClient();
    Inbox<std::uint64_t> losses;
    client->installConnectionLossHandler([&](std::uint64_t g) { losses.put(g); });
    Inbox<InjectorIPCClientResult> results;
    ASSERT_TRUE(client->connectTrackingLoss([&](std::uint64_t, InjectorIPCClientResult r) { results.put(r); }));
    EXPECT_EQ(results.waitFor(1)[0].value(), InjectorIPCResponse::status(status()));
    client->send(InjectorIPCRequest::handleWake(), [&](InjectorIPCClientResult r) { results.put(r); });
    EXPECT_EQ(results.waitFor(2)[1].value(), InjectorIPCResponse::wakeHandled());

    // The application goes away: the helper loses its controller once, and a new one is admitted.
    client->disconnect();
    controllerLost.waitFor(1);
    // The slot frees when the old connection has invalidated, just after the loss is reported; until
    // then a new controller is declined, so the application retries as it would after any loss.
    // The admitted controller is kept until the end: dropping it would end its connection too.
    std::shared_ptr<InjectorIPCClient> next;
    bool admitted = false;
    for (int attempt = 0; attempt < 50 && !admitted; ++attempt) {
        next = makeClient();
        Inbox<InjectorIPCClientResult> answer;
        ASSERT_TRUE(next->connect([&](InjectorIPCClientResult r) { answer.put(r); }));
        admitted = answer.waitFor(1)[0].has_value();
    }
    EXPECT_TRUE(admitted);
    EXPECT_EQ(controllerLost.size(), 1u);
    EXPECT_EQ(losses.size(), 0u);
}

// The refusals run with the kernel's pidfds and with only those the peers send, as on a kernel
// without SO_PEERPIDFD: a refused application sees its connection fail the same way on both.
class InjectorSocketRefusalTest : public InjectorSocketTransportTest,
                                  public ::testing::WithParamInterface<LocalPeerPidfdSource> {
protected:
    LocalPeerPidfdSource pidfdSource() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(BothPidfdSources, InjectorSocketRefusalTest,
                         ::testing::Values(LocalPeerPidfdSource::kernelThenSent, LocalPeerPidfdSource::sentOnly));

TEST_P(InjectorSocketRefusalTest, ASecondControllerIsDeclined) {
    auto first = makeClient();
    Inbox<InjectorIPCClientResult> results;
    ASSERT_TRUE(first->connect([&](InjectorIPCClientResult r) { results.put(r); }));
    ASSERT_TRUE(results.waitFor(1)[0].has_value());

    auto second = makeClient();
    Inbox<std::uint64_t> losses;
    second->installConnectionLossHandler([&](std::uint64_t g) { losses.put(g); });
    Inbox<InjectorIPCClientResult> declined;
    ASSERT_TRUE(second->connect([&](InjectorIPCClientResult r) { declined.put(r); }));
    EXPECT_EQ(declined.waitFor(1)[0].error(), Err::transportFailed);
    EXPECT_EQ(losses.waitFor(1), std::vector<std::uint64_t>{1});
    EXPECT_EQ(controllerLost.size(), 0u);

    // The admitted controller is unaffected.
    first->send(InjectorIPCRequest::handleWake(), [&](InjectorIPCClientResult r) { results.put(r); });
    EXPECT_TRUE(results.waitFor(2)[1].has_value());
}

TEST_F(InjectorSocketTransportTest, AControllerThatNeverSendsIsDroppedSoTheApplicationGetsTheSlot) {
    // A client of the same user takes the one controller slot and then says nothing.
    const auto squatter = InjectorServiceSocket::connectTo(path);
    ASSERT_TRUE(squatter);
    ASSERT_TRUE(introduce(*squatter));
    const auto connectedAt = std::chrono::steady_clock::now();
    EXPECT_EQ(controllerLost.waitFor(1).size(), 1u);
    const auto heldFor = std::chrono::steady_clock::now() - connectedAt;
    EXPECT_GE(heldFor, InjectorSocketIncomingConnection::sessionStartTimeLimit - 100ms);
    EXPECT_LT(heldFor, InjectorSocketIncomingConnection::sessionStartTimeLimit + 3s);
    EXPECT_EQ(logged->matching("helper: controller dropped \\(nothing sent in time\\): " + peer + ", session [0-9a-f]{8}")
                  .size(),
              1u);

    // Its connection was ended (after the helper's credentials message), and the application is
    // admitted (once the slot has freed).
    char byte;
    EXPECT_EQ(::recv(*squatter, &byte, 1, MSG_DONTWAIT), 1);
    EXPECT_EQ(::recv(*squatter, &byte, 1, MSG_DONTWAIT), 0);
    std::shared_ptr<InjectorIPCClient> client;
    bool admitted = false;
    for (int attempt = 0; attempt < 50 && !admitted; ++attempt) {
        client = makeClient();
        Inbox<InjectorIPCClientResult> answer;
        ASSERT_TRUE(client->connect([&](InjectorIPCClientResult r) { answer.put(r); }));
        admitted = answer.waitFor(1)[0].has_value();
    }
    EXPECT_TRUE(admitted);
    ::close(*squatter);
}

TEST_P(InjectorSocketRefusalTest, EachRefusalIsLoggedWithThePeerAndTheSessionAndAFloodWritesOneLine) {
    // A controller that sends something other than a call is closed.
    const auto breaker = InjectorServiceSocket::connectTo(path);
    ASSERT_TRUE(breaker);
    ASSERT_TRUE(introduce(*breaker));
    const std::uint8_t notACall[] = {1, 2, 3};
    ASSERT_EQ(::send(*breaker, notACall, sizeof notACall, MSG_NOSIGNAL), 3);
    EXPECT_EQ(controllerLost.waitFor(1).size(), 1u);
    ::close(*breaker);
    EXPECT_EQ(logged->matching("helper: request refused \\(a message that is not a call\\); connection closed: " + peer +
                               ", session [0-9a-f]{8}")
                  .size(),
              1u);

    // The application takes the slot (once the closed controller has left it), then a flood of
    // other controllers is refused: one line for all of them.
    std::shared_ptr<InjectorIPCClient> admitted;
    for (int attempt = 0; attempt < 50 && !admitted; ++attempt) {
        auto client = makeClient();
        Inbox<InjectorIPCClientResult> answer;
        ASSERT_TRUE(client->connect([&](InjectorIPCClientResult r) { answer.put(r); }));
        if (answer.waitFor(1)[0].has_value()) admitted = client;
    }
    ASSERT_TRUE(admitted);
    for (int i = 0; i < 20; ++i) {
        auto other = makeClient();
        Inbox<InjectorIPCClientResult> declined;
        ASSERT_TRUE(other->connect([&](InjectorIPCClientResult r) { declined.put(r); }));
        EXPECT_EQ(declined.waitFor(1)[0].error(), Err::transportFailed);
    }
    EXPECT_EQ(logged->matching("helper: controller refused \\(the controller slot is taken\\): " + peer + ", no session")
                  .size(),
              1u);
    EXPECT_EQ(logged->size(), 2u);
}

TEST_F(InjectorSocketTransportTest, ATimeOutTearsDownOnceAndALateReplyIsIgnored) {
    auto scheduler = std::make_shared<NeverFiring>();
    auto client = makeClient(scheduler);
    Inbox<std::uint64_t> losses;
    client->installConnectionLossHandler([&](std::uint64_t g) { losses.put(g); });
    Inbox<InjectorIPCClientResult> results;
    ASSERT_TRUE(client->connect([&](InjectorIPCClientResult r) { results.put(r); }));
    ASSERT_TRUE(results.waitFor(1)[0].has_value());

    client->send(InjectorIPCRequest::arm(fence(), 5), [&](InjectorIPCClientResult r) { results.put(r); });
    // Once the helper holds the request, the time-out fires.
    handler->holding.waitFor(1);
    scheduler->fireLast();
    EXPECT_EQ(results.waitFor(2)[1].error(), Err::requestTimedOut);
    EXPECT_EQ(losses.waitFor(1), std::vector<std::uint64_t>{1});
    controllerLost.waitFor(1);
    std::function<void(InjectorIPCResponse)> late;
    {
        std::lock_guard lock(handler->mutex);
        ASSERT_EQ(handler->held.size(), 1u);
        late = handler->held[0];
    }
    late(InjectorIPCResponse::armed(InjectorIPCArmResult::armed, fence()));  // not under the handler's lock
    EXPECT_EQ(results.size(), 2u);
    EXPECT_EQ(losses.size(), 1u);
}

TEST_F(InjectorSocketTransportTest, APeerOfAnotherUserIsDeclinedBeforeAnythingIsRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    TempDir open(0755);
    const std::string openPath = open.path + "/svc";
    const ExactInjectorCodeSigningRequirementBuilder builder;
    const SystemInjectorTeamIdentifierProvider ownTeam;
    auto policy = InjectorIPCPeerPolicy::currentUser(InjectorIPCPeerRole::app, ownTeam, builder).value();
    auto listener = InjectorSocketListener::make(openPath, std::make_shared<LocalInjectorPeerRequirementChecker>());
    ASSERT_TRUE(listener);
    ::chmod(openPath.c_str(), 0777);
    Inbox<int> lost;
    auto handler = std::make_shared<Handler>();
    auto other = InjectorIPCListenerService::make(*listener, policy, handler,
                                              std::make_shared<ExactInjectorEffectiveUserIdentifierValidator>(),
                                              [&] { lost.put(1); });
    ASSERT_TRUE(other->start());

    // Everything the child needs is made before fork(): it only makes system calls.
    const Bytes call =
        InjectorSocketEnvelope{InjectorSocketEnvelope::Kind::call, 1,
                               InjectorIPCCodec::encode(InjectorIPCRequestFrame::make(1, InjectorIPCRequest::status()).value())
                                   .value()}
            .encode();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, openPath.c_str(), openPath.size() + 1);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As "nobody": connect, send a status call, and expect the end of the stream, not a reply.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
        ::send(fd, call.data(), call.size(), MSG_NOSIGNAL);
        std::uint8_t buffer[128];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        ::_exit(n == 0 || n < 0 ? 0 : 4);
    }
    int statusCode = 0;
    ASSERT_EQ(::waitpid(child, &statusCode, 0), child);
    ASSERT_TRUE(WIFEXITED(statusCode));
    EXPECT_EQ(WEXITSTATUS(statusCode), 0);
    EXPECT_EQ(lost.size(), 0u);
    other->stop();
}

// Records the connections that reach it, and declines them.
struct RecordingDelegate final : InjectorIPCListenerDelegate {
    Inbox<std::uint32_t> seen;
    bool shouldAcceptNewConnection(std::shared_ptr<InjectorIPCIncomingConnection> connection) override {
        seen.put(connection->effectiveUserIdentifier());
        return false;
    }
};

// Connects to `path`, introduces itself (unless told not to) and sends a status call; true when
// the other end then ends the link without a reply (its credentials message aside) (false on a
// reply, or when nothing happens for 10 s).
bool endsUnanswered(const std::string& path, bool introduced = true) {
    auto fd = InjectorServiceSocket::connectTo(path);
    if (!fd) {
        ADD_FAILURE() << "connect failed: " << fd.error().error;
        return false;
    }
    if (introduced && !introduce(*fd)) {
        ADD_FAILURE() << "no credentials message";
        ::close(*fd);
        return false;
    }
    const Bytes call =
        InjectorSocketEnvelope{InjectorSocketEnvelope::Kind::call, 1,
                               InjectorIPCCodec::encode(InjectorIPCRequestFrame::make(1, InjectorIPCRequest::status()).value())
                                   .value()}
            .encode();
    ::send(*fd, call.data(), call.size(), MSG_NOSIGNAL);  // fails once the link has already ended
    pollfd readable{*fd, POLLIN, 0};
    std::uint8_t buffer[128];
    ssize_t n = 0;
    do {  // past the one-byte credentials message of a helper that admitted us
        n = ::poll(&readable, 1, 10'000) == 1 ? ::recv(*fd, buffer, sizeof buffer, 0) : 2;
    } while (n == 1);
    const bool ended = n <= 0;
    ::close(*fd);
    return ended;
}

TEST(InjectorSocketListener, RefusesAPeerOfTheUserWithoutTheRequiredIdentityBeforeReadingAnything) {
    const ExactInjectorCodeSigningRequirementBuilder builder;
    const std::string ownTeam(InjectorIPCContract::buildTeamIdentifier);
    const std::string app(InjectorIPCContract::appBundleIdentifier);
    const std::string helper(InjectorIPCContract::helperBundleIdentifier);
    // A process folder in which this program runs an executable without an identity.
    TempDir withoutIdentity;
    const std::string self = withoutIdentity.path + "/" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(self.c_str(), 0700), 0);
    ASSERT_EQ(::symlink("/bin/sh", (self + "/exe").c_str()), 0);

    // This test program, the peer, carries the application's identity.
    struct Case {
        const char* name;
        std::string requirement;
        std::string procRoot;
        bool admitted;
    };
    const Case cases[] = {
        {"the application of this team", builder.requirement(app, ownTeam).value(), "/proc", true},
        {"another team", builder.requirement(app, "ZZZZZ99999").value(), "/proc", false},
        {"the helper's role", builder.requirement(helper, ownTeam).value(), "/proc", false},
        {"an executable without identity", builder.requirement(app, ownTeam).value(), withoutIdentity.path, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.path + "/svc";
        auto listener =
            InjectorSocketListener::make(path, std::make_shared<LocalInjectorPeerRequirementChecker>(c.procRoot));
        ASSERT_TRUE(listener);
        auto delegate = std::make_shared<RecordingDelegate>();
        (*listener)->installConnectionCodeSigningRequirement(c.requirement);
        (*listener)->installDelegate(delegate);
        (*listener)->activate();
        // The listener ends the link once it has decided; a refused peer never reaches the delegate.
        EXPECT_TRUE(endsUnanswered(path));
        EXPECT_EQ(delegate->seen.size(), c.admitted ? 1u : 0u);
        (*listener)->invalidate();
    }
}

// The peer has ended and its pid now belongs to another process that runs a program with the
// required identity (a copy of this test program): the check must not take that one for the peer.
// Giving the pid out again needs ns_last_pid, which only root may write.
// Run with the kernel's pidfd and with the one the peer sent, as on a kernel without SO_PEERPIDFD.
class PeerPidTakeOver : public ::testing::TestWithParam<LocalPeerPidfdSource> {};

TEST_P(PeerPidTakeOver, RefusesAProcessThatTookOverAnEndedPeersPid) {
    const ExactInjectorCodeSigningRequirementBuilder builder;
    const std::string requirement =
        builder.requirement(InjectorIPCContract::appBundleIdentifier, InjectorIPCContract::buildTeamIdentifier).value();
    TempDir dir;
    const std::string path = dir.path + "/svc";
    auto listening = InjectorServiceSocket::listenAt(path);
    ASSERT_TRUE(listening);

    const pid_t peer = ::fork();
    ASSERT_GE(peer, 0);
    if (peer == 0) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) ::_exit(1);
        ::_exit(introduce(fd) ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(peer, &status, 0), peer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const int accepted = ::accept4(*listening, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    ::close(*listening);
    auto link = LocalSeqPacketLink::adopt(accepted, InjectorSocketEnvelope::maximumBytes, GetParam());
    ASSERT_TRUE(link->receiveCredentials(5s));

    // Another process gets the ended peer's pid (on a busy machine another fork may come first:
    // a few tries).
    pid_t successor = -1;
    for (int attempt = 0; attempt < 50 && successor != peer; ++attempt) {
        if (successor > 0) {
            ::kill(successor, SIGKILL);
            ::waitpid(successor, nullptr, 0);
            successor = -1;
        }
        std::ofstream lastPid("/proc/sys/kernel/ns_last_pid");
        lastPid << (peer - 1) << std::flush;
        if (!lastPid) break;
        successor = ::fork();
        if (successor == 0) {
            ::pause();
            ::_exit(0);
        }
    }
    if (successor != peer) {
        if (successor > 0) {
            ::kill(successor, SIGKILL);
            ::waitpid(successor, nullptr, 0);
        }
        GTEST_SKIP() << "the peer's pid could not be given out again (this needs root)";
    }

    const LocalInjectorPeerRequirementChecker checker;
    const auto credentials = link->peerCredentials();
    const bool admitted = credentials && checker.check(*credentials, requirement).has_value();
    ::kill(successor, SIGKILL);
    ::waitpid(successor, nullptr, 0);
    EXPECT_FALSE(admitted);
    // The same check admits a live peer running this program, by a pidfd that names it, and
    // without a pidfd refuses it: nothing would show the process read is the one that connected.
    const pid_t self = ::getpid();
    const FileDescriptor own(static_cast<int>(::syscall(SYS_pidfd_open, self, 0)));
    EXPECT_TRUE(checker.check(LocalPeerCredentials{self, ::geteuid(), ::getegid(), own.get()}, requirement));
    EXPECT_FALSE(checker.check(LocalPeerCredentials{self, ::geteuid(), ::getegid(), -1}, requirement));
}

INSTANTIATE_TEST_SUITE_P(LocalInjectorPeerRequirementChecker, PeerPidTakeOver,
                         ::testing::Values(LocalPeerPidfdSource::kernelThenSent, LocalPeerPidfdSource::sentOnly));

// Both ends take each other's pidfd from the credentials messages (as on a kernel without
// SO_PEERPIDFD): a genuine peer is admitted both ways; a peer that sends no credentials message,
// or something else first, is refused before anything is read.
TEST(InjectorSocketListener, WithPidfdsOnlyFromTheCredentialsMessagesAdmitsOnlyPeersThatSendOne) {
    const ExactInjectorCodeSigningRequirementBuilder builder;
    // This test program is both ends, and carries the application's identity.
    const std::string requirement =
        builder.requirement(InjectorIPCContract::appBundleIdentifier, InjectorIPCContract::buildTeamIdentifier).value();
    TempDir dir;
    const std::string path = dir.path + "/svc";
    auto listener = InjectorSocketListener::make(path, std::make_shared<LocalInjectorPeerRequirementChecker>(),
                                                    InjectorSocketListener::defaultCheckTimeLimit,
                                                    LocalPeerPidfdSource::sentOnly);
    ASSERT_TRUE(listener);
    auto delegate = std::make_shared<RecordingDelegate>();
    (*listener)->installConnectionCodeSigningRequirement(requirement);
    (*listener)->installDelegate(delegate);
    (*listener)->activate();

    EXPECT_TRUE(endsUnanswered(path, false));
    EXPECT_EQ(delegate->seen.size(), 0u);

    auto client = InjectorSocketClientConnection::make(path, std::make_shared<LocalInjectorPeerRequirementChecker>(),
                                                          LocalPeerPidfdSource::sentOnly);
    client->installCodeSigningRequirement(requirement);
    Inbox<int> ended;
    client->installInvalidationHandler([&] { ended.put(1); });
    client->activate();
    // The helper's side admitted the client and the client the helper: the connection stands until
    // the delegate (which declines) ends it.
    EXPECT_EQ(delegate->seen.waitFor(1), std::vector<std::uint32_t>{::geteuid()});
    EXPECT_EQ(client->effectiveUserIdentifier(), ::geteuid());
    ended.waitFor(1);
    (*listener)->invalidate();

    // A helper whose first message is not its credentials message is refused by the client.
    const std::string otherPath = dir.path + "/other";
    auto other = InjectorServiceSocket::listenAt(otherPath);
    ASSERT_TRUE(other);
    std::thread helper([&] {
        const int accepted = ::accept4(*other, nullptr, nullptr, SOCK_CLOEXEC);
        const std::uint8_t notCredentials[9] = {2};
        ::send(accepted, notCredentials, sizeof notCredentials, MSG_NOSIGNAL);
        std::uint8_t buffer[16];
        ::recv(accepted, buffer, sizeof buffer, 0);  // until the client leaves
        ::close(accepted);
    });
    auto refusing = InjectorSocketClientConnection::make(
        otherPath, std::make_shared<LocalInjectorPeerRequirementChecker>(), LocalPeerPidfdSource::sentOnly);
    refusing->installCodeSigningRequirement(requirement);
    Inbox<int> refused;
    refusing->installInvalidationHandler([&] { refused.put(1); });
    refusing->activate();
    refused.waitFor(1);
    EXPECT_EQ(refusing->effectiveUserIdentifier(), static_cast<std::uint32_t>(-1));
    helper.join();
    ::close(*other);
}

// A check that blocks (here: the first one, until released) holds no other peer up, and refuses
// its own peer once its time limit has passed.
TEST(InjectorSocketListener, ChecksPeersOffTheAcceptingThreadWithinATimeLimit) {
    struct FirstCheckBlocks final : InjectorPeerRequirementChecking {
        mutable std::mutex mutex;
        mutable std::condition_variable released;
        mutable bool release = false;
        mutable int calls = 0;
        std::expected<void, PeerExecutableRefusal> check(const LocalPeerCredentials&, std::string_view) const override {
            std::unique_lock lock(mutex);
            if (++calls == 1) released.wait_for(lock, 30s, [&] { return release; });
            return {};
        }
        void releaseAll() const {
            std::lock_guard lock(mutex);
            release = true;
            released.notify_all();
        }
        bool firstUnderWay() const {
            std::lock_guard lock(mutex);
            return calls >= 1;
        }
    };
    TempDir dir;
    const std::string path = dir.path + "/svc";
    auto checker = std::make_shared<FirstCheckBlocks>();
    auto listener = InjectorSocketListener::make(path, checker, 300ms);
    ASSERT_TRUE(listener);
    auto delegate = std::make_shared<RecordingDelegate>();
    (*listener)->installDelegate(delegate);
    (*listener)->activate();

    auto stuck = InjectorServiceSocket::connectTo(path);
    ASSERT_TRUE(stuck);
    ASSERT_TRUE(introduce(*stuck));
    for (int wait = 0; wait < 1000 && !checker->firstUnderWay(); ++wait) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(checker->firstUnderWay());
    // The first peer's check is under way when the second one connects, and it still ends in time.
    EXPECT_TRUE(endsUnanswered(path));  // the delegate declines the second peer...
    EXPECT_EQ(delegate->seen.waitFor(1).size(), 1u);  // ...after seeing it
    // The blocked check's peer is refused once its time limit has passed.
    pollfd readable{*stuck, POLLIN, 0};
    std::uint8_t buffer[16];
    EXPECT_TRUE(::poll(&readable, 1, 10'000) == 1 && ::recv(*stuck, buffer, sizeof buffer, 0) <= 0);
    checker->releaseAll();
    EXPECT_EQ(delegate->seen.size(), 1u);
    ::close(*stuck);
    (*listener)->invalidate();
}

TEST(InjectorSocketListener, AcceptsAgainAfterAFailureOfOneConnectionAndPausesAfterAShortage) {
    using After = InjectorSocketListener::AfterAcceptError;
    for (const int error : {ECONNABORTED, EINTR, EPROTO, EPERM}) {
        EXPECT_EQ(InjectorSocketListener::afterAcceptError(error), After::acceptAgain) << error;
    }
    for (const int error : {EMFILE, ENFILE, ENOBUFS, ENOMEM}) {
        EXPECT_EQ(InjectorSocketListener::afterAcceptError(error), After::acceptAfterPause) << error;
    }
}

// The body of the test below: runs a listener out of descriptors and gives them back.
void acceptAgainOnceFileDescriptorsAreBack() {
    TempDir dir;
    const ExactInjectorCodeSigningRequirementBuilder builder;
    const std::string requirement =
        builder.requirement(InjectorIPCContract::appBundleIdentifier, InjectorIPCContract::buildTeamIdentifier).value();
    const auto makeListener = [&](const std::string& path, const std::shared_ptr<RecordingDelegate>& delegate) {
        auto listener = InjectorSocketListener::make(path, std::make_shared<LocalInjectorPeerRequirementChecker>());
        EXPECT_TRUE(listener);
        (*listener)->installConnectionCodeSigningRequirement(requirement);
        (*listener)->installDelegate(delegate);
        return *listener;
    };
    const std::string path = dir.path + "/svc";
    auto delegate = std::make_shared<RecordingDelegate>();
    auto listener = makeListener(path, delegate);
    Inbox<int> failures;
    listener->installAcceptFailureHandler([&](int error) { failures.put(error); });

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit exhausted = saved;
    exhausted.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &exhausted), 0);
    // The accepting thread starts with no descriptor free: its accept fails at once.
    listener->activate();
    const std::vector<int> failed = failures.waitFor(1);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(failed[0], EMFILE);

    // A client that connects now passes the peer check and reaches the delegate.
    auto client = InjectorServiceSocket::connectTo(path);
    ASSERT_TRUE(client);
    ASSERT_TRUE(introduce(*client));
    EXPECT_EQ(delegate->seen.waitFor(1), std::vector<std::uint32_t>{::geteuid()});
    ::close(*client);
    listener->invalidate();
}

// In a process of its own: a thread an earlier test left ending could otherwise close a descriptor
// below the lowered limit, and the accept would take it and wait instead of failing.
TEST(InjectorSocketListener, AcceptsAgainOnceFileDescriptorsAreBackAfterRunningOut) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            acceptAgainOnceFileDescriptorsAreBack();
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(InjectorServiceSocket, ServicePathIsNamedAfterTheHelper) {
    EXPECT_EQ(InjectorServiceSocket::servicePath("/run/user/7"), "/run/user/7/com.veltrin.rovori.injector");
}

TEST(InjectorServiceSocket, BindingReplacesOnlyAStaleSocketOfTheUser) {
    TempDir dir;
    using F = InjectorServiceSocket::Failure;
    const std::string path = dir.path + "/svc";
    auto first = InjectorServiceSocket::listenAt(path);
    ASSERT_TRUE(first);
    ::close(*first);  // the path stays behind: a stale socket
    auto second = InjectorServiceSocket::listenAt(path);
    ASSERT_TRUE(second);
    // While it listens, the socket is not stale: it stays, and still takes connections.
    const auto taken = InjectorServiceSocket::listenAt(path);
    if (taken) ::close(*taken);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().failure, F::pathOccupied);
    auto client = InjectorServiceSocket::connectTo(path);
    ASSERT_TRUE(client);
    const int accepted = ::accept4(*second, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_GE(accepted, 0);
    ::close(accepted);
    ::close(*client);
    ::close(*second);

    const std::string file = dir.path + "/file";
    ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    EXPECT_EQ(InjectorServiceSocket::listenAt(file).error().failure, F::pathOccupied);
    EXPECT_TRUE(std::filesystem::exists(file));
    const std::string link = dir.path + "/link";
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    EXPECT_EQ(InjectorServiceSocket::listenAt(link).error().failure, F::pathOccupied);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(InjectorServiceSocket::listenAt(dir.path + "/" + std::string(200, 'x')).error().failure, F::pathTooLong);
    EXPECT_EQ(InjectorServiceSocket::connectTo(dir.path + "/missing").error().error, ENOENT);
}

// Helpers started together over the socket a killed one left behind: exactly one listens, and it is
// the one that answers at the path; none is left running unreachable.
TEST(InjectorSocketListener, OfListenersStartedTogetherOverAStaleSocketExactlyOneTakesThePath) {
    constexpr int kContenders = 6;
    constexpr int kRounds = 40;
    TempDir dir;
    const std::string path = dir.path + "/svc";
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        auto stale = InjectorServiceSocket::listenAt(path);
        ASSERT_TRUE(stale);
        ::close(*stale);
        std::mutex mutex;
        std::condition_variable go;
        bool started = false;
        std::vector<std::expected<std::shared_ptr<InjectorSocketListener>, InjectorServiceSocket::Error>> results(
            kContenders, std::unexpected(InjectorServiceSocket::Error{InjectorServiceSocket::Failure::systemError}));
        std::vector<std::thread> contenders;
        for (int i = 0; i < kContenders; ++i) {
            contenders.emplace_back([&, i] {
                {
                    std::unique_lock lock(mutex);
                    go.wait(lock, [&] { return started; });
                }
                results[i] = InjectorSocketListener::make(path, std::make_shared<SameUserOnly>());
            });
        }
        {
            std::lock_guard lock(mutex);
            started = true;
        }
        go.notify_all();
        for (auto& contender : contenders) contender.join();

        std::vector<std::shared_ptr<InjectorSocketListener>> listening;
        for (const auto& result : results) {
            if (result) {
                listening.push_back(*result);
            } else {
                EXPECT_EQ(result.error().failure, InjectorServiceSocket::Failure::pathOccupied);
            }
        }
        ASSERT_EQ(listening.size(), 1u);
        auto delegate = std::make_shared<RecordingDelegate>();
        listening[0]->installDelegate(delegate);
        listening[0]->activate();
        EXPECT_TRUE(endsUnanswered(path));
        EXPECT_EQ(delegate->seen.waitFor(1).size(), 1u);
        listening[0]->invalidate();
    }
    // The lock held by a running listener keeps even a stale socket at the path from being taken.
    auto holder = InjectorServiceSocket::listenExclusivelyAt(path);
    ASSERT_TRUE(holder);
    ::close(holder->socket);
    EXPECT_EQ(InjectorServiceSocket::listenExclusivelyAt(path).error().failure,
              InjectorServiceSocket::Failure::pathOccupied);
    ::close(holder->pathLock);
    auto next = InjectorServiceSocket::listenExclusivelyAt(path);
    ASSERT_TRUE(next);
    ::close(next->socket);
    ::close(next->pathLock);
}

TEST(InjectorSocketEnvelope, DecodesOnlyWellFormedMessages) {
    const InjectorSocketEnvelope call{InjectorSocketEnvelope::Kind::call, 7, Bytes{1, 2, 3}};
    EXPECT_EQ(InjectorSocketEnvelope::decode(call.encode()), call);
    const InjectorSocketEnvelope empty{InjectorSocketEnvelope::Kind::reply, ~0ull, {}};
    EXPECT_EQ(InjectorSocketEnvelope::decode(empty.encode()), empty);
    EXPECT_FALSE(InjectorSocketEnvelope::decode(Bytes(8, 1)));
    EXPECT_FALSE(InjectorSocketEnvelope::decode(Bytes{3, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_FALSE(InjectorSocketEnvelope::decode(Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(InjectorSocketEnvelope::decode(Bytes(InjectorSocketEnvelope::maximumBytes + 1, 1)));
}

}  // namespace
}  // namespace veltrin
