#pragma once
// The user's language model for every AI feature, kept in ai.json in the configuration
// folder. No cached copy: every user loads the file when it needs the settings.
#include "VevivaCore/Config/ConfigStore.h"

#include <functional>
#include <string>

namespace veviva {

struct AISummaryConfigLoad;

struct AISummaryConfig {
    bool enabled = false;  // the status summaries' switch; the other features ignore it
    std::string endpoint;  // the full chat-completions address, posted to unchanged
    std::string apiKey;    // sent as a bearer token, over https only
    std::string model;

    bool operator==(const AISummaryConfig&) const = default;

    static std::filesystem::path fileURL(const ConfigStore& store) { return store.rootURL() / "ai.json"; }

    // The settings in ai.json, or the defaults for any fault of the file. Never fails.
    static AISummaryConfig load(const ConfigStore& store);

    // What a settings pane needs to know besides the values: whether the file exists but
    // cannot be read or decoded, in which case it must be kept as it is.
    static AISummaryConfigLoad loadChecked(const ConfigStore& store);

    // Writes all four keys through the store's writer; throws what the writer throws.
    void save(const ConfigStore& store) const;

    // Reads the file again, applies `change` to what it holds and writes the result, so a
    // pane changes only its own fields. A file that exists but does not decode is never
    // overwritten: then nothing is written and the answer is false.
    static bool update(const ConfigStore& store, const std::function<void(AISummaryConfig&)>& change);

    // An https endpoint, a key and a model: a model can be asked.
    bool hasModel() const;
    // hasModel and the switch on: the status summaries run.
    bool isUsable() const { return enabled && hasModel(); }
};

struct AISummaryConfigLoad {
    AISummaryConfig config;
    bool unreadable = false;  // the file exists but cannot be read or decoded: keep it as it is
};

void to_json(Json& j, const AISummaryConfig& value);
void from_json(const Json& j, AISummaryConfig& value);

}  // namespace veviva
