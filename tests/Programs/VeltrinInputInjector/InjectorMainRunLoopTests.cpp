#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "Programs/VeltrinInputInjector/InjectorMainRunLoop.hpp"

namespace veltrin {
namespace {

// In a child process of its own (signal masks and pending signals are per process):
// SIGTERM and SIGINT sent to the process before the run loop or its handlers exist,
// as during the helper's start-up, neither end the process nor get lost; the loop
// hands each to its handler once it runs. Exits 0 when so.
[[noreturn]] void signalsBeforeTheLoopChild() {
    InjectorMainRunLoop::blockTerminationSignals();
    ::kill(::getpid(), SIGTERM);
    ::kill(::getpid(), SIGINT);
    auto loop = InjectorMainRunLoop::make();
    if (!loop) ::_exit(10);
    int terms = 0;
    int ints = 0;
    if (!loop->addSignalHandler(SIGTERM, [&] { ++terms; })) ::_exit(11);
    if (!loop->addSignalHandler(SIGINT, [&] {
            ++ints;
            loop->stop();
        })) {
        ::_exit(12);
    }
    loop->run();
    ::_exit(terms == 1 && ints == 1 ? 0 : 13);
}

TEST(InjectorMainRunLoop, TerminationSignalsSentBeforeTheLoopExistsAreHandledOnceItRuns) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) signalsBeforeTheLoopChild();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace veltrin
