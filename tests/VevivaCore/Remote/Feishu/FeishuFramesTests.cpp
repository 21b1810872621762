// The long connection's frames byte for byte, every input the decoder must refuse, round
// trips, acknowledgements, the endpoint reply, the rhythm and the joining of split payloads.
#include "VevivaCore/Remote/Feishu/FeishuFrames.h"

#include "VevivaCore/Support/Json.h"
#include "tests/Support/PeerProcess.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

using namespace veviva;
using Feishu::Frame;

namespace {

// Spaces may stand between pairs but not inside one: in 08 00 the loop takes 08, skips the blank
// at index 2 and takes 00 from index 3.
std::string fromHex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
        i += 2;
    }
    return out;
}

// Builds one piece of a split event. An empty argument leaves its header out altogether, which is
// how the tests ask for a missing message_id, sum or seq.
Frame piece(const std::string& id, const std::string& sum, const std::string& seq, const std::string& payload) {
    Frame frame{.seqID = 0, .logID = 0, .service = 1, .method = Frame::data, .headers = {{"type", "event"}}};
    if (!id.empty()) frame.headers.push_back({"message_id", id});
    if (!sum.empty()) frame.headers.push_back({"sum", sum});
    if (!seq.empty()) frame.headers.push_back({"seq", seq});
    frame.payload = payload;
    return frame;
}

std::string hexText(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 0x0F];
    }
    return out;
}

// A frame as the SDK's script reads and writes it.
Json fieldsOf(const Frame& frame) {
    // Headers go into an array of key and value pairs, not an object, so their order and repeated
    // keys are kept for the comparison.
    Json headers = Json::array();
    for (const auto& header : frame.headers) headers.push_back(Json::array({header.key, header.value}));
    Json out{{"SeqID", frame.seqID},   {"LogID", frame.logID}, {"service", frame.service},
             {"method", frame.method}, {"headers", headers},   {"payload", hexText(frame.payload)}};
    // Absent optional fields are left out and empty ones are written as empty strings, so the two
    // stay distinguishable on both sides.
    if (frame.payloadEncoding) out["payloadEncoding"] = *frame.payloadEncoding;
    if (frame.payloadType) out["payloadType"] = *frame.payloadType;
    if (frame.logIDNew) out["LogIDNew"] = *frame.logIDNew;
    return out;
}

// Times are offsets from a fixed instant, so the age limit is tested without reading a clock or
// waiting.
Date arrival(double seconds) { return dateFromSeconds(1'700'000'000 + seconds); }

}  // namespace

TEST(FeishuFrames, WireBytesOfThePingAndOfANegativeService) {
    // Read by the protobuf rules, 18 07 is field 3 with the value 7, and 2A 0C opens field 5 with
    // 12 bytes: 0A 04 and the four letters of type, then 12 04 and the four letters of ping.
    // Fields that are zero and the empty payload, 42 00, are written too.
    EXPECT_EQ(Feishu::ping(7).encoded(), fromHex("08 00 10 00 18 07 20 00 2A 0C 0A 04 74 79 70 65 12 04 70 69 6E 67 42 00"));
    Frame negative;
    // A negative int32 is widened to 64 bits before it is written, so -1 becomes nine FF bytes and
    // a final 01, and decoding must narrow it back to -1.
    negative.service = -1;
    const std::string bytes = negative.encoded();
    EXPECT_EQ(bytes, fromHex("08 00 10 00 18 FF FF FF FF FF FF FF FF FF 01 20 00 42 00"));
    EXPECT_EQ(Frame::decoding(bytes)->service, -1);
    // An empty header is still written whole.
    Frame empty;
    empty.headers = {{"", ""}};
    EXPECT_EQ(empty.encoded(), fromHex("08 00 10 00 18 00 20 00 2A 04 0A 00 12 00 42 00"));
}

TEST(FeishuFrames, DecodingSkipsWhatItMayAndRefusesBrokenInput) {
    // No value in frame means the decoder must refuse the bytes. That differs from Frame{}: an
    // empty input is a valid frame with all defaults.
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<Frame> frame;
    };
    Frame seq1;
    seq1.seqID = 1;
    Frame valueOnly;
    valueOnly.headers = {{"", "v"}};
    Frame replaced;
    replaced.payloadType = "a\xEF\xBF\xBD";
    Frame low;
    low.method = -2;  // the low 32 bits of a wider varint
    Frame most;
    most.headers.assign(Frame::maximumHeaders, Feishu::Header{});
    std::string empties;
    for (std::size_t i = 0; i < Frame::maximumHeaders; ++i) empties += fromHex("2A 00");
    // Two bytes make one well-formed empty header, so 4 MiB holds 2,097,152 of them; a refusal is
    // expected instead of a list that long.
    std::string flood;
    const std::string empty = fromHex("2A 00");
    while (flood.size() < (4u << 20)) flood += empty;
    // A key byte is the field number times 8 plus the wire type: 60 is field 12 with a varint,
    // skipped as unknown, while 0B is field 1 with type 3, refused. A known field with an
    // unexpected type is skipped by its own length, so after 09 and eight bytes the next 08 01
    // still sets seqID to 1. Nine FF bytes and 01 after 42 give the length 2^64 - 1, which must be
    // compared with the bytes left without overflowing. FE FF FF FF 0F is 0xFFFFFFFE, which as an
    // int32 is -2.
    const std::vector<Case> cases = {
        {"empty", "", Frame{}},
        {"a lone key", fromHex("08"), std::nullopt},
        {"header past the end", fromHex("2A 05 0A 03 61"), std::nullopt},
        {"unknown varint field", fromHex("08 01 60 05"), seq1},
        {"wire type 3", fromHex("08 01 0B"), std::nullopt},
        {"wire type 4", fromHex("0C"), std::nullopt},
        {"wire type 6", fromHex("0E"), std::nullopt},
        {"wire type 7", fromHex("0F"), std::nullopt},
        {"field 1 as a block", fromHex("0A 00"), Frame{}},
        {"fixed 64 skipped", fromHex("09 01 02 03 04 05 06 07 08 08 01"), seq1},
        {"fixed 64 short", fromHex("09 01 02"), std::nullopt},
        {"fixed 32 skipped", fromHex("0D 01 02 03 04 08 01"), seq1},
        {"fixed 32 short", fromHex("0D 01"), std::nullopt},
        {"varint of eleven bytes", fromHex("08 FF FF FF FF FF FF FF FF FF FF 01"), std::nullopt},
        {"varint cut short", fromHex("08 FF"), std::nullopt},
        {"length past 2^63", fromHex("42 FF FF FF FF FF FF FF FF FF 01 00"), std::nullopt},
        {"length past the rest", fromHex("42 02 00"), std::nullopt},
        {"a header of only a value", fromHex("2A 03 12 01 76"), valueOnly},
        {"a broken header", fromHex("2A 02 0B 00"), std::nullopt},
        {"bad UTF-8 repaired", fromHex("3A 02 61 FF"), replaced},
        {"method wider than 32 bits", fromHex("20 FE FF FF FF 0F"), low},
        {"later value wins", fromHex("08 05 08 01"), seq1},
        {"the most headers", empties, most},
        {"one header too many", empties + fromHex("2A 00"), std::nullopt},
        {"4 MiB of empty headers", flood, std::nullopt},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(Frame::decoding(entry.bytes), entry.frame);
    }
}

TEST(FeishuFrames, EveryFieldSurvivesARoundTrip) {
    // The fixed seed gives the same frames in each run, so the round number printed on failure
    // leads back to the same frame.
    std::mt19937_64 random(47);
    auto text = [&](std::size_t size) {
        std::string out;
        for (std::size_t i = 0; i < size; ++i) out += static_cast<char>('a' + random() % 26);
        return out;
    };
    for (int round = 0; round < 200; ++round) {
        Frame frame;
        frame.seqID = random();
        frame.logID = random() >> (random() % 64);
        frame.service = static_cast<std::int32_t>(random());
        frame.method = static_cast<std::int32_t>(random());
        // The starting count is drawn once, and the braces fix the order in which key and value
        // are drawn, which a function call's parentheses would not.
        for (std::size_t i = random() % 4; i > 0; --i) frame.headers.push_back({text(random() % 5), text(random() % 200)});
        if (random() % 2) frame.payloadEncoding = text(3);
        if (random() % 2) frame.payloadType = "中文";
        // A size of 0 to 2 makes some values present but empty, and these must not come back as
        // absent.
        if (random() % 2) frame.logIDNew = text(random() % 3);
        // The payload takes arbitrary bytes, whereas the text fields stay valid UTF-8, because
        // decoding repairs bad text and the frames would then differ.
        for (std::size_t i = random() % 300; i > 0; --i) frame.payload += static_cast<char>(random());
        EXPECT_EQ(Frame::decoding(frame.encoded()), frame) << round;
    }
}

TEST(FeishuFrames, AcknowledgementsEndpointAndTiming) {
    Frame event{.seqID = 3, .logID = 4, .service = 5, .method = Frame::data, .headers = {{"type", "event"}}};
    event.payloadType = "json";
    event.payload = "{}";
    // An acknowledgement keeps the event's seqID, headers and payloadType and adds biz_rt after
    // the headers; the order counts because they are compared as a list.
    auto ack = Feishu::ack(event);
    EXPECT_EQ(ack.headers, (std::vector<Feishu::Header>{{"type", "event"}, {"biz_rt", "0"}}));
    EXPECT_EQ(ack.payload, R"({"code":200})");
    EXPECT_EQ(ack.seqID, 3u);
    EXPECT_EQ(ack.payloadType, "json");
    // The answer travels in data as Base64 of compact JSON with sorted keys, so content stands
    // before type although it was given second.
    auto toast = Feishu::ack(event, Json{{"toast", {{"type", "info"}, {"content", "收到"}}}});
    EXPECT_EQ(toast.payload,
              R"({"code":200,"data":")" + net::WebSocket::base64(R"({"toast":{"content":"收到","type":"info"}})") + "\"}");

    auto request = std::get<net::HttpRequest>(Feishu::endpointRequest(Feishu::Domain::lark, " a ", "s"));
    EXPECT_EQ(request.url, "https://open.larksuite.com/callback/ws/endpoint");
    EXPECT_EQ(request.body, R"({"AppID":"a","AppSecret":"s"})");
    EXPECT_EQ(request.headers, (std::vector<std::pair<std::string, std::string>>{
                                   {"Content-Type", "application/json; charset=utf-8"}, {"locale", "zh"}}));
    EXPECT_EQ(std::get<Mate::Failure>(Feishu::endpointRequest(Feishu::Domain::lark, "a", " ")).message,
              "请先填写 App Secret。");

    auto reply = [](const std::string& url, const Json& config = Json::object(), int code = 0) {
        return json::compact(Json{{"code", code}, {"msg", "m"}, {"data", {{"URL", url}, {"ClientConfig", config}}}});
    };
    struct Case {
        const char* name;
        std::string body;
        std::optional<Feishu::Endpoint> endpoint;
        const char* failure;
    };
    const std::string url = "wss://msg-frontier.feishu.cn/ws/v2?device_id=1&service_id=42";
    // Timing lists ping, reconnect interval and nonce in that order: PingInterval 90 alone gives
    // 90, 120, 30, the last two being defaults. A service_id that is no number or does not fit an
    // int32 becomes 0 without spoiling the endpoint; 2147483648 is one past the largest.
    const std::vector<Case> cases = {
        {"good", reply(url, {{"PingInterval", 90}}), Feishu::Endpoint{url, 42, {90, 120, 30}}, ""},
        {"service not a number", reply("wss://h/ws?service_id=abc"), Feishu::Endpoint{"wss://h/ws?service_id=abc", 0, {}},
         ""},
        {"service too large", reply("wss://h/ws?service_id=2147483648"),
         Feishu::Endpoint{"wss://h/ws?service_id=2147483648", 0, {}}, ""},
        {"negative service", reply("wss://h/ws?service_id=-3"), Feishu::Endpoint{"wss://h/ws?service_id=-3", -3, {}}, ""},
        {"ping clamped", reply("wss://h/", {{"PingInterval", 1}}), Feishu::Endpoint{"wss://h/", 0, {10, 120, 30}}, ""},
        {"refused", reply(url, Json::object(), 1), std::nullopt, "飞书没有返回长连接地址：m"},
        {"no URL", R"({"code":0,"data":{}})", std::nullopt, "飞书没有返回长连接地址：未知原因"},
        {"plain ws", reply("ws://h/ws"), std::nullopt, "飞书返回的长连接地址不是 wss。"},
        {"https", reply("https://h/ws"), std::nullopt, "飞书返回的长连接地址不是 wss。"},
        {"an array", "[]", std::nullopt, "飞书的回应无法解析。"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        auto read = Feishu::endpoint(entry.body);
        // The streamed message is evaluated only when the assertion fails, so its std::get is not
        // reached for a result that holds an endpoint.
        if (entry.endpoint) {
            ASSERT_TRUE(std::holds_alternative<Feishu::Endpoint>(read)) << std::get<Mate::Failure>(read).message;
            EXPECT_EQ(std::get<Feishu::Endpoint>(read), *entry.endpoint);
        } else {
            EXPECT_EQ(std::get<Mate::Failure>(read).message, entry.failure);
        }
    }

    Feishu::Timing timing;
    // Zero and negative intervals are ignored and leave the default of 120, unlike 1, which is
    // raised to 10; a nonce of 0 is accepted.
    timing.update(Json{{"PingInterval", 0}, {"ReconnectInterval", -5}, {"ReconnectNonce", 0}});
    EXPECT_EQ(timing, (Feishu::Timing{120, 120, 0}));
    Frame pong{.seqID = 0, .logID = 0, .service = 0, .method = Frame::control, .headers = {{"type", "pong"}}};
    pong.payload = R"({"PingInterval":30})";
    EXPECT_EQ(Feishu::timing(pong, {}).ping, 30);
    pong.payload = R"({"PingInterval":86400})";
    // The upper bound for ping is 3600, so 86400 is cut to it.
    EXPECT_EQ(Feishu::timing(pong, {}).ping, 3600);
    pong.payload = "not json";
    EXPECT_EQ(Feishu::timing(pong, {}), Feishu::Timing{});
    pong.headers = {{"type", "ping"}};
    pong.payload = R"({"PingInterval":30})";
    EXPECT_EQ(Feishu::timing(pong, {}), Feishu::Timing{});
}

TEST(FeishuParts, JoinsInOrderOnceEveryIndexIsThere) {
    Feishu::Parts parts;
    EXPECT_EQ(parts.add(piece("", "", "", "whole"), arrival(0)), "whole");
    EXPECT_EQ(parts.add(piece("m", "1", "", "one"), arrival(0)), "one");
    EXPECT_EQ(parts.add(piece("m", "2", "1", "B"), arrival(0)), std::nullopt);
    // Pieces are joined by seq and not by arrival, so B followed by A gives AB.
    EXPECT_EQ(parts.add(piece("m", "2", "0", "A"), arrival(1)), "AB");
    EXPECT_EQ(parts.pendingCount(), 0u);

    // A repeated index replaces the piece; the message waits for every index.
    EXPECT_EQ(parts.add(piece("r", "3", "0", "x"), arrival(2)), std::nullopt);
    EXPECT_EQ(parts.add(piece("r", "3", "0", "A"), arrival(2)), std::nullopt);
    // Three pieces have now arrived, but x and A share index 0, so index 1 is still open; counting
    // arrivals would join too early.
    EXPECT_EQ(parts.add(piece("r", "3", "2", "C"), arrival(2)), std::nullopt);
    EXPECT_EQ(parts.add(piece("r", "3", "1", "B"), arrival(3)), "ABC");

    // A lone piece is dropped once 10 s old, when another split frame comes.
    EXPECT_EQ(parts.add(piece("old", "2", "0", "A"), arrival(10)), std::nullopt);
    // The piece of old is 11 s old when new arrives, so it goes; its second piece then finds
    // nothing to join and starts over.
    EXPECT_EQ(parts.add(piece("new", "2", "0", "X"), arrival(21)), std::nullopt);
    EXPECT_EQ(parts.pendingCount(), 1u);
    EXPECT_EQ(parts.add(piece("old", "2", "1", "B"), arrival(21)), std::nullopt);
}

TEST(FeishuParts, BadPiecesDropTheirMessageUnjoined) {
    struct Case {
        const char* name;
        std::vector<Frame> pieces;  // the last one is judged
    };
    const std::vector<Case> cases = {
        {"seq equal to sum", {piece("m", "2", "0", "A"), piece("m", "2", "2", "B")}},
        {"seq negative", {piece("m", "2", "0", "A"), piece("m", "2", "-1", "B")}},
        {"seq missing", {piece("m", "2", "0", "A"), piece("m", "2", "", "B")}},
        {"seq not a number", {piece("m", "2", "0", "A"), piece("m", "2", "1x", "B")}},
        {"sum changed", {piece("m", "2", "0", "A"), piece("m", "3", "1", "B")}},
        {"sum over 64", {piece("m", "65", "0", "A")}},
        {"sum 0", {piece("m", "0", "0", "A")}},
        {"sum not a number", {piece("m", "two", "0", "A")}},
        {"no message id", {piece("", "2", "0", "A")}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        Feishu::Parts parts;
        // No piece of a case may return a payload, and the last must also remove what waited under
        // its id, leaving no half message behind.
        for (const auto& frame : entry.pieces) EXPECT_EQ(parts.add(frame, arrival(0)), std::nullopt);
        EXPECT_EQ(parts.pendingCount(), 0u);
        // The message starts afresh: its other piece alone completes nothing.
        EXPECT_EQ(parts.add(piece("m", "2", "1", "B"), arrival(1)), std::nullopt);
    }

    // 64 pieces of 128 KiB make exactly 8 MiB; one byte more is too much.
    Feishu::Parts parts;
    const std::string chunk(128 * 1024, 'x');
    for (int i = 0; i < 63; ++i)
        EXPECT_EQ(parts.add(piece("big", "64", std::to_string(i), chunk), arrival(0)), std::nullopt);
    EXPECT_EQ(parts.add(piece("big", "64", "63", chunk), arrival(0))->size(), Feishu::Parts::maximumBytes);
    // The id is free again once its message was joined, so it can be filled a second time, now to
    // 8,388,609 bytes with the last piece.
    for (int i = 0; i < 63; ++i) parts.add(piece("big", "64", std::to_string(i), chunk), arrival(0));
    EXPECT_EQ(parts.add(piece("big", "64", "63", chunk + "y"), arrival(0)), std::nullopt);
    EXPECT_EQ(parts.pendingCount(), 0u);

    // At most 32 messages wait: the oldest gives way.
    for (int i = 0; i < 33; ++i) parts.add(piece("w" + std::to_string(i), "2", "0", "A"), arrival(i * 0.1));
    // The 33 messages arrive within 3.2 s, so the count and not the age limit of 10 s pushes w0
    // out.
    EXPECT_EQ(parts.pendingCount(), 32u);
    // The piece for w0 opens a new message and so takes a place again; w32, the youngest of the
    // 33, must still be there to join.
    EXPECT_EQ(parts.add(piece("w0", "2", "1", "B"), arrival(4)), std::nullopt);
    EXPECT_EQ(parts.add(piece("w32", "2", "1", "B"), arrival(4)), "AB");
}

TEST(FeishuFrames, TheOfficialSdkReadsAndWritesTheSameBytes) {
    const char* sdk = std::getenv("ZADADIZU_FEISHU_SDK");
    if (!sdk || !*sdk) {
        // FAIL returns from the test, so the skip below is reached just outside CI.
        if (testsupport::inCI()) FAIL() << "ZADADIZU_FEISHU_SDK is not set (scripts/install-feishu-sdk), and CI needs it";
        GTEST_SKIP() << "Feishu's Node SDK is not installed (scripts/install-feishu-sdk)";
    }
    testsupport::PeerProcess node(
        testsupport::toolOnPath("node"), {std::string(ZADADIZU_SOURCE_DIR) + "/tests/Peers/Phone/feishu_sdk_frames.js"},
        {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}, {"NODE_PATH", std::string(sdk) + "/node_modules"}});
    ASSERT_TRUE(node.started());

    // 2^40 does not fit 32 bits but is still exact as a JavaScript number, which holds integers up
    // to 2^53.
    Frame wide{
        .seqID = 1ULL << 40, .logID = 5, .service = -1, .method = Frame::data, .headers = {{"", ""}, {"类型", "事件"}}};
    wide.payloadEncoding = "gzip";
    wide.payloadType = "";
    wide.logIDNew = "log-1";
    // The length is given because the text starts with a zero byte; without it the string would
    // end up empty.
    wide.payload = std::string("\x00\xff\x80{}", 5);
    Frame crowded{.seqID = 3, .logID = 0, .service = 2147483647, .method = -2147483648, .headers = {}};
    for (std::size_t i = 0; i < Frame::maximumHeaders; ++i)
        crowded.headers.push_back({"k" + std::to_string(i), std::string(i * 4, 'v')});
    // 70,000 bytes need a length varint of three bytes, since two reach 16,383 at most.
    crowded.payload = std::string(70'000, 'p');
    Frame event{.seqID = 9, .logID = 8, .service = 42, .method = Frame::data, .headers = {{"type", "event"}}};
    event.payload = R"({"header":{"event_type":"card.action.trigger"}})";
    const std::vector<Frame> frames = {Feishu::ping(7), wide, crowded,
                                       Feishu::ack(event, Json{{"toast", {{"type", "info"}, {"content", "收到"}}}})};
    for (const auto& frame : frames) {
        SCOPED_TRACE(frame.seqID);
        // Ours read by the SDK: the same fields, and written back byte for byte.
        const std::string ours = frame.encoded();
        ASSERT_TRUE(node.writeLine("hex " + hexText(ours)));
        auto answer = node.readLine(30);
        ASSERT_TRUE(answer);
        // Hex has no spaces, so the first one separates the bytes from the JSON, whatever spaces
        // the JSON holds.
        const std::size_t space = answer->find(' ');
        EXPECT_EQ(answer->substr(0, space), hexText(ours));
        EXPECT_EQ(json::parse(answer->substr(space + 1)), fieldsOf(frame));
        // The SDK's read by us: the same frame, and the same bytes from our encoder.
        ASSERT_TRUE(node.writeLine("json " + json::compact(fieldsOf(frame))));
        auto theirs = node.readLine(30);
        ASSERT_TRUE(theirs);
        EXPECT_EQ(*theirs, hexText(ours));
        std::string bytes;
        for (std::size_t i = 0; i + 1 < theirs->size(); i += 2)
            bytes += static_cast<char>(std::stoi(theirs->substr(i, 2), nullptr, 16));
        EXPECT_EQ(Frame::decoding(bytes), frame);
    }
}
