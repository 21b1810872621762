/*
 * Reads, changes and writes the model settings through a ConfigStore. load() and update() both
 * build on loadChecked(), which tells a missing file, giving plain defaults, from one that exists
 * but fails to load, which keeps update() from writing.
 */
#include "VevivaCore/AI/AISummaryConfig.h"

#include "VevivaCore/Net/Url.h"

#include <system_error>

namespace veviva {

VEVIVA_JSON_CODING(AISummaryConfig, enabled, endpoint, apiKey, model)

namespace {

// symlink_status() does not follow links, so a link whose target is gone still counts as present
// and is not taken for a missing file.
bool isPresent(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(file, error));
}

}  // namespace

AISummaryConfigLoad AISummaryConfig::loadChecked(const ConfigStore& store) {
    auto file = fileURL(store);
    if (!isPresent(file)) return {};
    try {
        Json value = store.readJSON(file);
        // null stands for "no settings", which is no fault of the file.
        if (value.is_null()) return {};
        return {.config = coding::decode<AISummaryConfig>(value), .unreadable = false};
    } catch (...) {
        return {.config = {}, .unreadable = true};
    }
}

AISummaryConfig AISummaryConfig::load(const ConfigStore& store) { return loadChecked(store).config; }

void AISummaryConfig::save(const ConfigStore& store) const { store.write(*this, fileURL(store)); }

bool AISummaryConfig::update(const ConfigStore& store, const std::function<void(AISummaryConfig&)>& change) {
    auto loaded = loadChecked(store);
    if (loaded.unreadable) return false;
    change(loaded.config);
    loaded.config.save(store);
    return true;
}

bool AISummaryConfig::hasModel() const {
    auto url = net::Url::parse(endpoint);
    return url && url->scheme == "https" && !apiKey.empty() && !model.empty();
}

}  // namespace veviva
