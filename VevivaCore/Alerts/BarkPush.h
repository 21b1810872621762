#pragma once
// The phone push through a Bark server: the kinds of push and their texts, the one-line
// cut of free text, the request and the judgement of the server's reply. Pure: the
// notifier sends what is built here.
#include "VevivaCore/Monitor/PushKind.h"
#include "VevivaCore/Net/HttpClient.h"

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace veviva {

std::string_view rawValue(PushKind kind);

namespace PushKinds {
inline constexpr std::array<PushKind, 6> allCases{PushKind::approval,  PushKind::question, PushKind::plan,
                                                  PushKind::completed, PushKind::failed,   PushKind::usage};
std::optional<PushKind> fromRawValue(std::string_view raw);
std::string_view title(PushKind kind);
std::string_view genericBody(PushKind kind);
bool timeSensitive(PushKind kind);
}  // namespace PushKinds

namespace BarkPush {

inline constexpr std::string_view defaultServer = "https://api.day.app";
inline constexpr std::size_t previewLimit = 240;

// The one user-facing failure of a push.
class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
    bool operator==(const Failure& other) const { return message() == other.message(); }
};

struct Message {
    std::string title;
    std::string body;
    bool operator==(const Message&) const = default;
};

// One trimmed line of at most `limit` characters (an ellipsis ends a cut line).
std::string excerpt(std::string_view text, std::size_t limit);
Message message(PushKind kind, std::string_view title, std::string_view detail,
                const std::optional<std::string>& sessionTitle, bool previews);
// Throws Failure.
std::string pushURL(std::string_view server);
// Throws Failure.
net::HttpRequest request(std::string_view server, std::string_view deviceKey, const std::string& title,
                         const std::string& body, bool timeSensitive);
// Returns when the reply says the push arrived; throws Failure otherwise.
void check(long status, std::string_view data);

}  // namespace BarkPush

}  // namespace veviva
