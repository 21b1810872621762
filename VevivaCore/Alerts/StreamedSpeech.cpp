/*
 * Speaks a line of text while its audio is still arriving. The request's reply is cut into event
 * lines, each event's base64 audio is decoded to 16-bit samples, and the player schedules them on
 * an output stream. speak drives this on the calling thread and blocks until playback ends.
 * Another thread may cancel through SpeechCancellation, which holds a pointer to the player only
 * while speak runs.
 */
#include "VevivaCore/Alerts/StreamedSpeech.h"

#include "VevivaCore/Support/Json.h"
#include "VevivaCore/Support/Redaction.h"
#include "VevivaCore/Support/Text.h"

#include <condition_variable>

namespace veviva {

PCMStreamPlayer::PCMStreamPlayer(audio::AudioOutput& output) : stream_(output.openStream(sampleRate)) {
    if (!stream_) throw audio::AudioError(audio::UnavailableAudioOutput::message);
}

// Needs no null check: when the constructor throws, this destructor does not run.
PCMStreamPlayer::~PCMStreamPlayer() { stream_->stop(); }

std::vector<float> PCMStreamPlayer::samples(std::string_view pcm) {
    std::vector<float> out(pcm.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto low = static_cast<std::uint8_t>(pcm[2 * i]);
        auto high = static_cast<std::uint8_t>(pcm[2 * i + 1]);
        // Samples are little-endian: bytes 00 80 form 0x8000, which is -32768 and becomes -1.0,
        // while ff 7f becomes just under 1.0.
        auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | high << 8));
        out[i] = float(value) * (1.0f / 32768.0f);
    }
    return out;
}

bool PCMStreamPlayer::append(std::string_view bytes) {
    {
        std::lock_guard lock(lock_);
        // The limit is tested before anything is changed, so a refused chunk leaves the player as
        // it was. A carried byte plus 3 new ones make 2 frames. Subtracting on the right avoids
        // overflow, as frames_ never passes the maximum.
        if ((bytes.size() + (carry_ ? 1 : 0)) / 2 > maximumFrames - frames_) return false;
    }
    std::string joined;
    if (carry_) {
        joined.reserve(bytes.size() + 1);
        joined.push_back(*carry_);
        joined.append(bytes);
        bytes = joined;
        carry_.reset();
    }
    // A chunk may end in the middle of a sample; its odd byte waits for the next chunk, otherwise
    // all later samples would be shifted by one byte.
    if (bytes.size() % 2) {
        carry_ = bytes.back();
        bytes.remove_suffix(1);
    }
    if (bytes.empty()) return true;
    auto converted = samples(bytes);
    std::size_t count = converted.size();
    std::lock_guard lock(lock_);
    // Reports success after a stop, since false means that the audio went past its limit.
    if (stopped_) return true;
    stream_->schedule(std::move(converted));
    frames_ += count;
    // Playback waits until the lead is buffered, which leaves some reserve when the next chunk
    // comes late.
    if (!stream_->isPlaying() && frames_ >= lead) stream_->play();
    return true;
}

void PCMStreamPlayer::finish() {
    std::mutex mutex;
    std::condition_variable heard;
    auto done = std::make_shared<bool>(false);
    {
        std::lock_guard lock(lock_);
        if (stopped_) return;
        // A line shorter than the lead starts here.
        if (!stream_->isPlaying()) stream_->play();
    }
    stream_->whenPlayedBack([&mutex, &heard, done] {
        // Notifying under the mutex keeps the waiting thread from returning and destroying these
        // locals during the call.
        std::lock_guard lock(mutex);
        *done = true;
        heard.notify_all();
    });
    // The player's own lock is not held during the wait, so stop() can still get in from another
    // thread.
    std::unique_lock lock(mutex);
    heard.wait(lock, [&] { return *done; });
}

void PCMStreamPlayer::stop() {
    {
        std::lock_guard lock(lock_);
        // Set before the stream is stopped, so an append that takes the lock later schedules
        // nothing more.
        stopped_ = true;
    }
    stream_->stop();
}

std::size_t PCMStreamPlayer::frames() const {
    std::lock_guard lock(lock_);
    return frames_;
}

bool PCMStreamPlayer::stopped() const {
    std::lock_guard lock(lock_);
    return stopped_;
}

void SpeechCancellation::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    // Stopping under the mutex keeps the player alive for the call, because speak must detach it
    // under the same mutex before destroying it.
    if (player_) player_->stop();
}

void SpeechCancellation::attach(PCMStreamPlayer* player) {
    std::lock_guard lock(mutex_);
    player_ = player;
    // Covers a cancel that came before the player existed.
    if (player_ && cancelled_) player_->stop();
}

void LineSplitter::feed(std::string_view bytes, const std::function<bool(std::string_view)>& line) {
    if (overlong_) return;
    for (char c : bytes) {
        // Treats CR LF as one line end, even when the two bytes arrive in separate chunks.
        if (c == '\n' && lastWasCR_) {
            lastWasCR_ = false;
            continue;
        }
        lastWasCR_ = c == '\r';
        if (c == '\n' || c == '\r') {
            std::string done;
            done.swap(pending_);
            // When the callback returns false, the rest of the chunk is dropped.
            if (!line(done)) return;
        } else if (pending_.size() < maximumLine_) {
            pending_.push_back(c);
        } else {
            // A line of exactly the maximum length still passes; one more character sets the flag
            // for good, and later input is ignored.
            overlong_ = true;
            pending_.clear();
            return;
        }
    }
}

void LineSplitter::finish(const std::function<bool(std::string_view)>& line) {
    // Hands over a last line that had no line end; after an overlong line nothing is pending.
    if (pending_.empty()) return;
    std::string done;
    done.swap(pending_);
    line(done);
}

namespace StreamedSpeech {

std::string body(std::string_view text, std::string_view style, const VoiceConfig& config) {
    // The text is redacted before it is cut, so the cut cannot split something the redaction has
    // yet to see.
    Json request = {
        {"model", "mimo-v2.5-tts"},
        {"messages", Json::array({{{"role", "user"}, {"content", std::string(style)}},
                                  {{"role", "assistant"}, {"content", text::prefix(redaction::redact(text), textLimit)}}})},
        {"audio", {{"format", "pcm16"}, {"voice", config.voice}}},
        {"stream", true}};
    return json::compact(request);
}

net::HttpRequest request(std::string_view text, std::string_view style, const VoiceConfig& config, const Options& options) {
    net::HttpRequest out;
    out.method = "POST";
    out.url = options.url;
    out.timeoutSeconds = options.wholeLimitSeconds;
    out.connectTimeoutSeconds = options.timeoutSeconds;
    out.headers = {{"api-key", config.apiKey}, {"Content-Type", "application/json"}};
    out.body = body(text, style, config);
    return out;
}

std::optional<std::string_view> dataOf(std::string_view line) {
    if (!line.starts_with("data:")) return std::nullopt;
    // Both "data:x" and "data: x" give "x".
    line.remove_prefix(5);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    return line;
}

std::optional<std::string> decodeBase64(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + std::size_t(k)];
            // Padding is accepted only in the last two places of the last group; elsewhere '=' has
            // no value and the whole text is refused.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++padding;
                continue;
            }
            if (padding) return std::nullopt;  // data after padding
            v[k] = value(c);
            if (v[k] < 0) return std::nullopt;
        }
        // Four 6-bit values make 24 bits: "TQ==" gives 19 and 16, so 0x4D0000, and with two
        // paddings only the byte 'M' is written.
        std::uint32_t group =
            std::uint32_t(v[0]) << 18 | std::uint32_t(v[1]) << 12 | std::uint32_t(v[2]) << 6 | std::uint32_t(v[3]);
        out.push_back(char(group >> 16));
        if (padding < 2) out.push_back(char(group >> 8 & 0xff));
        if (padding < 1) out.push_back(char(group & 0xff));
    }
    return out;
}

// An event without audio at choices[0].delta.audio.data gives nothing, as does invalid base64;
// speak skips both and reads on.
std::optional<std::string> audioOf(std::string_view payload) {
    auto event = json::parseObject(payload);
    if (!event) return std::nullopt;
    auto choices = event->find("choices");
    if (choices == event->end() || !choices->is_array() || choices->empty()) return std::nullopt;
    const auto& first = (*choices)[0];
    if (!first.is_object()) return std::nullopt;
    auto delta = first.find("delta");
    if (delta == first.end() || !delta->is_object()) return std::nullopt;
    auto audio = delta->find("audio");
    if (audio == delta->end() || !audio->is_object()) return std::nullopt;
    auto data = audio->find("data");
    if (data == audio->end() || !data->is_string()) return std::nullopt;
    return decodeBase64(data->get<std::string>());
}

void speak(std::string_view text, std::string_view style, const VoiceConfig& config, audio::AudioOutput& output,
           const Options& options, SpeechCancellation& cancellation) {
    if (cancellation.isCancelled()) throw SpeechCancelled();
    std::unique_ptr<PCMStreamPlayer> player;
    std::optional<audio::AudioError> engineFailure;
    LineSplitter splitter;
    bool done = false;
    bool tooMuch = false;  // an event line or the audio past its limit
    auto onLine = [&](std::string_view line) -> bool {
        if (cancellation.isCancelled()) return false;
        auto data = dataOf(line);
        if (!data) return true;
        if (*data == "[DONE]") {
            done = true;
            return false;
        }
        auto audio = audioOf(*data);
        if (!audio) return true;
        // The output is opened at the first audio, so a reply without any never opens it.
        if (!player) {
            try {
                player = std::make_unique<PCMStreamPlayer>(output);
            } catch (const audio::AudioError& error) {
                engineFailure = error;
                return false;
            }
            cancellation.attach(player.get());
        }
        if (!player->append(*audio)) {
            tooMuch = true;
            return false;
        }
        return true;
    };
    auto refuseTooMuch = [&] {
        if (player) player->stop();
        throw net::HttpError(net::HttpError::Kind::responseTooLarge);
    };
    // Declared after the player and therefore destroyed before it, on a throw as well, so a cancel
    // cannot reach a player that is gone.
    struct Detach {
        SpeechCancellation& cancellation;
        ~Detach() { cancellation.attach(nullptr); }
    } detach{cancellation};

    net::HttpResponse response;
    try {
        response = net::HttpClient(options.http)
                       .send(
                           request(text, style, config, options),
                           [&](std::string_view bytes) {
                               if (done) return false;
                               splitter.feed(bytes, onLine);
                               tooMuch = tooMuch || splitter.overlong();
                               return !done && !engineFailure && !tooMuch && !cancellation.isCancelled();
                           },
                           cancellation.flag());
    } catch (const net::HttpError& error) {
        // Ending the exchange from our side can surface as an HttpError, so our own reasons are
        // checked first and only a real transport failure is rethrown.
        if (cancellation.isCancelled()) throw SpeechCancelled();
        if (engineFailure) throw *engineFailure;
        if (tooMuch) refuseTooMuch();
        if (!done) throw;
        // "[DONE]" ended the exchange on our side.
    }
    // A status of 0 is let through, because response is not assigned when the exchange ended with
    // an exception after "[DONE]".
    if (response.status != 0 && response.status != 200) {
        if (player) player->stop();
        if (response.status == 401) throw SpeechError(401, "MiMo API Key 无效");
        throw SpeechError(response.status, "语音接口返回 HTTP " + std::to_string(response.status));
    }
    if (!done) splitter.finish(onLine);
    if (engineFailure) throw *engineFailure;
    if (tooMuch) refuseTooMuch();
    // A player can exist without frames, for instance when the audio was empty or a single byte.
    if (!player || player->frames() == 0) throw SpeechError(0, "语音接口没有返回音频");
    player->finish();
    // A cancel during playback is reported as such and not as a normal end.
    if (cancellation.isCancelled()) throw SpeechCancelled();
}

}  // namespace StreamedSpeech

}  // namespace veviva
