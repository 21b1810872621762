/*
 * Checks that a Claude folder counts as custom when its normalized path differs from `.claude` in
 * the given user folder, and that `apply` sets CLAUDE_CONFIG_DIR for a custom folder and removes
 * it for the default one.
 */
#include "VevivaCore/Sessions/ClaudeConfigDirectory.h"

#include <gtest/gtest.h>

using namespace veviva;

TEST(ClaudeConfigDirectory, DefaultHomeIsNotCustom) {
    const std::filesystem::path user = "/home/u";
    EXPECT_EQ(ClaudeConfigDirectory::custom("/home/u/.claude", user), std::nullopt);
    EXPECT_EQ(ClaudeConfigDirectory::custom("/home/u/.claude/", user), std::nullopt);
    EXPECT_EQ(ClaudeConfigDirectory::custom("/home/u/x/../.claude", user), std::nullopt);
    // A custom home comes back unchanged, not standardized.
    EXPECT_EQ(ClaudeConfigDirectory::custom("/home/u/alt/./claude", user), std::filesystem::path("/home/u/alt/./claude"));
}

TEST(ClaudeConfigDirectory, ApplySetsClearsOrKeeps) {
    const std::filesystem::path user = "/home/u";
    std::map<std::string, std::string> env{{"CLAUDE_CONFIG_DIR", "/elsewhere"}, {"PATH", "/bin"}};
    ClaudeConfigDirectory::apply("/home/u/.claude", env, user);
    // Asks with `count` because `env[...]` would insert an empty entry for a missing key and so
    // hide whether the variable was removed.
    EXPECT_FALSE(env.count("CLAUDE_CONFIG_DIR"));
    EXPECT_EQ(env["PATH"], "/bin");

    ClaudeConfigDirectory::apply("/opt/claude", env, user);
    EXPECT_EQ(env["CLAUDE_CONFIG_DIR"], "/opt/claude");

    env["CLAUDE_CONFIG_DIR"] = "/opt/x/../claude/";  // names the same folder: left as it is
    ClaudeConfigDirectory::apply("/opt/claude", env, user);
    EXPECT_EQ(env["CLAUDE_CONFIG_DIR"], "/opt/x/../claude/");
}
