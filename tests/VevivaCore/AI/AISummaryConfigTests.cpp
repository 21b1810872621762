// The model settings in ai.json: lenient loading, strict keeping of a file we cannot read.
#include "VevivaCore/AI/AISummaryConfig.h"

#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace veviva;
using testsupport::TempDir;

namespace {

// Settings are written to a config store in a temporary folder and read back, either through
// save() or as hand-written JSON. Loading never fails outright: it falls back to the defaults and
// reports separately whether the file was unreadable. That flag matters to update(), which reads,
// changes and saves in one step but refuses to touch a file it could not read. The last test needs
// no file and checks which field values count as a model and which as usable.
AISummaryConfig filled() {
    return {.enabled = true, .endpoint = "https://api.example.com/v1/chat/completions", .apiKey = "k", .model = "m"};
}

}  // namespace

// Only an absent file and a JSON null count as readable defaults. One missing key or one value of
// the wrong type discards the whole file: "no model" has enabled set to true, yet the loaded
// config equals the defaults.
TEST(AISummaryConfig, LoadGivesTheDefaultsForEveryFaultOfTheFile) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // nothing: no file
        bool unreadable;
    };
    const Case cases[] = {
        {"missing", std::nullopt, false},
        {"null", "null", false},
        {"no model", R"({"enabled":true,"endpoint":"https://x","apiKey":"k"})", true},
        {"enabled as text", R"({"enabled":"yes","endpoint":"https://x","apiKey":"k","model":"m"})", true},
        {"not JSON", "{enabled", true},
        {"empty file", "", true},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so that "missing" really has no file and no case sees the
        // content of another.
        TempDir root;
        ConfigStore store(root.path());
        if (c.content) testsupport::writeText(AISummaryConfig::fileURL(store), *c.content);
        auto loaded = AISummaryConfig::loadChecked(store);
        EXPECT_EQ(loaded.config, AISummaryConfig{}) << c.name;
        EXPECT_EQ(loaded.unreadable, c.unreadable) << c.name;
        EXPECT_EQ(AISummaryConfig::load(store), AISummaryConfig{}) << c.name;
        EXPECT_FALSE(loaded.config.hasModel()) << c.name;
    }
}

TEST(AISummaryConfig, SavesSortedKeysPrivatelyAndReadsThemBack) {
    TempDir root;
    // The store's folder does not exist yet, so save() has to create it, and its mode can be
    // checked below.
    ConfigStore store(root.path() / "Veviva");
    auto config = filled();
    config.save(store);
    EXPECT_EQ(AISummaryConfig::load(store), config);
    std::string text = testsupport::readText(AISummaryConfig::fileURL(store));
    // The exact text fixes the alphabetical key order, the two-space indent and the absence of a
    // final line break.
    EXPECT_EQ(
        text,
        "{\n  \"apiKey\": \"k\",\n  \"enabled\": true,\n  \"endpoint\": \"https://api.example.com/v1/chat/completions\",\n"
        "  \"model\": \"m\"\n}");
    // The file holds the key in plain text, so only its owner may read it, and only the owner may
    // enter the folder.
    EXPECT_EQ(testsupport::fileMode(AISummaryConfig::fileURL(store)), 0600u);
    EXPECT_EQ(testsupport::fileMode(root.path() / "Veviva"), 0700u);
}

TEST(AISummaryConfig, ExtraKeysAreIgnored) {
    TempDir root;
    ConfigStore store(root.path());
    testsupport::writeText(AISummaryConfig::fileURL(store),
                           R"({"enabled":false,"endpoint":"https://x/c","apiKey":"k","model":"m","extra":1})");
    // All four known keys are present with the right types, so an unknown fifth one does not make
    // the file unreadable.
    auto loaded = AISummaryConfig::loadChecked(store);
    EXPECT_FALSE(loaded.unreadable);
    EXPECT_EQ(loaded.config.model, "m");
}

TEST(AISummaryConfig, UpdateChangesOnlyItsFieldsAndNeverOverwritesAnUnreadableFile) {
    TempDir root;
    ConfigStore store(root.path());
    // Another pane switched the summaries on after this one read the file.
    auto stored = filled();
    stored.enabled = true;
    stored.save(store);
    // The callback gets the config as stored now, not a copy the caller read earlier. It sets only
    // the model, so enabled and the key "k" survive the save.
    EXPECT_TRUE(AISummaryConfig::update(store, [](AISummaryConfig& c) { c.model = "other"; }));
    auto after = AISummaryConfig::load(store);
    EXPECT_TRUE(after.enabled);
    EXPECT_EQ(after.model, "other");
    EXPECT_EQ(after.apiKey, "k");

    // No file yet: the defaults with the change.
    TempDir fresh;
    EXPECT_TRUE(AISummaryConfig::update(ConfigStore(fresh.path()), [](AISummaryConfig& c) { c.model = "m"; }));
    EXPECT_EQ(AISummaryConfig::load(ConfigStore(fresh.path())).model, "m");

    // A hand-edited file that lost a key stays as it is.
    const std::string broken = R"({"enabled":true,"endpoint":"https://x","apiKey":"secret"})";
    testsupport::writeText(AISummaryConfig::fileURL(store), broken);
    // The model key is missing, so the file counts as unreadable and update() returns false
    // without writing. Saving the defaults plus the change would have wiped the endpoint and the
    // key.
    EXPECT_FALSE(AISummaryConfig::update(store, [](AISummaryConfig& c) { c.model = "m"; }));
    EXPECT_EQ(testsupport::readText(AISummaryConfig::fileURL(store)), broken);
}

TEST(AISummaryConfig, HasModelNeedsHttpsAKeyAndAModel) {
    struct Case {
        std::string endpoint, key, model;
        bool enabled;
        bool hasModel, usable;
    };
    const Case cases[] = {
        {"https://api.example.com/v1/chat/completions", "k", "m", true, true, true},
        {"https://api.example.com/v1/chat/completions", "k", "m", false, true, false},
        {"http://api.example.com/v1/chat/completions", "k", "m", true, false, false},
        {"HTTPS://api.example.com/v1/chat/completions", "k", "m", true, false, false},
        {"https://api.example.com/c", "", "m", true, false, false},
        {"https://api.example.com/c", "k", "", true, false, false},
        {"https://api.example.com/c", " ", " ", true, true, true},  // nothing is trimmed
        {"", "k", "m", true, false, false},
        {"api.example.com/c", "k", "m", true, false, false},
    };
    for (const auto& c : cases) {
        AISummaryConfig config{.enabled = c.enabled, .endpoint = c.endpoint, .apiKey = c.key, .model = c.model};
        EXPECT_EQ(config.hasModel(), c.hasModel) << c.endpoint << " key=" << c.key << " model=" << c.model;
        EXPECT_EQ(config.isUsable(), c.usable) << c.endpoint;
    }
}
