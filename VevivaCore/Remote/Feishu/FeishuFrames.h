#pragma once
// The long connection of Feishu and Lark: the request for its address, the rhythm the server
// hands out, the binary frame (a protocol-buffer message, read and written by our own small
// codec) with its ping and acknowledgement, and the joining of payloads split over several
// frames. Plain values; nothing here does input or output or throws.
#include "Platform/Date.h"
#include "VevivaCore/Remote/Feishu/Feishu.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veviva::Feishu {

// The server's rhythm, in seconds.
struct Timing {
    // A ping interval outside these is taken as the nearest of them.
    static constexpr double shortestPing = 10;
    static constexpr double longestPing = 3600;

    double ping = 120;
    double reconnect = 120;
    double nonce = 30;

    // Takes over "PingInterval" and "ReconnectInterval" when above 0 and "ReconnectNonce"
    // when 0 or more; values that are no numbers are ignored one by one.
    void update(const Json& config);
    bool operator==(const Timing&) const = default;
};

struct Header {
    std::string key;
    std::string value;
    bool operator==(const Header&) const = default;
};

struct Frame {
    static constexpr std::int32_t control = 0;
    static constexpr std::int32_t data = 1;
    // The server sends a handful of headers; a frame with more is refused whole.
    static constexpr std::size_t maximumHeaders = 64;

    std::uint64_t seqID = 0;
    std::uint64_t logID = 0;
    std::int32_t service = 0;
    std::int32_t method = 0;
    std::vector<Header> headers;
    std::optional<std::string> payloadEncoding;
    std::optional<std::string> payloadType;
    std::string payload;
    std::optional<std::string> logIDNew;

    bool operator==(const Frame&) const = default;

    // The first header named `key`.
    std::optional<std::string> header(std::string_view key) const;

    // The wire form: fields 1 to 4 and 8 always, headers in order, optional texts when present.
    std::string encoded() const;
    // Nothing for input that breaks the wire format: a truncated varint or block, a varint
    // past ten bytes, a block longer than the rest, a group or reserved wire type, or more
    // than `maximumHeaders` headers. Texts that are not UTF-8 read with U+FFFD in place of
    // bad bytes. Linear in the input.
    static std::optional<Frame> decoding(std::string_view bytes);
};

Frame ping(std::int32_t service);
// The received frame with ("biz_rt", "0") added and {"code":200} as its payload; with a
// response, its JSON in base64 under "data".
Frame ack(const Frame& frame, const std::optional<Json>& response = std::nullopt);
// The timing after a control frame: a pong's JSON object updates it, anything else leaves it.
Timing timing(const Frame& pong, const Timing& current);

// Asks for the long connection's address.
Request endpointRequest(Domain domain, std::string_view appID, std::string_view secret);
struct Endpoint {
    std::string url;  // wss only; holds a ticket, so never logged
    std::int32_t service = 0;
    Timing timing;
    bool operator==(const Endpoint&) const = default;
};
Result<Endpoint> endpoint(std::string_view body);

// Joins payloads that the server splits over several "event" frames (headers "message_id",
// "sum" and "seq"). A piece counts only when 0 ≤ seq < sum ≤ 64 and its sum is the one its
// message started with; a bad piece drops everything of its message. A message is whole
// once every index has arrived; its pieces may not add up to more than 8 MiB; at most 32
// messages wait at a time (the oldest goes), and a waiting message is dropped once it is
// 10 s old and another split frame comes.
class Parts {
public:
    static constexpr std::size_t maximumPieces = 64;
    static constexpr std::size_t maximumPending = 32;
    static constexpr std::size_t maximumBytes = 8 * 1024 * 1024;
    static constexpr double lifetime = 10;

    // The whole payload once the frame completes one (at once for an unsplit frame).
    std::optional<std::string> add(const Frame& frame, Date now);
    std::size_t pendingCount() const { return pending_.size(); }

private:
    struct Entry {
        Date at;
        std::size_t sum = 0;
        std::size_t bytes = 0;
        std::map<std::size_t, std::string> pieces;
    };
    std::map<std::string, Entry> pending_;
};

}  // namespace veviva::Feishu
