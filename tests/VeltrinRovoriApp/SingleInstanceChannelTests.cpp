#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "InputInjectionIPC/InjectorServiceSocket.hpp"
#include "Support/ViewApplication.hpp"
#include "VeltrinRovoriApp/QtMainExecutor.hpp"
#include "VeltrinRovoriApp/SingleInstanceChannel.hpp"

namespace veltrin {
namespace {

bool processEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

class SingleInstanceChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::viewApplication();
        std::string pattern = "/tmp/veltrin-single-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        path = SingleInstanceChannel::socketPath(folder);
    }
    void TearDown() override {
        listener.reset();
        std::filesystem::remove_all(folder);
    }
    void listen() {
        auto claim = SingleInstanceChannel::claim(path, {});
        ASSERT_TRUE(std::holds_alternative<SingleInstanceChannel::Listening>(claim));
        listener.emplace(std::get<SingleInstanceChannel::Listening>(claim), executor,
                         [this](SingleInstanceMessage request) { received.push_back(std::move(request)); });
    }
    // A raw client that sends `bytes` as one message.
    void sendRaw(const Bytes& bytes) {
        const auto fd = InjectorServiceSocket::connectTo(path);
        ASSERT_TRUE(fd);
        ::send(*fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::close(*fd);
    }

    std::string folder;
    std::string path;
    QtMainExecutor executor;
    std::optional<SingleInstanceListener> listener;
    std::vector<SingleInstanceMessage> received;
};

TEST_F(SingleInstanceChannelTest, ALaterLaunchHandsItsRequestToTheListeningOne) {
    EXPECT_EQ(path, folder + "/com.veltrin.rovori");
    listen();
    const SingleInstanceMessage request{{PairingDocumentURL::file("/tmp/x.vtinvite")}, true};
    EXPECT_TRUE(std::holds_alternative<SingleInstanceChannel::Forwarded>(SingleInstanceChannel::claim(path, request)));
    ASSERT_TRUE(processEventsUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received[0], request);
    ASSERT_TRUE(processEventsUntil([&] { return listener->openConnectionCount() == 0; }));

    // Once the running one has gone, the next launch listens.
    listener.reset();
    EXPECT_FALSE(std::filesystem::exists(path));
    listen();
}

TEST_F(SingleInstanceChannelTest, AStaleSocketIsTakenOverAndAnyOtherOccupantLeftAlone) {
    // A socket left by a run that ended without removing it: nothing answers.
    {
        auto stale = InjectorServiceSocket::listenAt(path);
        ASSERT_TRUE(stale);
        ::close(*stale);
    }
    ASSERT_TRUE(std::filesystem::exists(path));
    listen();
    listener.reset();

    // A file at the socket's place is not ours to remove.
    { std::ofstream(path) << "x"; }
    const auto claim = SingleInstanceChannel::claim(path, {});
    ASSERT_TRUE(std::holds_alternative<SingleInstanceChannel::Alone>(claim));
    EXPECT_NE(std::get<SingleInstanceChannel::Alone>(claim).line, "");
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

TEST_F(SingleInstanceChannelTest, MalformedOrOversizedRequestsAreDroppedAndTheNextOneStillCounts) {
    listen();
    sendRaw({2, 1, 0, 0});                                        // an unknown version
    sendRaw(Bytes(SingleInstanceMessage::maximumBytes + 1, 1));   // longer than any request
    sendRaw({});                                                  // an empty message
    processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(received.empty());
    sendRaw(SingleInstanceMessage{{}, true}.encode());
    ASSERT_TRUE(processEventsUntil([&] { return received.size() == 1; }));
    EXPECT_TRUE(received[0].showWindow);
    ASSERT_TRUE(processEventsUntil([&] { return listener->openConnectionCount() == 0; }));
}

TEST_F(SingleInstanceChannelTest, APeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    listen();
    // Let the other user reach the socket, so only the listener's own check stands.
    ::chmod(folder.c_str(), 0755);
    ::chmod(path.c_str(), 0777);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const auto fd = InjectorServiceSocket::connectTo(path);
        if (!fd) ::_exit(4);
        const Bytes bytes = SingleInstanceMessage{{PairingDocumentURL::file("/tmp/evil.vtinvite")}, true}.encode();
        ::send(*fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_TRUE(processEventsUntil([&] { return listener->refusedPeerCount() == 1; }));
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(received.empty());

    // A launch of this user seeing a listener of another user hands nothing over.
    listener.reset();
    ::chmod(folder.c_str(), 01777);
    const pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        auto fd = InjectorServiceSocket::listenAt(folder + "/other");
        if (!fd) ::_exit(4);
        ::sleep(5);
        ::_exit(0);
    }
    const std::string other = folder + "/other";
    ASSERT_TRUE(processEventsUntil([&] { return std::filesystem::exists(other); }));
    const auto claim = SingleInstanceChannel::claim(other, SingleInstanceMessage{{}, true});
    ::kill(owner, SIGKILL);
    ::waitpid(owner, &status, 0);
    EXPECT_TRUE(std::holds_alternative<SingleInstanceChannel::Alone>(claim));
}

std::size_t entriesIn(const char* folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
}

TEST_F(SingleInstanceChannelTest, SilentClientsCostNoThreadsAndAreClosedWithinASecond) {
    listen();
    processEventsUntil([] { return false; }, std::chrono::milliseconds(50));
    const std::size_t threadsBefore = entriesIn("/proc/self/task");
    const std::size_t descriptorsBefore = entriesIn("/proc/self/fd");
    std::size_t mostThreads = threadsBefore;
    std::size_t mostDescriptors = descriptorsBefore;

    // 2,000 connections of this user that never send; the test closes its own ends as it goes.
    std::vector<int> silent;
    for (int i = 0; i < 2000; ++i) {
        const auto fd = InjectorServiceSocket::connectTo(path);
        ASSERT_TRUE(fd) << i;
        silent.push_back(*fd);
        if (silent.size() > 100) {
            ::close(silent.front());
            silent.erase(silent.begin());
        }
        QCoreApplication::processEvents();  // the backlog is short: let the listener take each one
        if (i % 20 == 0) {
            mostThreads = std::max(mostThreads, entriesIn("/proc/self/task"));
            mostDescriptors = std::max(mostDescriptors, entriesIn("/proc/self/fd") - silent.size());
        }
    }
    EXPECT_LE(mostThreads, threadsBefore + 2);
    EXPECT_LE(mostDescriptors, descriptorsBefore + SingleInstanceListener::maximumWaitingConnections + 4);
    EXPECT_LE(listener->openConnectionCount(), SingleInstanceListener::maximumWaitingConnections);

    // A launch arriving in the middle of the flood is still heard.
    const SingleInstanceMessage request{{}, true};
    EXPECT_TRUE(std::holds_alternative<SingleInstanceChannel::Forwarded>(SingleInstanceChannel::claim(path, request)));
    ASSERT_TRUE(processEventsUntil([&] { return received.size() == 1; }));

    // Whoever has not sent within a second is closed.
    const auto waitingSince = std::chrono::steady_clock::now();
    ASSERT_TRUE(processEventsUntil([&] { return listener->openConnectionCount() == 0; }, std::chrono::seconds(3)));
    EXPECT_LT(std::chrono::steady_clock::now() - waitingSince, std::chrono::milliseconds(1500));
    for (int fd : silent) ::close(fd);
}

}  // namespace
}  // namespace veltrin
