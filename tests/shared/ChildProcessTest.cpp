/*
 * Runs real shell commands through ChildProcess and checks what is reported about them. launch
 * gives a handle that can be waited on and signalled until the child is reaped; runToCompletion
 * wraps the whole run, with a time limit, into one result. A failed launch is reported in the
 * result or error, not thrown.
 */
#include "Shared/Base/ChildProcess.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

using namespace std::chrono_literals;
using nimbra::process::ChildProcess;
using nimbra::process::LaunchSpec;
using nimbra::process::runToCompletion;

namespace {

std::shared_ptr<ChildProcess> start(std::vector<std::string> arguments) {
    // Null after a failed launch, so callers assert on the pointer before using it.
    auto child =
        ChildProcess::launch({"/bin/sh", std::move(arguments), "/", {"PATH=/usr/bin:/bin"}});
    EXPECT_TRUE(child) << child.error().message;
    return child ? std::move(child).value() : nullptr;
}

TEST(ChildProcess, SignalsReachOnlyAChildNotYetReaped) {
    // exec puts sleep in the shell's place under the same process id, so the signal reaches sleep
    // itself.
    auto child = start({"-c", "exec sleep 30"});
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->running());
    EXPECT_FALSE(child->waitForExit(50ms));
    EXPECT_TRUE(child->signal(SIGTERM));
    EXPECT_TRUE(child->waitForExit(5s));
    EXPECT_EQ(child->terminationStatus(), SIGTERM);
    EXPECT_EQ(child->terminationReason(), ChildProcess::Reason::uncaughtSignal);
    // Reaped: its id may belong to someone else by now, so nothing is sent.
    EXPECT_FALSE(child->signal(SIGKILL));
}

TEST(ChildProcess, RunsToCompletionWithinItsLimit) {
    auto done = runToCompletion({"/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}, "/", {}}, 5s);
    EXPECT_EQ(done.status, 3);
    EXPECT_EQ(done.output, "out\nerr\n");
    EXPECT_FALSE(done.timedOut);

    const auto started = std::chrono::steady_clock::now();
    auto hung = runToCompletion({"/bin/sh", {"-c", "echo begun; exec sleep 30"}, "/", {}}, 300ms);
    EXPECT_TRUE(hung.timedOut);
    // A timeout and a failed launch both give -1; timedOut and launchError tell them apart. Output
    // written before the limit is kept.
    EXPECT_EQ(hung.status, -1);
    EXPECT_EQ(hung.output, "begun\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    // Output closed early but still running: the limit still holds.
    auto silent = runToCompletion({"/bin/sh", {"-c", "exec sleep 30 >&- 2>&-"}, "/", {}}, 300ms);
    EXPECT_TRUE(silent.timedOut);

    auto missing = runToCompletion({"/nonexistent/engine", {}, "/", {}});
    EXPECT_EQ(missing.status, -1);
    EXPECT_FALSE(missing.timedOut);
    EXPECT_NE(missing.output.find("/nonexistent/engine"), std::string::npos);
    EXPECT_EQ(missing.launchError, ENOENT);
    const auto refused = ChildProcess::launch({"/nonexistent/engine", {}, "/", {}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().errorNumber, ENOENT);
    EXPECT_EQ(refused.error().message.rfind("/nonexistent/engine: ", 0), 0u);
}

TEST(ChildProcess, DiscardedOutputGoesToTheNullDevice) {
    // $$ remains the main shell's id inside $(...), where descriptor 1 of the subshell itself is a
    // pipe. The exit status is 0 only if both descriptors point to /dev/null.
    LaunchSpec spec{"/bin/sh",
                    {"-c",
                     "test \"$(readlink /proc/$$/fd/1)\" = /dev/null && "
                     "test \"$(readlink /proc/$$/fd/2)\" = /dev/null && echo lost"},
                    "/",
                    {"PATH=/usr/bin:/bin"}};
    spec.discardOutput = true;
    auto launched = ChildProcess::launch(spec);
    ASSERT_TRUE(launched) << launched.error().message;
    auto child = std::move(launched).value();
    // With the output discarded there is no descriptor to hand over.
    EXPECT_EQ(child->takeOutput(), -1);
    EXPECT_EQ(child->waitForExit(), 0);

    auto run = runToCompletion(spec, 5s);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "");
}

}  // namespace
