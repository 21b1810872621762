/*
 * Checks how a process is traced to the application that hosts it: its parents are walked upwards
 * and the nearest running application that fits is taken. A cache on top remembers results, misses
 * included, until the pid is reused or the entry is pruned. The tests work on simulated process
 * and application tables.
 */
#include "VevivaCore/Terminals/HostApp.h"

#include "tests/VevivaCore/Terminals/TerminalFixtures.h"

#include <gtest/gtest.h>

using namespace veviva;
using namespace terminaltest;

TEST(HostApp, ChainWalksParentsUpToTheLaunchDaemon) {
    Surroundings world;
    EXPECT_EQ(HostApp::chain(agentPID, *world.processes), (std::vector<int>{agentPID, 200, 100}));
    EXPECT_EQ(HostApp::chain(100, *world.processes), std::vector<int>{100});
    EXPECT_EQ(HostApp::chain(999, *world.processes), std::vector<int>{999});
    // A long chain stops after 32 steps.
    SimulatedProcessTable deep;
    for (int pid = 2; pid < 100; ++pid) deep.add({.info = {.pid = pid, .parentPID = pid - 1}});
    // Pid 99 and its 32 nearest parents, ending at 67.
    EXPECT_EQ(HostApp::chain(99, deep).size(), 33u);
}

TEST(HostApp, TheNearestAncestorApplicationHostsAProcess) {
    Surroundings world;
    // The agent's own entry is the closest but must not be chosen, since a host is looked for
    // among the parents.
    world.applications->setRunning({runningApp(100, "term"), runningApp(agentPID, "self")});
    auto host = HostApp::app(agentPID, *world.processes, *world.applications);
    ASSERT_TRUE(host.has_value());
    EXPECT_EQ(host->pid, 100);
    // A background-only application is passed over, as is one without an installation.
    world.applications->setRunning(
        {runningApp(200, "helper", ActivationPolicy::prohibited), DesktopApplication{.pid = 100}});
    EXPECT_EQ(HostApp::app(agentPID, *world.processes, *world.applications), std::nullopt);
    // Both share pid 200, so the earlier entry in the list wins.
    world.applications->setRunning({runningApp(200, "first"), runningApp(200, "second")});
    EXPECT_EQ(HostApp::app(agentPID, *world.processes, *world.applications)->bundleIdentifier, "first");
}

TEST(HostApp, TheCacheLooksUpAReusedProcessIdAfresh) {
    Surroundings world;
    HostApp::Cache cache;
    world.applications->setRunning({});
    EXPECT_EQ(cache.app(agentPID, *world.processes, *world.applications), std::nullopt);
    world.applications->setRunning({runningApp(100, "term")});
    // The same process: the remembered miss stands.
    EXPECT_EQ(cache.app(agentPID, *world.processes, *world.applications), std::nullopt);
    // The id now names a process that started later: looked up again.
    world.processes->add({.info = {.pid = agentPID, .parentPID = 200, .startedAt = agentStart() + std::chrono::hours(1)}});
    EXPECT_EQ(cache.app(agentPID, *world.processes, *world.applications)->pid, 100);
    // Entries for the old and the new start time stand side by side until prune drops the one that
    // the table no longer matches.
    EXPECT_EQ(cache.size(), 2u);
    cache.prune(*world.processes);
    EXPECT_EQ(cache.size(), 1u);
    world.processes->remove(agentPID);
    cache.prune(*world.processes);
    EXPECT_EQ(cache.size(), 0u);
}
