// The long connection's codec, rhythm, acknowledgement and joiner.
#include "VevivaCore/Remote/Feishu/FeishuFrames.h"

#include "VevivaCore/Net/Url.h"
#include "VevivaCore/Net/WebSocket.h"
#include "VevivaCore/Support/Json.h"
#include "VevivaCore/Support/Text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace veviva::Feishu {
namespace {

// The low three bits of a field's key, saying how its value is laid out. Types without a name here
// (3, 4, 6 and 7) fall to the default case of Reader::skip, which refuses them.
enum WireType : std::uint8_t { varintType = 0, fixed64Type = 1, blockType = 2, fixed32Type = 5 };

// Ten groups of seven bits are needed for 64 bits, since nine hold only 63.
constexpr std::size_t longestVarint = 10;

// Writes seven bits at a time, lowest first, with the high bit set on every byte but the last. 300
// goes out as 0xAC 0x02: its low seven bits are 0x2C, plus 0x80, then 300 >> 7 is 2. Zero skips
// the loop and still takes one byte.
void putVarint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

// Field number and wire type share one varint: field 5 as a block is (5 << 3) | 2 = 0x2A.
void putKey(std::string& out, std::uint32_t field, WireType type) { putVarint(out, (field << 3) | type); }

// An empty block still writes its key and a zero length, so an optional text that is present but
// empty stays distinct from an absent one.
void putBlock(std::string& out, std::uint32_t field, std::string_view bytes) {
    putKey(out, field, blockType);
    putVarint(out, bytes.size());
    out += bytes;
}

// Sign-extended, so a negative value takes ten bytes as every protobuf int32 does.
void putInt32(std::string& out, std::uint32_t field, std::int32_t value) {
    putKey(out, field, varintType);
    putVarint(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
}

void putUInt64(std::string& out, std::uint32_t field, std::uint64_t value) {
    putKey(out, field, varintType);
    putVarint(out, value);
}

// A cursor over borrowed bytes. The position never passes the end, so subtracting it from the size
// cannot wrap; keep that true in any new read. Blocks are handed out as views into the input and
// are valid only as long as it is.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    bool atEnd() const { return position_ >= bytes_.size(); }

    // A failed read leaves the position after the bytes it has taken, so a caller must give up or
    // put the position back itself, as bytes() does.
    std::optional<std::uint64_t> varint() {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < longestVarint; ++i) {
            if (position_ >= bytes_.size()) return std::nullopt;
            const auto byte = static_cast<std::uint8_t>(bytes_[position_++]);
            value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);  // bits past 64 drop
            if ((byte & 0x80) == 0) return value;
        }
        return std::nullopt;
    }

    // Reads a length and then that many bytes. On failure the position returns to where the length
    // began.
    std::optional<std::string_view> bytes() {
        const std::size_t start = position_;
        auto length = varint();
        // Compared in 64 bits against what is left, so no length wraps around.
        if (!length || *length > static_cast<std::uint64_t>(bytes_.size() - position_)) {
            position_ = start;
            return std::nullopt;
        }
        auto block = bytes_.substr(position_, static_cast<std::size_t>(*length));
        position_ += block.size();
        return block;
    }

    // Steps over a field the caller does not use, so unknown fields do not break decoding. False
    // means the field's end cannot be found, and both callers then refuse the whole input.
    bool skip(std::uint64_t type) {
        switch (type) {
        case varintType: return varint().has_value();
        case fixed64Type: return advance(8);
        case blockType: return bytes().has_value();
        case fixed32Type: return advance(4);
        default: return false;  // groups (3, 4) and the reserved 6 and 7
        }
    }

private:
    bool advance(std::size_t count) {
        if (bytes_.size() - position_ < count) return false;
        position_ += count;
        return true;
    }

    std::string_view bytes_;
    std::size_t position_ = 0;
};

// Reads the small message nested in field 5 of a frame. A missing key or value stays empty, a
// repeated one takes the last, and field 1 or 2 with another wire type is skipped like an unknown
// field.
std::optional<Header> header(std::string_view bytes) {
    Reader reader(bytes);
    Header out;
    while (!reader.atEnd()) {
        auto key = reader.varint();
        if (!key) return std::nullopt;
        const std::uint64_t field = *key >> 3, type = *key & 7;
        if ((field == 1 || field == 2) && type == blockType) {
            auto block = reader.bytes();
            if (!block) return std::nullopt;
            (field == 1 ? out.key : out.value) = text::validUTF8(*block);
        } else if (!reader.skip(type)) {
            return std::nullopt;
        }
    }
    return out;
}

// Accepts digits only, up to the last character: "12" gives 12, while "", "-1", "3a" and a number
// too large for size_t give nothing.
std::optional<std::size_t> decimal(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    std::size_t value = 0;
    const char* end = text->data() + text->size();
    auto [stop, error] = std::from_chars(text->data(), end, value);
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// "service_id" among the query items, as a signed 32-bit decimal; 0 when it is not one.
std::int32_t serviceID(const std::optional<std::string>& query) {
    if (!query) return 0;
    std::string_view rest = *query;
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        std::string_view item = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        const std::size_t equals = item.find('=');
        // Without an equals sign the whole item is compared as the name. The first match decides;
        // later ones are not looked at.
        if (item.substr(0, equals) != "service_id") continue;
        if (equals == std::string_view::npos) return 0;
        // Decoded only after the query is split, so an encoded "&" or "=" inside a value does not
        // cut it.
        std::string value = net::percentDecoded(item.substr(equals + 1)).value_or("");
        std::string_view digits = value;
        // from_chars reads a minus sign but refuses a plus, so the plus is taken off first.
        if (digits.starts_with('+')) digits.remove_prefix(1);
        std::int32_t parsed = 0;
        auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
        if (digits.empty() || error != std::errc() || stop != digits.data() + digits.size()) return 0;
        return parsed;
    }
    return 0;
}

}  // namespace

void Timing::update(const Json& config) {
    // The finite check keeps infinity out, which the clamp would otherwise turn into 3600. An
    // interval of 5 becomes 10.
    if (auto value = json::number(config, "PingInterval"); value && *value > 0 && std::isfinite(*value))
        ping = std::clamp(*value, shortestPing, longestPing);
    if (auto value = json::number(config, "ReconnectInterval"); value && *value > 0) reconnect = *value;
    if (auto value = json::number(config, "ReconnectNonce"); value && *value >= 0) nonce = *value;
}

std::optional<std::string> Frame::header(std::string_view key) const {
    for (const auto& entry : headers)
        if (entry.key == key) return entry.value;
    return std::nullopt;
}

// Fields 1 to 4 are written even when zero. Fields that decoding skipped are not kept in Frame, so
// encoding a received frame again leaves them out.
std::string Frame::encoded() const {
    std::string out;
    out.reserve(payload.size() + 32 + headers.size() * 16);
    putUInt64(out, 1, seqID);
    putUInt64(out, 2, logID);
    putInt32(out, 3, service);
    putInt32(out, 4, method);
    // A block's length comes before its content, so each header is built here first and then
    // copied out as one block. The buffer is reused between headers.
    std::string entry;
    for (const auto& one : headers) {
        entry.clear();
        putBlock(entry, 1, one.key);
        putBlock(entry, 2, one.value);
        putBlock(out, 5, entry);
    }
    if (payloadEncoding) putBlock(out, 6, *payloadEncoding);
    if (payloadType) putBlock(out, 7, *payloadType);
    putBlock(out, 8, payload);
    if (logIDNew) putBlock(out, 9, *logIDNew);
    return out;
}

// Reads fields in any order. A repeated single field takes its last value, headers add up in
// order, and a known field with an unexpected wire type is skipped.
std::optional<Frame> Frame::decoding(std::string_view bytes) {
    Reader reader(bytes);
    Frame frame;
    while (!reader.atEnd()) {
        auto key = reader.varint();
        if (!key) return std::nullopt;
        const std::uint64_t field = *key >> 3, type = *key & 7;
        if (field >= 1 && field <= 4 && type == varintType) {
            auto value = reader.varint();
            if (!value) return std::nullopt;
            if (field == 1) frame.seqID = *value;
            if (field == 2) frame.logID = *value;
            // Keeps the low 32 bits, which undoes the sign extension of putInt32: the ten bytes of
            // -1 read as 2^64 - 1 and become -1 again.
            const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(*value));
            if (field == 3) frame.service = low;
            if (field == 4) frame.method = low;
        } else if ((field == 5 || (field >= 6 && field <= 9)) && type == blockType) {
            auto block = reader.bytes();
            if (!block) return std::nullopt;
            switch (field) {
            case 5: {
                if (frame.headers.size() >= maximumHeaders) return std::nullopt;
                auto parsed = Feishu::header(*block);
                if (!parsed) return std::nullopt;
                frame.headers.push_back(std::move(*parsed));
                break;
            }
            case 6: frame.payloadEncoding = text::validUTF8(*block); break;
            case 7: frame.payloadType = text::validUTF8(*block); break;
            // The payload stays raw bytes: a split one may be cut inside a character, and
            // repairing each piece as UTF-8 would damage the joined text.
            case 8: frame.payload.assign(block->data(), block->size()); break;
            default: frame.logIDNew = text::validUTF8(*block); break;
            }
        } else if (!reader.skip(type)) {
            return std::nullopt;
        }
    }
    return frame;
}

Frame ping(std::int32_t service) {
    Frame frame;
    frame.service = service;
    frame.method = Frame::control;
    frame.headers = {{"type", "ping"}};
    return frame;
}

// Works on a copy, so the ids, service, method and received headers go back unchanged and only the
// payload is replaced.
Frame ack(const Frame& frame, const std::optional<Json>& response) {
    Frame out = frame;
    out.headers.push_back({"biz_rt", "0"});
    Json body{{"code", 200}};
    // The response travels as a base64 string inside the body, not as a nested object.
    if (response) body["data"] = net::WebSocket::base64(json::compact(*response));
    out.payload = json::compact(body);
    return out;
}

// Starts from the current timing, so a setting missing from the pong keeps its present value. A
// frame without a "type" header counts as no pong.
Timing timing(const Frame& pong, const Timing& current) {
    if (pong.header("type") != "pong") return current;
    auto config = json::parseObject(pong.payload);
    if (!config) return current;
    Timing updated = current;
    updated.update(*config);
    return updated;
}

// Either checked value may come back as a failure, which is returned in place of a request. The
// App ID is checked first, so its failure is the one reported when both are bad.
Request endpointRequest(Domain domain, std::string_view appID, std::string_view secret) {
    auto id = required(appID, "App ID");
    if (const auto* failed = std::get_if<Mate::Failure>(&id)) return *failed;
    auto key = required(secret, "App Secret");
    if (const auto* failed = std::get_if<Mate::Failure>(&key)) return *failed;
    net::HttpRequest request;
    request.method = "POST";
    request.url = std::string(api(domain)) + "/callback/ws/endpoint";
    request.headers = {{"Content-Type", "application/json; charset=utf-8"}, {"locale", "zh"}};
    request.body = json::compact(Json{{"AppID", std::get<std::string>(id)}, {"AppSecret", std::get<std::string>(key)}});
    request.timeoutSeconds = requestSeconds;
    return request;
}

Result<Endpoint> endpoint(std::string_view body) {
    auto object = json::parse(body);
    if (!object || !object->is_object()) return Mate::Failure{"飞书的回应无法解析。"};
    // Stands in for a missing "data" object, so the lookups below find nothing and the reply ends
    // in the failure that carries the server's message. It is static because `data` is a
    // reference.
    static const Json empty = Json::object();
    const Json* found = json::object(*object, "data");
    const Json& data = found ? *found : empty;
    auto address = json::string(data, "URL");
    auto url = address ? net::Url::parse(*address) : std::nullopt;
    const Json* code = json::member(*object, "code");
    // The code must be present and an integer 0; the text "0" or 0.0 does not pass. An address
    // that does not parse fails here too, even with code 0.
    const bool good = code && code->is_number_integer() && code->get<long long>() == 0 && url;
    if (!good) return Mate::Failure{"飞书没有返回长连接地址：" + json::string(*object, "msg").value_or("未知原因")};
    if (text::lowercasedASCII(url->scheme) != "wss" || url->host.empty())
        return Mate::Failure{"飞书返回的长连接地址不是 wss。"};
    // The address is passed on as received. Timing starts from its defaults, so a reply without
    // "ClientConfig" gives 120, 120 and 30 seconds.
    Endpoint out{.url = *address, .service = serviceID(url->query), .timing = {}};
    if (const Json* config = json::object(data, "ClientConfig")) out.timing.update(*config);
    return out;
}

std::optional<std::string> Parts::add(const Frame& frame, Date now) {
    const auto sumText = frame.header("sum");
    // An unsplit frame returns here without touching the waiting messages, and needs no
    // "message_id".
    if (!sumText || sumText == "1") return frame.payload;
    for (auto it = pending_.begin(); it != pending_.end();) {
        // Age counts from a message's first piece, because `at` is set only when the entry is
        // made; later pieces do not extend its life.
        it = secondsBetween(it->second.at, now) >= lifetime ? pending_.erase(it) : std::next(it);
    }
    const auto messageID = frame.header("message_id");
    const auto sum = decimal(sumText);
    const auto seq = decimal(frame.header("seq"));
    // Indexes start at 0, so a sum of 3 takes 0, 1 and 2.
    const bool validPiece = messageID && sum && seq && *sum >= 2 && *sum <= maximumPieces && *seq < *sum;
    if (!messageID) return std::nullopt;
    auto found = pending_.find(*messageID);
    // The order matters: `sum` may be empty, and it is read only once the piece is known to be
    // valid.
    if (!validPiece || (found != pending_.end() && found->second.sum != *sum)) {
        if (found != pending_.end()) pending_.erase(found);
        return std::nullopt;
    }
    if (found == pending_.end()) {
        // Only a new message can push out another; a further piece of a waiting one never does.
        if (pending_.size() >= maximumPending) {
            auto oldest = std::min_element(pending_.begin(), pending_.end(),
                                           [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
            pending_.erase(oldest);
        }
        found = pending_.emplace(*messageID, Entry{.at = now, .sum = *sum, .bytes = 0, .pieces = {}}).first;
    }
    Entry& entry = found->second;
    // Creates an empty piece for a new index. A repeated index replaces the earlier piece, so its
    // old size comes off the total first: with 500 bytes held, 60 in place of 100 leaves 460.
    auto& piece = entry.pieces[*seq];
    entry.bytes = entry.bytes - piece.size() + frame.payload.size();
    piece = frame.payload;
    if (entry.bytes > maximumBytes) {
        pending_.erase(found);
        return std::nullopt;
    }
    // Every index is below the sum and counted once in the map, so an equal count means none is
    // missing.
    if (entry.pieces.size() < entry.sum) return std::nullopt;
    std::string joined;
    joined.reserve(entry.bytes);
    // The map runs in index order, so pieces may arrive in any order.
    for (const auto& [index, bytes] : entry.pieces) joined += bytes;
    // Ends the life of `entry` as well, so this has to come after the join.
    pending_.erase(found);
    return joined;
}

}  // namespace veviva::Feishu
