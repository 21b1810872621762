#pragma once
// The voice settings of voice.json (on or off, the speech service's key, the voice) and
// one event that may be spoken, with its de-duplication key, the facts handed to the chat
// model and the fixed sentence spoken without one.
#include "Platform/Date.h"
#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/Monitor/Announcement.h"
#include "VevivaCore/Sessions/CodingSession.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

struct VoiceConfigLoad;

struct VoiceConfig {
    bool enabled = false;
    std::string apiKey;
    std::string voice = "冰糖";

    bool operator==(const VoiceConfig&) const = default;

    static inline const std::array<std::string, 4> voices{"冰糖", "茉莉", "苏打", "白桦"};
    static std::filesystem::path fileURL(const ConfigStore& store) { return store.rootURL() / "voice.json"; }

    // The file's settings, or the defaults when it is missing or invalid. Never fails.
    static VoiceConfig load(const ConfigStore& store);
    // The same, telling whether a file is there that cannot be read or decoded.
    static VoiceConfigLoad loadChecked(const ConfigStore& store);
    // Throws what the store's writer throws.
    void save(const ConfigStore& store) const;
    // Saves unless the file that is there cannot be read: that one is kept. False then.
    bool saveKeepingUnreadable(const ConfigStore& store) const;
};

struct VoiceConfigLoad {
    VoiceConfig config;
    bool unreadable = false;
};

void to_json(Json& json, const VoiceConfig& value);
void from_json(const Json& json, VoiceConfig& value);

// "临时会话" for a session without a project, else the name of its project folder, or
// "未指定项目" when it has none.
std::string sessionProjectName(const CodingSession& session);

}  // namespace veviva
