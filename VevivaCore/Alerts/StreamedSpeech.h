#pragma once
// One line of text turned into speech by the streaming text-to-speech service: the request
// is a chat-completions call, the reply server-sent events whose chunks carry base64 PCM
// (16-bit little-endian, mono, 24 kHz). Each chunk is played as it arrives. Blocking: run
// it off the main thread; a SpeechCancellation stops it from any thread at once.
#include "Platform/Media/AudioOutput.h"
#include "VevivaCore/Alerts/VoiceConfig.h"
#include "VevivaCore/Net/HttpClient.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace veviva {

// The speech service's own failures (code: the HTTP status, 0 without one).
class SpeechError : public std::runtime_error {
public:
    SpeechError(long code, const std::string& message) : std::runtime_error(message), code_(code) {}
    long code() const { return code_; }
    static constexpr const char* domain = "VevivaVoice";

private:
    long code_;
};

// The line was stopped.
class SpeechCancelled : public std::runtime_error {
public:
    SpeechCancelled() : std::runtime_error("播报已停止") {}
};

// Plays PCM that arrives in pieces: converts each chunk to float samples and queues it at
// once, starts once 0.3 s are queued, and lets its caller wait for the last sample.
// A byte left over at the end of a chunk is carried into the next chunk, so a sample split
// between two chunks is never lost.
class PCMStreamPlayer {
public:
    static constexpr int sampleRate = 24000;
    static constexpr std::size_t lead = 7200;
    // A line of 300 characters is never spoken for four minutes: a service that sends more
    // is sending something else, and what waits to be played is held in memory.
    static constexpr std::size_t maximumFrames = std::size_t{sampleRate} * 240;

    // Throws audio::AudioError when no stream can be opened.
    explicit PCMStreamPlayer(audio::AudioOutput& output);
    ~PCMStreamPlayer();

    // One caller thread at a time. False, with nothing queued, when the chunk would take the
    // line past maximumFrames.
    bool append(std::string_view bytes);
    // Blocks until everything queued has been heard, or the player is stopped.
    void finish();
    // Any thread: silences at once; later chunks are dropped and finish() returns.
    void stop();
    std::size_t frames() const;
    bool stopped() const;

    static std::vector<float> samples(std::string_view pcm);

private:
    std::unique_ptr<audio::Stream> stream_;
    // Recursive: a stop may come from inside the backend's own schedule call.
    mutable std::recursive_mutex lock_;
    std::size_t frames_ = 0;
    bool stopped_ = false;
    std::optional<char> carry_;
};

// Stops one spoken line from any thread, whether it still streams or already plays.
class SpeechCancellation {
public:
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }
    const std::atomic<bool>* flag() const { return &cancelled_; }

    // While a line plays, its player; cleared when it ends.
    void attach(PCMStreamPlayer* player);

private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    PCMStreamPlayer* player_ = nullptr;
};

// Splits a byte stream into lines (LF, CRLF or CR) as it arrives. A line that grows past its
// limit ends the splitting, which `overlong` then reports.
class LineSplitter {
public:
    static constexpr std::size_t defaultMaximumLine = 1024 * 1024;

    explicit LineSplitter(std::size_t maximumLine = defaultMaximumLine) : maximumLine_(maximumLine) {}
    void feed(std::string_view bytes, const std::function<bool(std::string_view line)>& line);
    void finish(const std::function<bool(std::string_view line)>& line);
    bool overlong() const { return overlong_; }

private:
    std::size_t maximumLine_;
    std::string pending_;
    bool lastWasCR_ = false;
    bool overlong_ = false;
};

namespace StreamedSpeech {

struct Options {
    std::string url = "https://api.xiaomimimo.com/v1/chat/completions";
    net::HttpClient::Options http;
    double timeoutSeconds = 20;      // connecting
    double wholeLimitSeconds = 120;  // the whole stream of one line
};

inline constexpr std::size_t textLimit = 300;

// The request body: the style as the user message, the line (redacted, cut to 300
// characters) as the assistant message, 16-bit PCM in the configured voice, streamed.
std::string body(std::string_view text, std::string_view style, const VoiceConfig& config);
net::HttpRequest request(std::string_view text, std::string_view style, const VoiceConfig& config, const Options& options);
// The audio bytes of one event line; nothing for a line that carries none.
std::optional<std::string> audioOf(std::string_view line);
// What a "data:" line holds after the prefix, trimmed of spaces and tabs; nothing for other lines.
std::optional<std::string_view> dataOf(std::string_view line);
std::optional<std::string> decodeBase64(std::string_view text);

// Says the line; returns once it has been heard. Throws SpeechError, SpeechCancelled,
// audio::AudioError or net::HttpError (responseTooLarge for an event line past
// LineSplitter::defaultMaximumLine or audio past PCMStreamPlayer::maximumFrames: the stream
// is stopped there).
void speak(std::string_view text, std::string_view style, const VoiceConfig& config, audio::AudioOutput& output,
           const Options& options, SpeechCancellation& cancellation);

}  // namespace StreamedSpeech

}  // namespace veviva
