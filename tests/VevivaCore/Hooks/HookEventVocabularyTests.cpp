/*
 * Checks the tables and rules by which agents' hook events are understood: the hook entries listed
 * for an agent, the translation of an agent's event names to common ones, and which events wait
 * for a decision or clear a pending request. The tests call functions with literal values and
 * share no state, so their order does not matter. The provider is part of the question: the same
 * event name can give different answers for two agents.
 */
#include "VevivaCore/Hooks/AgentHookAdapter.h"

#include <gtest/gtest.h>

using namespace veviva;
using AgentHookConfig::Entry;

TEST(HookEntries, PerAgentListsInOrder) {
    auto claude = AgentHookAdapter::entries(CodingProvider::claude);
    // Asserted rather than expected: a shorter list ends the test here, before claude[8] reads
    // past its end.
    ASSERT_EQ(claude.size(), 9u);
    // These two long-lived entries are the same two claude events that waitsForDecision accepts
    // below.
    EXPECT_EQ(claude[7], (Entry{"PermissionRequest", std::nullopt, 86400}));
    EXPECT_EQ(claude[8], (Entry{"PreToolUse", "AskUserQuestion", 86400}));
    EXPECT_EQ(claude[0], (Entry{"SessionStart", std::nullopt, 10}));

    auto codex = AgentHookAdapter::entries(CodingProvider::codex);
    ASSERT_EQ(codex.size(), 4u);
    EXPECT_EQ(codex.back(), (Entry{"PermissionRequest", ".*", 3600}));

    auto gemini = AgentHookAdapter::entries(CodingProvider::gemini);
    ASSERT_EQ(gemini.size(), 6u);
    for (const auto& e : gemini) EXPECT_EQ(e.timeout, 10000);
    EXPECT_EQ(gemini[2].event, "BeforeAgent");

    auto cursor = AgentHookAdapter::entries(CodingProvider::cursor);
    ASSERT_EQ(cursor.size(), 8u);
    EXPECT_EQ(cursor.back(), (Entry{"stop", std::nullopt, 10}));
}

TEST(HookEvents, Normalisation) {
    struct Case {
        CodingProvider provider;
        const char* event;
        const char* common;
    } cases[] = {
        {CodingProvider::gemini, "BeforeTool", "PreToolUse"},
        {CodingProvider::gemini, "AfterAgent", "Stop"},
        {CodingProvider::gemini, "SessionEnd", "SessionEnd"},
        {CodingProvider::cursor, "stop", "Stop"},
        {CodingProvider::cursor, "Stop", "Stop"},
        {CodingProvider::cursor, "afterMCPExecution", "PostToolUse"},
        {CodingProvider::cursor, "afterAgentResponse", "AgentResponse"},
        {CodingProvider::cursor, "", ""},
        {CodingProvider::claude, "BeforeAgent", "BeforeAgent"},
        {CodingProvider::codex, "stop", "stop"},
    };
    // Translation is per provider and depends on case: "stop" becomes "Stop" for cursor but stays
    // "stop" for codex. A name without a translation, even an empty one, comes back unchanged.
    for (const auto& c : cases) EXPECT_EQ(AgentHookAdapter::normalizedEvent(c.provider, c.event), c.common) << c.event;
}

TEST(HookEvents, WaitingAndClearing) {
    using AgentHookAdapter::clearsPendingRequest;
    using AgentHookAdapter::waitsForDecision;
    // For claude's PreToolUse the tool decides, and a missing tool name counts as not waiting.
    EXPECT_TRUE(waitsForDecision(CodingProvider::claude, "PreToolUse", "AskUserQuestion"));
    EXPECT_FALSE(waitsForDecision(CodingProvider::claude, "PreToolUse", "Bash"));
    EXPECT_FALSE(waitsForDecision(CodingProvider::claude, "PreToolUse", std::nullopt));
    EXPECT_TRUE(waitsForDecision(CodingProvider::claude, "PermissionRequest", std::nullopt));
    EXPECT_FALSE(waitsForDecision(CodingProvider::codex, "PreToolUse", "AskUserQuestion"));
    EXPECT_TRUE(waitsForDecision(CodingProvider::codex, "PermissionRequest", "Bash"));
    EXPECT_FALSE(waitsForDecision(CodingProvider::gemini, "PermissionRequest", std::nullopt));
    EXPECT_FALSE(waitsForDecision(CodingProvider::cursor, "PermissionRequest", std::nullopt));

    EXPECT_TRUE(clearsPendingRequest(CodingProvider::claude, "UserPromptSubmit"));
    EXPECT_TRUE(clearsPendingRequest(CodingProvider::codex, "SessionEnd"));
    EXPECT_FALSE(clearsPendingRequest(CodingProvider::gemini, "Stop"));
    EXPECT_FALSE(clearsPendingRequest(CodingProvider::claude, "Notification"));
}
