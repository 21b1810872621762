/*
 * Feeds raw PCM, server-sent events and cancellations into the streamed speech code and checks
 * what reaches a recording audio output. The player tests call PCMStreamPlayer directly. The
 * others go through SpeechFixture, where a local HTTPS server replies, speak() reads the events,
 * decodes their base64 audio and queues the samples, and the test then inspects the recorded
 * streams or the error thrown. PCM is 16-bit, so two bytes make one frame in all the sizes here.
 * Real speech needs espeak-ng and sox on the path.
 */
#include "VevivaCore/Alerts/StreamedSpeech.h"

#include "tests/Support/HttpsTestServer.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace veviva;
using testsupport::HttpsTestServer;

namespace {

using testsupport::toolOnPath;

// Packs three bytes into a 24-bit group and cuts it into four 6-bit indexes, filling a short last
// group with '='. The single byte 0x01 gives the group 0x010000, so the indexes are 0 and 16 and
// the result is "AQ==".
std::string base64(std::string_view bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The casts matter where char is signed: a byte such as 0xff would otherwise extend its
        // sign over the bits of the bytes already placed before it.
        std::uint32_t group = std::uint8_t(bytes[i]) << 16;
        if (i + 1 < bytes.size()) group |= std::uint8_t(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) group |= std::uint8_t(bytes[i + 2]);
        out += alphabet[group >> 18 & 63];
        out += alphabet[group >> 12 & 63];
        out += i + 1 < bytes.size() ? alphabet[group >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[group & 63] : '=';
    }
    return out;
}

// One complete event with the audio at choices[0].delta.audio.data. The blank line at the end
// closes the event, so results can be joined into a longer stream.
std::string audioEvent(std::string_view pcm) {
    return "data: {\"choices\":[{\"delta\":{\"audio\":{\"data\":\"" + base64(pcm) + "\"}}}]}\n\n";
}

// Real speech, made on this machine: espeak-ng speaks, sox turns it into 24 kHz mono 16-bit PCM.
std::string spokenPCM(const testsupport::TempDir& dir) {
    auto wav = dir / "line.wav";
    auto pcm = dir / "line.pcm";
    auto spoken = testsupport::runProcess({toolOnPath("espeak-ng"), "-w", wav.string(), "the build passed"});
    EXPECT_EQ(spoken.exitCode, 0) << spoken.err;
    // The format has to match what the player expects: 24000 samples a second, one channel, signed
    // 16-bit, low byte first (-L). Any other layout would still load, but as noise.
    auto converted = testsupport::runProcess({toolOnPath("sox"), wav.string(), "-r", "24000", "-c", "1", "-b", "16", "-e",
                                              "signed-integer", "-L", "-t", "raw", pcm.string()});
    EXPECT_EQ(converted.exitCode, 0) << converted.err;
    return testsupport::readText(pcm);
}

// The server is built from the directory's path, so dir has to stay declared before it; members
// are also destroyed in reverse, which ends the server while its directory still exists.
struct SpeechFixture {
    testsupport::TempDir dir;
    HttpsTestServer server;
    audio::RecordingAudioOutput output;
    StreamedSpeech::Options options;
    // The voice differs from the default "冰糖", so a request that carries "茉莉" shows that the
    // configured voice was used.
    VoiceConfig config{true, "key-123", "茉莉"};

    explicit SpeechFixture(HttpsTestServer::Handler handler) : server(dir.path(), std::move(handler)) {
        options.url = server.url("/v1/chat/completions");
        // The client checks the connection against the test server's own certificate, which no
        // system store would know.
        options.http.certificateAuthorities = server.certificate();
        // Without this, speak() would wait at the end of a line until something calls
        // finishPlayback(). Tests that need the wait switch it off again.
        output.setInstantPlayback(true);
    }
    void speak(SpeechCancellation& cancellation, std::string text = "构建过了") {
        StreamedSpeech::speak(text, "轻松", config, output, options, cancellation);
    }
    void speak() {
        SpeechCancellation cancellation;
        speak(cancellation);
    }
};

// Runs the work and hands back the expected error by value, so a test can look at its code and
// text. An exception of another type passes through and fails the test. If nothing is thrown there
// is no Error to return, so the failure is recorded and a logic_error ends the test.
template <typename Error>
Error thrownBy(const std::function<void()>& work) {
    try {
        work();
    } catch (const Error& error) {
        return error;
    }
    ADD_FAILURE() << "nothing thrown";
    throw std::logic_error("nothing thrown");
}

}  // namespace

TEST(PCMStreamPlayer, ConvertsAndCarriesAnOddByte) {
    // Low byte first: 00 80 is -32768, divided by 32768 gives -1.0, and ff 7f is 32767, just under
    // 1.0. The explicit length is needed because the literal contains zero bytes, at which a plain
    // C string would end.
    EXPECT_EQ(PCMStreamPlayer::samples(std::string("\x00\x80\xff\x7f\x00\x00", 6)),
              (std::vector<float>{-1.0f, 32767.0f / 32768.0f, 0.0f}));

    audio::RecordingAudioOutput output;
    PCMStreamPlayer player(output);
    player.append(std::string_view("\x01", 1));  // alone: waits for its partner
    EXPECT_EQ(player.frames(), 0u);
    player.append(std::string("\x40\x02\x00\x03", 4));  // 01 40 | 02 00 | 03 carried
    EXPECT_EQ(player.frames(), 2u);
    player.append(std::string("\x00", 1));
    EXPECT_EQ(player.frames(), 3u);
    auto stream = output.streams().at(0);
    EXPECT_EQ(stream.sampleRate, 24000);
    // Three appends that cut samples apart must give the same result as converting the six bytes
    // in one go.
    EXPECT_EQ(stream.samples, PCMStreamPlayer::samples(std::string("\x01\x40\x02\x00\x03\x00", 6)));
}

// No line is spoken for four minutes: past that the player queues nothing more, and says so.
TEST(PCMStreamPlayer, QueuesNoMoreThanALineCanHold) {
    audio::RecordingAudioOutput output;
    PCMStreamPlayer player(output);
    EXPECT_TRUE(player.append(std::string(2 * (PCMStreamPlayer::maximumFrames - 1) + 1, '\0')));  // one byte carried
    // The append is refused as a whole: the frame that would still fit is not queued either, so
    // the count stays at one below the maximum.
    EXPECT_FALSE(player.append(std::string(3, '\0')));  // with the carried byte: two frames, one fits
    EXPECT_EQ(player.frames(), PCMStreamPlayer::maximumFrames - 1);
    // A byte is still carried after the refusal, so one more completes the last frame and reaches
    // the maximum exactly.
    EXPECT_TRUE(player.append(std::string(1, '\0')));
    EXPECT_EQ(player.frames(), PCMStreamPlayer::maximumFrames);
    EXPECT_FALSE(player.append(std::string(2, '\0')));
    EXPECT_EQ(output.streams().at(0).samples.size(), PCMStreamPlayer::maximumFrames);
}

TEST(PCMStreamPlayer, StartsAfterTheLeadOrAtTheEndAndStopsAtOnce) {
    audio::RecordingAudioOutput output;
    {
        PCMStreamPlayer player(output);
        std::string chunk(4800, '\0');  // 2400 frames, 0.1 s
        player.append(chunk);
        player.append(chunk);
        EXPECT_FALSE(output.streams()[0].playing);
        // The third chunk brings the total to 7200 frames, 0.3 s at 24 kHz, and starts playback;
        // the 4800 frames before it were not enough.
        player.append(chunk);
        EXPECT_TRUE(output.streams()[0].playing);
        EXPECT_EQ(output.streams()[0].samplesBeforePlay, 7200u);
    }
    {
        // 0.2 s never reaches the lead: finish() starts it and waits until it was heard.
        PCMStreamPlayer player(output);
        player.append(std::string(9600, '\0'));
        EXPECT_FALSE(output.streams()[1].playing);
        // finish() blocks until playback is over, so it runs on its own thread while the test
        // plays the part of the audio device.
        std::thread waiter([&] { player.finish(); });
        // The wait is registered once finish() has started the stream.
        while (output.streams()[1].playedBackWaits == 0) std::this_thread::yield();
        EXPECT_TRUE(output.streams()[1].playing);
        // This releases the waiting thread. The join has to follow inside this block, because the
        // thread uses the player by reference.
        output.finishPlayback();
        waiter.join();
    }
    {
        PCMStreamPlayer player(output);
        // 20000 bytes are 10000 frames, more than the 7200 that started playback above. After
        // stop(), later bytes are dropped, so the count stays at 10000.
        player.append(std::string(20000, '\0'));
        player.stop();
        EXPECT_TRUE(output.streams()[2].stopped);
        player.append(std::string(100, '\0'));
        EXPECT_EQ(player.frames(), 10000u);
        player.finish();  // returns at once
    }
}

TEST(StreamedSpeech, RequestCarriesKeyVoiceAndCutLine) {
    SpeechFixture t([](const HttpsTestServer::Request&) {
        return HttpsTestServer::Reply{200, audioEvent(std::string(100, '\x01')) + "data: [DONE]\n\n"};
    });
    ASSERT_TRUE(t.server.ok()) << t.server.failure();
    std::string line;
    // 301 characters of three UTF-8 bytes each, one more than the line may hold. The cut counts
    // characters, so the expected text is the first 900 bytes; a cut by bytes could split a
    // character.
    for (int i = 0; i < 301; ++i) line += "字";
    SpeechCancellation cancellation;
    // The token lies behind the cut and would vanish without any redaction. The shorter text at
    // the end of this test is the one that shows redaction at work.
    t.speak(cancellation, line + " token=abcdef0123456789abcdef0123456789abcd");
    auto request = t.server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/chat/completions");
    EXPECT_EQ(request.headers.at("api-key"), "key-123");
    EXPECT_EQ(request.headers.at("content-type"), "application/json");
    auto body = Json::parse(request.body);
    EXPECT_EQ(body["model"], "mimo-v2.5-tts");
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["audio"], (Json{{"format", "pcm16"}, {"voice", "茉莉"}}));
    EXPECT_EQ(body["messages"][0], (Json{{"role", "user"}, {"content", "轻松"}}));
    EXPECT_EQ(body["messages"][1]["role"], "assistant");
    EXPECT_EQ(body["messages"][1]["content"], line.substr(0, 300 * 3));

    // What is spoken passes the redaction step first.
    auto redacted = Json::parse(StreamedSpeech::body("key: TOKEN=abcdef0123456789abcdef0123456789", "s", t.config));
    EXPECT_EQ(redacted["messages"][1]["content"].get<std::string>().find("abcdef0123"), std::string::npos);
}

TEST(StreamedSpeech, PlaysRealSpeechSplitAtOddOffsets) {
    testsupport::TempDir source;
    auto pcm = spokenPCM(source);
    // 20000 bytes are 10000 frames, enough for playback to start while the stream is still
    // arriving, which the last check of this test relies on.
    ASSERT_GT(pcm.size(), 20000u);
    std::vector<std::string> chunks;
    // Comments, an event name, a text delta and bad base64 are skipped on the way.
    chunks.push_back(": keep-alive\nevent: message\n");
    chunks.push_back("data: {\"choices\":[{\"delta\":{\"content\":\"hi\"}}]}\n\n");
    chunks.push_back("data: {\"choices\":[{\"delta\":{\"audio\":{\"data\":\"@@@\"}}}]}\n\n");
    // The pieces alternate between 1001 and 777 bytes, both odd. The first boundary, at byte 1001,
    // cuts a sample in two and the next, at 1778, does not, so the player has to carry a byte from
    // one event to the next.
    std::size_t at = 0, step = 1001;
    std::string events;
    while (at < pcm.size()) {
        auto piece = pcm.substr(at, step);
        at += piece.size();
        step = step == 1001 ? 777 : 1001;
        events += audioEvent(piece);
    }
    // The wire splits events too: at odd byte offsets, inside lines.
    for (std::size_t i = 0; i < events.size(); i += 4093) chunks.push_back(events.substr(i, 4093));
    // The end marker must be recognised with a tab before it and a space after it. If it were
    // missed, the event that follows would add samples and the comparison with the source would
    // fail.
    chunks.push_back("data:\t[DONE] \n\n");
    chunks.push_back(audioEvent("ignored after the end"));
    SpeechFixture t([&](const HttpsTestServer::Request&) {
        HttpsTestServer::Reply reply;
        reply.headers = {{"Content-Type", "text/event-stream"}};
        reply.chunks = chunks;
        return reply;
    });
    ASSERT_TRUE(t.server.ok());
    t.speak();
    auto streams = t.output.streams();
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].samples, PCMStreamPlayer::samples(pcm));
    EXPECT_EQ(streams[0].samplesBeforePlay >= PCMStreamPlayer::lead, true);
}

TEST(StreamedSpeech, ErrorsOfTheService) {
    // The expected code is the HTTP status when the service refused, and 0 when it answered 200
    // but sent no audio. The 500 case has a valid audio event in its body, which shows that the
    // status decides and not the content.
    struct Case {
        int status;
        std::string body;
        long code;
        std::string message;
    };
    for (const auto& c : std::vector<Case>{
             {401, "{}", 401, "MiMo API Key 无效"},
             {500, audioEvent("\x01\x02"), 500, "语音接口返回 HTTP 500"},
             {200, "data: [DONE]\n\n", 0, "语音接口没有返回音频"},
             {200, "data: {\"choices\":[]}\n\n", 0, "语音接口没有返回音频"},
         }) {
        SpeechFixture t([&](const HttpsTestServer::Request&) { return HttpsTestServer::Reply{c.status, c.body}; });
        ASSERT_TRUE(t.server.ok());
        auto error = thrownBy<SpeechError>([&] { t.speak(); });
        EXPECT_EQ(error.code(), c.code) << c.status;
        EXPECT_EQ(std::string(error.what()), c.message);
        // A failed reply is never played.
        for (const auto& stream : t.output.streams()) EXPECT_FALSE(stream.playing);
    }

    // A stream that closes without "[DONE]" plays what came.
    SpeechFixture unfinished([](const HttpsTestServer::Request&) {
        return HttpsTestServer::Reply{200, audioEvent(std::string(10, '\x02'))};
    });
    unfinished.speak();
    // Ten bytes are five samples, far below the lead, so they are heard only because the end of
    // the stream starts playback.
    EXPECT_EQ(unfinished.output.streams().at(0).samples.size(), 5u);

    // No engine: its error.
    SpeechFixture noEngine([](const HttpsTestServer::Request&) {
        return HttpsTestServer::Reply{200, audioEvent(std::string(10, '\x02'))};
    });
    noEngine.output.failStreams(true);
    EXPECT_EQ(std::string(thrownBy<audio::AudioError>([&] { noEngine.speak(); }).what()), "没有可用的音频输出设备");
}

// A service that sends without end is not kept: a line with no end past 1 MiB stops the
// stream with a transfer failure, silencing what was already queued (978 MB once piled up in
// twenty seconds).
TEST(StreamedSpeech, AnEndlessEventLineStopsTheStream) {
    // The first event queues 10000 frames, enough to start playback, so there is sound to silence
    // when the stream breaks off. The second begins a line that the following chunks never end
    // within the limit.
    std::vector<std::string> chunks{audioEvent(std::string(20000, '\x04')), "data: {\"choices\":[{\"delta\":"};
    for (int i = 0; i < 40; ++i) chunks.push_back(std::string(64 * 1024, 'x'));  // 2.5 MiB, no line break
    // The line does end here and valid audio follows. None of it may be queued, which the
    // unchanged count of 10000 samples shows.
    chunks.push_back("}}]}\n\n" + audioEvent(std::string(100, '\x05')) + "data: [DONE]\n\n");
    SpeechFixture t([&](const HttpsTestServer::Request&) {
        HttpsTestServer::Reply reply;
        reply.chunks = chunks;
        return reply;
    });
    ASSERT_TRUE(t.server.ok()) << t.server.failure();
    const auto error = thrownBy<net::HttpError>([&] { t.speak(); });
    EXPECT_EQ(error.kind(), net::HttpError::Kind::responseTooLarge);
    const auto stream = t.output.streams().at(0);
    EXPECT_TRUE(stream.stopped);
    EXPECT_EQ(stream.samples.size(), 10000u);  // nothing after the endless line

    // With a limit of 8, "12345678" passes because it is exactly that long. "abc" then waits for
    // its end, and "defghi" from the next feed makes it nine bytes. From there nothing more is
    // delivered, not even the short "next", so the limit counts a line across feeds.
    LineSplitter splitter(8);
    std::vector<std::string> lines;
    splitter.feed("12345678\nabc", [&](std::string_view line) {
        lines.emplace_back(line);
        return true;
    });
    EXPECT_FALSE(splitter.overlong());
    splitter.feed("defghi\nnext\n", [&](std::string_view line) {
        lines.emplace_back(line);
        return true;
    });
    EXPECT_TRUE(splitter.overlong());
    EXPECT_EQ(lines, std::vector<std::string>{"12345678"});
}

TEST(StreamedSpeech, CancelSilencesAtOnce) {
    // While streaming: the first chunk played, then the stop; nothing later is queued.
    std::vector<std::string> chunks;
    for (int i = 0; i < 5; ++i) chunks.push_back(audioEvent(std::string(20000, '\x03')));
    SpeechFixture streaming([&](const HttpsTestServer::Request&) {
        HttpsTestServer::Reply reply;
        reply.chunks = chunks;
        return reply;
    });
    ASSERT_TRUE(streaming.server.ok());
    SpeechCancellation cancellation;
    // The hook cancels from inside the output, as samples are being queued. Of the 50000 frames
    // the server offers, only the 10000 of the first event stay in the stream.
    streaming.output.onSchedule([&](std::size_t) { cancellation.cancel(); });
    thrownBy<SpeechCancelled>([&] { streaming.speak(cancellation); });
    auto stream = streaming.output.streams().at(0);
    EXPECT_TRUE(stream.stopped);
    EXPECT_EQ(stream.samples.size(), 10000u);

    // While the tail plays: finish() stops waiting and the line ends as stopped.
    SpeechFixture tail([](const HttpsTestServer::Request&) {
        return HttpsTestServer::Reply{200, audioEvent(std::string(20000, '\x03')) + "data: [DONE]\n"};
    });
    // Instant playback has to be off here, so that finish() really waits and the cancel in the
    // wait hook has something to interrupt.
    tail.output.setInstantPlayback(false);
    SpeechCancellation second;
    tail.output.onWait([&](std::size_t) { second.cancel(); });
    thrownBy<SpeechCancelled>([&] { tail.speak(second); });
    EXPECT_TRUE(tail.output.streams().at(0).stopped);
}
