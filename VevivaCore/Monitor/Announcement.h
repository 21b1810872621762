/*
 * Bundles a whole copy of a session with the kind of news about it and a time, so later changes to
 * the monitor's list do not reach it.
 */
#pragma once
// What the voice assistant is asked to say about a session.
#include "Platform/Date.h"
#include "VevivaCore/Sessions/CodingSession.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veviva {

struct Announcement {
    enum class Kind { completed, failed, waiting, permission, question };

    Kind kind = Kind::completed;
    CodingSession session;
    std::string detail;
    std::optional<std::string> summary;
    Date at{};
    // The time counts too, so the same news at two moments compares unequal.
    bool operator==(const Announcement&) const = default;

    std::string key() const;
    std::string facts(const std::vector<std::string>& files, const std::string& conversation) const;
    std::string fallback() const;
};

std::string_view rawValue(Announcement::Kind kind);

}  // namespace veviva
