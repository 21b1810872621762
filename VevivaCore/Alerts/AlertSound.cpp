/*
 * Turns an event and a theme into interleaved stereo samples, and converts samples to and from WAV
 * bytes. For a synthesized sound, render combines the event's phrase with the theme's pitch, voice
 * and room values, mixes the notes, adds echo, fades the end and sets the level, in that order.
 * Recorded sounds come in through decoded, which brings them to the same sample layout, so outline
 * can draw either kind. The functions share no mutable state.
 */
#include "VevivaCore/Alerts/AlertSound.h"

#include "Platform/Files/RegularFiles.h"
#include "VevivaCore/Support/RawValues.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace veviva {

namespace AlertSound {

std::string_view title(Theme theme) {
    switch (theme) {
    case Theme::zezurizu: return "灵动";
    case Theme::crystal: return "晶石";
    case Theme::wood: return "木琴";
    case Theme::droplet: return "水滴";
    }
    return "";
}

std::string_view detail(Theme theme) {
    switch (theme) {
    case Theme::zezurizu: return "拇指琴与轻敲，同一个调，更有质感";
    case Theme::crystal: return "清亮通透，尾音轻轻回响";
    case Theme::wood: return "温润短促，不抢注意力";
    case Theme::droplet: return "圆润轻快的气泡声";
    }
    return "";
}

bool synthesized(Theme theme) { return theme != Theme::zezurizu; }

// The second pitch is 1.5 times the first, as in 523.25 and 784.875, and only addWhoosh reads it.
// Zero feedback and mix leave zezurizu without echo.
ThemeSound sound(Theme theme) {
    switch (theme) {
    case Theme::zezurizu: return {523.25, 784.875, 0.9, Voice::drop, 0, 0};
    case Theme::crystal: return {783.99, 1175.985, 1.5, Voice::bell, 0.45, 0.25};
    case Theme::wood: return {523.25, 784.875, 0.75, Voice::wood, 0.3, 0.16};
    case Theme::droplet: return {659.26, 988.89, 0.6, Voice::drop, 0.38, 0.2};
    }
    return {};
}

std::string_view title(Event event) {
    switch (event) {
    case Event::sessionStart: return "会话开始";
    case Event::promptSubmitted: return "任务确认";
    case Event::completed: return "任务完成";
    case Event::failed: return "任务失败";
    case Event::attention: return "等你处理";
    case Event::spam: return "连续提交";
    case Event::contextLimit: return "上下文将满";
    case Event::usageWarning: return "额度将用完";
    case Event::usageReset: return "额度已刷新";
    }
    return "";
}

std::string_view detail(Event event) {
    switch (event) {
    case Event::sessionStart: return "Claude 或 Codex 开始新会话：四度上行，像推开一扇门";
    case Event::promptSubmitted: return "你发出一条指令：短促的一声「咻」（木琴为录制的音效）";
    case Event::completed: return "一轮回复结束：三个音向上一跳";
    case Event::failed: return "出错或中断：两个音轻轻落下";
    case Event::attention: return "提问、请求权限或停下等你：轻敲两下";
    case Event::spam: return "10 秒内连发 3 条以上指令：快速来回弹四下";
    case Event::contextLimit: return "会话的上下文窗口快满了：四个音逐级上爬，停在半路";
    case Event::usageWarning: return "订阅额度用过 80%：三个音从右往左滑落";
    case Event::usageReset: return "额度窗口已刷新：八度向上一跳";
    }
    return "";
}

std::string_view section(Event event) {
    switch (event) {
    case Event::sessionStart:
    case Event::promptSubmitted:
    case Event::completed:
    case Event::failed: return "会话";
    case Event::attention:
    case Event::spam: return "交互";
    case Event::contextLimit:
    case Event::usageWarning:
    case Event::usageReset: return "系统";
    }
    return "";
}

std::string_view symbol(Event event) {
    switch (event) {
    case Event::sessionStart: return "plus.circle.fill";
    case Event::promptSubmitted: return "paperplane.fill";
    case Event::completed: return "checkmark.circle.fill";
    case Event::failed: return "exclamationmark.triangle.fill";
    case Event::attention: return "hand.raised.fill";
    case Event::spam: return "bubble.left.and.bubble.right.fill";
    case Event::contextLimit: return "gauge.with.dots.needle.67percent";
    case Event::usageWarning: return "hourglass";
    case Event::usageReset: return "arrow.clockwise.circle.fill";
    }
    return "";
}

// Notes must stay in time order, because render takes the sound's length from the last one. Steps
// are semitones: for completed on a base of 523.25 Hz, steps 0, 7 and 12 give about 523, 784 and
// 1046.5 Hz.
std::vector<Note> phrase(Event event) {
    switch (event) {
    case Event::sessionStart: return {{0.0, -5, 0.8, 0}, {0.11, 0, 1.0, 0}};
    // This silent note only supplies a start time of 0; render plays the whoosh in its place.
    case Event::promptSubmitted: return {{0.0, 0, 0, 0}};
    case Event::completed: return {{0.0, 0, 0.75, -0.3}, {0.075, 7, 0.8, 0}, {0.15, 12, 1.0, 0.3}};
    case Event::failed: return {{0.0, -9, 0.9, 0.15}, {0.17, -12, 0.85, -0.15}};
    case Event::attention: return {{0.0, 7, 1.0, 0}, {0.15, 7, 0.8, 0}};
    case Event::spam: return {{0.0, 12, 0.85, -0.25}, {0.06, 9, 0.75, 0.25}, {0.12, 12, 0.85, -0.25}, {0.18, 9, 0.75, 0.25}};
    case Event::contextLimit: return {{0.0, 0, 0.7, 0}, {0.09, 2, 0.8, 0}, {0.18, 4, 0.9, 0}, {0.27, 5, 1.0, 0}};
    case Event::usageWarning: return {{0.0, 7, 0.9, 0.3}, {0.12, 3, 0.85, 0}, {0.24, 0, 0.85, -0.3}};
    case Event::usageReset: return {{0.0, 0, 0.8, -0.3}, {0.1, 12, 1.0, 0.3}};
    }
    return {};
}

double loudness(Event event) { return event == Event::promptSubmitted ? 0.5 : 1.0; }

// The 0.2 s limit is below the shortest theme tail, 0.6 s, so the whoosh gets the same length in
// each theme.
double maxTail(Event event) { return event == Event::promptSubmitted ? 0.2 : std::numeric_limits<double>::infinity(); }

std::optional<std::string> recordedName(Event event, Theme theme) {
    if (theme == Theme::zezurizu) return "zezurizu/" + std::string(rawValue(event));
    if (theme == Theme::wood && event == Event::promptSubmitted) return "prompt-submitted";
    return std::nullopt;
}

std::optional<std::filesystem::path> recorded(Event event, Theme theme, const std::filesystem::path& resources) {
    auto name = recordedName(event, theme);
    // With an empty resources path the name alone would be looked up relative to the working
    // directory.
    if (!name || resources.empty()) return std::nullopt;
    auto file = resources / (*name + std::string(resourceExtension));
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    return file;
}

std::string interfaceResourceName(Interface sound, int take) { return "zezurizu/" + cacheKey(sound, take); }

std::string cacheKey(Event event, Theme theme) { return std::string(rawValue(theme)) + "." + std::string(rawValue(event)); }

std::string cacheKey(Interface sound, int take) { return "ui-" + std::string(rawValue(sound)) + "-" + std::to_string(take); }

namespace {

constexpr double pi = std::numbers::pi;

// Gives the value of one note t seconds after its start at f Hz, as a sum of decaying sine
// partials. Higher partials die sooner, so the tone softens as it rings. The short linear attack
// starts from 0 to avoid a click.
double voiceValue(Voice voice, double t, double f) {
    double w = 2 * pi * f;
    switch (voice) {
    case Voice::bell: {
        double a = std::min(t / 0.003, 1.0);
        // The partial at f + 1.2 Hz drifts against the one at f, which makes the bell swell and
        // fade about 1.2 times a second.
        return a *
               (0.62 * std::exp(-t / 1.1) * std::sin(w * t) + 0.38 * std::exp(-t / 0.9) * std::sin(2 * pi * (f + 1.2) * t) +
                0.3 * std::exp(-t / 0.32) * std::sin(2.76 * w * t) + 0.12 * std::exp(-t / 0.12) * std::sin(5.4 * w * t) +
                0.05 * std::exp(-t / 0.05) * std::sin(8.93 * w * t));
    }
    case Voice::wood: {
        double a = std::min(t / 0.0015, 1.0);
        return a * (std::exp(-t / 0.42) * std::sin(w * t) + 0.3 * std::exp(-t / 0.07) * std::sin(3.99 * w * t) +
                    0.08 * std::exp(-t / 0.022) * std::sin(10.7 * w * t));
    }
    case Voice::drop: {
        double a = std::min(t / 0.004, 1.0);
        // The lag makes the pitch glide: the slope of the phase is w times (1 - 0.4 * exp(-t /
        // 0.018)), so a 523.25 Hz note starts near 314 Hz and nears full pitch within a few
        // hundredths of a second.
        double phase = w * (t - 0.0072 * (1 - std::exp(-t / 0.018)));
        return a * (std::exp(-t / 0.2) * std::sin(phase) + 0.18 * std::exp(-t / 0.07) * std::sin(2 * phase));
    }
    }
    return 0;
}

// Adds a rising tone with filtered noise for at most 5733 samples, which is 0.13 s at 44,100 Hz.
// Over that time u runs from 0 to 1 and drives envelope, pitch and pan, so the divisor 0.13 and
// the sample count must change together.
void addWhoosh(std::vector<double>& left, std::vector<double>& right, const ThemeSound& theme) {
    std::size_t m = std::min<std::size_t>(left.size(), 5733);
    double p = 0, low = 0, band = 0;
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::size_t n = 0; n < m; ++n) {
        double t = double(n) / sampleRate;
        double u = t / 0.13;
        double e = std::min(t / 0.012, 1.0) * std::exp(-t / 0.04) * (1 - u) * (1 - u);
        // The exponent goes from 0 to 1, quickly at first, so the pitch climbs one octave: at u =
        // 0.5 it is 0.75, or about 1.68 times whooshPitch.
        double h = theme.whooshPitch * std::pow(2.0, 1 - (1 - u) * (1 - u));
        p += 2 * pi * h / sampleRate;
        double c = 2 * std::sin(pi * std::min(2 * h, 7000.0) / sampleRate);
        // A xorshift generator from a fixed non-zero seed: the state can never become 0, and each
        // render gets the same noise.
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        double noise = double(static_cast<std::int64_t>(x)) / 9223372036854775808.0;
        low = low + c * band;
        band = band + c * (noise - low - 0.5 * band);
        double w = e * (std::sin(p) + 0.3 * band);
        // Pans from -0.3 to 0.3 as u rises. Cosine and sine gains keep the summed power constant,
        // since their squares add up to 1.
        double theta = (1 + (-0.3 + 0.6 * u)) * pi / 4;
        left[n] += std::cos(theta) * w;
        right[n] += std::sin(theta) * w;
    }
}

// Adds a feedback echo: what comes out of the delay line is smoothed, scaled by feedback and fed
// in again, so repeats grow quieter and duller. At 0.0297 s the delay is 1309 samples. Sound no
// longer than the delay is left as it is.
void addRoom(std::vector<double>& samples, double delay, double feedback, double mix) {
    auto d = static_cast<std::size_t>(delay * sampleRate);
    if (samples.size() <= d) return;
    std::vector<double> echo(samples.size(), 0.0);
    double l = 0;
    for (std::size_t i = 0; i + d < samples.size(); ++i) {
        l = l + (echo[i] - l) * 0.35;
        echo[i + d] = l * feedback + samples[i];
    }
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] += echo[i] * mix;
}

void put16(std::string& out, std::uint16_t v) {
    out.push_back(char(v & 0xff));
    out.push_back(char(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}
std::uint32_t get32(std::string_view b, std::size_t at) {
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}
std::uint16_t get16(std::string_view b, std::size_t at) {
    return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
}

}  // namespace

// Works in double precision and converts to float last. The length is the last note's start plus
// the tail, so completed in wood lasts 0.15 + 0.75 = 0.9 s, about 39,690 frames.
std::vector<float> render(Event event, Theme theme) {
    auto themeSound = sound(theme);
    auto notes = phrase(event);
    double tail = std::min(maxTail(event), themeSound.tail);
    double last = notes.empty() ? 0 : notes.back().at;
    auto n = static_cast<std::size_t>((last + tail) * sampleRate);
    std::vector<double> left(n, 0.0), right(n, 0.0);
    if (event == Event::promptSubmitted) {
        addWhoosh(left, right, themeSound);
    } else {
        for (const auto& note : notes) {
            double f = themeSound.basePitch * std::pow(2.0, note.step / 12);
            auto s = static_cast<std::size_t>(note.at * sampleRate);
            // Without this check n - s would wrap to a huge unsigned count for a note that starts
            // past the end.
            if (s >= n) continue;
            double theta = (note.pan + 1) * pi / 4;
            double cl = std::cos(theta), cr = std::sin(theta);
            for (std::size_t k = 0; k < n - s; ++k) {
                double t = double(k) / sampleRate;
                double v = voiceValue(themeSound.voice, t, f) * note.gain;
                left[s + k] += cl * v;
                right[s + k] += cr * v;
            }
        }
    }
    // Different delays on the two sides keep the echoes from coinciding, which widens the sound.
    addRoom(left, 0.0297, themeSound.roomFeedback, themeSound.roomMix);
    addRoom(right, 0.0371, themeSound.roomFeedback, themeSound.roomMix);

    // The fade follows the echo so that it silences that as well. A whoosh with its 0.2 s tail
    // fades over 0.08 s, or 3528 samples. b is signed because a fade longer than the sound would
    // make it negative.
    auto fade = static_cast<std::size_t>(std::max(tail * 0.4, 0.06) * sampleRate);
    long long b = static_cast<long long>(n) - static_cast<long long>(fade);
    for (long long i = std::max(b, 0LL); i < static_cast<long long>(n); ++i) {
        double g = (1 + std::cos(pi * double(i - b) / double(fade))) / 2;
        g *= g;
        left[std::size_t(i)] *= g;
        right[std::size_t(i)] *= g;
    }

    // Finds the loudest stretch of 0.4 s, 17,640 frames, by adding each new frame's energy and
    // subtracting the one that leaves the window. Shorter sounds are measured whole.
    std::size_t window = std::min<std::size_t>(n, 17640);
    double energy = 0, peak = 0;
    for (std::size_t i = 0; i < n; ++i) {
        energy += left[i] * left[i] + right[i] * right[i];
        if (i >= window) energy -= left[i - window] * left[i - window] + right[i - window] * right[i - window];
        peak = std::max(peak, energy);
    }
    // Scales the loudest window to an RMS of 0.08, or 0.04 for promptSubmitted, so that themes
    // come out about equally loud. A silent or empty sound has peak 0 and skips the division.
    double gain = peak > 0 ? 0.08 * loudness(event) / std::sqrt(peak / (2.0 * double(window))) : 0;
    std::vector<float> out;
    out.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(static_cast<float>(gain * left[i]));
        out.push_back(static_cast<float>(gain * right[i]));
    }
    return out;
}

std::string wav(const std::vector<float>& samples) {
    std::string out;
    auto count = static_cast<std::uint32_t>(samples.size());
    out.reserve(44 + 2 * std::size_t(count));
    out += "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 44 bytes of header minus 8 is 36.
    put32(out, 36 + 2 * count);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 1);
    put16(out, 2);
    put32(out, 44100);
    put32(out, 176400);
    put16(out, 4);
    put16(out, 16);
    out += "data";
    put32(out, 2 * count);
    for (float x : samples) {
        // Values of 1 and above are pinned to 32767 and values under -1 to -32767, so a loud peak
        // clips instead of wrapping around.
        std::int16_t v = x >= 1 ? 32767 : static_cast<std::int16_t>(std::round(std::max(double(x), -1.0) * 32767));
        put16(out, static_cast<std::uint16_t>(v));
    }
    return out;
}

// Walks the chunks to find the format and the data, skipping others, then converts each frame to
// stereo at the output rate. Unsupported or malformed input gives nullopt, while a valid file
// without one whole frame gives an empty vector.
std::optional<std::vector<float>> decodedWAV(std::string_view bytes) {
    if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") return std::nullopt;
    std::size_t at = 12;
    std::optional<std::string_view> format, data;
    while (at + 8 <= bytes.size()) {
        auto id = bytes.substr(at, 4);
        std::size_t size = get32(bytes, at + 4);
        std::size_t body = at + 8;
        // A chunk that claims more bytes than remain is cut to what is there, so a truncated
        // recording still decodes.
        std::size_t available = std::min(size, bytes.size() - body);
        if (id == "fmt ") format = bytes.substr(body, available);
        if (id == "data") data = bytes.substr(body, available);
        // Chunks are padded to an even length: a size of 5 moves on by 6.
        at = body + size + (size & 1);
    }
    if (!format || !data || format->size() < 16) return std::nullopt;
    unsigned tag = get16(*format, 0), channels = get16(*format, 2), bits = get16(*format, 14);
    std::uint32_t rate = get32(*format, 4);
    // The extensible format stores the real tag at the start of its subformat field, at offset 24,
    // hence the 26 bytes needed to read it.
    if (tag == 0xFFFE && format->size() >= 26) tag = get16(*format, 24);
    bool isFloat = tag == 3;
    if ((tag != 1 && tag != 3) || channels == 0 || rate < lowestSampleRate || rate > highestSampleRate) return std::nullopt;
    if (isFloat ? bits != 32 : (bits != 8 && bits != 16 && bits != 24 && bits != 32)) return std::nullopt;
    std::size_t width = bits / 8, frameBytes = width * channels;
    std::size_t frames = data->size() / frameBytes;
    if (frames == 0) return std::vector<float>{};
    auto sampleAt = [&](std::size_t frame, unsigned channel) -> double {
        std::size_t p = frame * frameBytes + channel * width;
        const auto* b = reinterpret_cast<const std::uint8_t*>(data->data() + p);
        if (isFloat) {
            std::uint32_t raw = get32(*data, p);
            float f;
            static_assert(sizeof f == sizeof raw);
            std::memcpy(&f, &raw, sizeof f);
            return f;
        }
        switch (bits) {
        // 8-bit samples are unsigned with silence at 128, so 0 becomes -1 and 255 about 0.992; the
        // wider integer formats are signed.
        case 8: return (double(b[0]) - 128) / 128;
        case 16: return double(std::int16_t(b[0] | b[1] << 8)) / 32768;
        case 24: {
            std::int32_t v = b[0] | b[1] << 8 | b[2] << 16;
            if (v & 0x800000) v -= 0x1000000;
            return double(v) / 8388608;
        }
        default: return double(std::int32_t(get32(*data, p))) / 2147483648.0;
        }
    };
    // Mono is copied to both sides; with more than two channels the first two are used.
    auto stereo = [&](std::size_t frame, unsigned side) { return sampleAt(frame, channels == 1 ? 0 : side); };
    std::vector<float> out;
    if (rate == std::uint32_t(sampleRate)) {
        frames = std::min(frames, maximumDecodedFrames);
        out.reserve(frames * 2);
        for (std::size_t i = 0; i < frames; ++i) {
            out.push_back(float(stereo(i, 0)));
            out.push_back(float(stereo(i, 1)));
        }
        return out;
    }
    // Linear interpolation is enough for short cues that were made at another rate.
    auto outFrames = std::min(static_cast<std::size_t>(double(frames) * sampleRate / rate), maximumDecodedFrames);
    out.reserve(outFrames * 2);
    for (std::size_t i = 0; i < outFrames; ++i) {
        // For a 48,000 Hz file, output frame 1 sits at source position 1.088, a blend of 0.912 of
        // frame 1 and 0.088 of frame 2.
        double position = double(i) * rate / sampleRate;
        auto k = static_cast<std::size_t>(position);
        double fraction = position - double(k);
        std::size_t next = std::min(k + 1, frames - 1);
        for (unsigned side = 0; side < 2; ++side)
            out.push_back(float(stereo(k, side) * (1 - fraction) + stereo(next, side) * fraction));
    }
    return out;
}

std::optional<std::vector<float>> decoded(const std::filesystem::path& file) {
    auto bytes = regularfile::read(file, maximumFileBytes, true);
    if (!bytes) return std::nullopt;
    return decodedWAV(*bytes);
}

// The 105,840 samples are 1.2 s of stereo, so 24 bars cover 4410 samples, or 50 ms, each. Bars
// past the end of a shorter sound stay 0. Heights are relative to the peak of the whole sound,
// even beyond the part drawn.
std::vector<float> outline(const std::vector<float>& samples, int bars) {
    bars = std::max(bars, 1);
    float peak = 0;
    for (float v : samples) peak = std::max(peak, std::fabs(v));
    std::size_t step = 105840 / std::size_t(bars);
    std::size_t count = samples.size();
    std::vector<float> heights;
    heights.reserve(std::size_t(bars));
    for (std::size_t i = 0; i < std::size_t(bars); ++i) {
        std::size_t from = std::min(i * step, count), to = std::min((i + 1) * step, count);
        float top = 0;
        for (std::size_t k = from; k < to; ++k) top = std::max(top, std::fabs(samples[k]));
        // The power of 0.6 lifts quiet parts: a tenth of the peak is drawn at about a quarter of
        // the height.
        heights.push_back(peak == 0 ? 0.0f : float(std::pow(double(top / peak), 0.6)));
    }
    return heights;
}

// Follows the same preference as AlertSoundLibrary: the recording first, and the synthesizer when
// there is none or it can't be decoded.
std::vector<float> outline(Event event, Theme theme, int bars, const std::filesystem::path& resources) {
    if (auto file = recorded(event, theme, resources))
        if (auto samples = decoded(*file)) return outline(*samples, bars);
    return outline(render(event, theme), bars);
}

}  // namespace AlertSound

// These words go into cache keys and sample file names through cacheKey, so changing one means
// renaming its recordings.
std::string_view rawValue(AlertSound::Interface sound) {
    switch (sound) {
    case AlertSound::Interface::expand: return "expand";
    case AlertSound::Interface::collapse: return "collapse";
    case AlertSound::Interface::card: return "card";
    case AlertSound::Interface::approve: return "approve";
    case AlertSound::Interface::deny: return "deny";
    case AlertSound::Interface::drop: return "drop";
    }
    return "";
}

std::optional<AlertSound::Interface> AlertSoundInterfaces::fromRawValue(std::string_view raw) {
    return rawvalues::find(allCases, raw);
}

}  // namespace veviva
