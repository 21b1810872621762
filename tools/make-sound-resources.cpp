// Makes the recorded sound resources of the program (resources/sounds/): the nine event
// samples of the "zezurizu" theme, the wood theme's "prompt-submitted" whoosh and three
// takes of each interface sound. Run once by hand; the results are checked in and the
// build never runs this.
//
// From the repository root:
//   g++ -std=c++20 -O2 -I. tools/make-sound-resources.cpp VevivaCore/Alerts/AlertSound.cpp
//   VevivaCore/Monitor/AlertSoundVocabulary.cpp -o make-sounds
//   ./make-sounds resources/sounds
#include "VevivaCore/Alerts/AlertSound.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numbers>
#include <vector>

using namespace veviva;
namespace fs = std::filesystem;

namespace {

constexpr double pi = std::numbers::pi;
constexpr int rate = 44100;

struct Stereo {
    std::vector<double> left, right;
    explicit Stereo(std::size_t n) : left(n, 0.0), right(n, 0.0) {}
    std::size_t size() const { return left.size(); }
};

// A thumb-piano tine: a bright strike that settles into a round fundamental, with the
// tine's inharmonic overtone and a short wooden knock under it.
double kalimba(double t, double f, double brightness) {
    double attack = std::min(t / 0.002, 1.0);
    double body = std::exp(-t / 0.45) * std::sin(2 * pi * f * t);
    double second = 0.22 * std::exp(-t / 0.18) * std::sin(2 * pi * f * 2.01 * t);
    double tine = brightness * 0.35 * std::exp(-t / 0.035) * std::sin(2 * pi * f * 5.93 * t);
    double knock = 0.25 * std::exp(-t / 0.008) * std::sin(2 * pi * 180 * t);
    return attack * (body + second + tine + knock);
}

// A soft tap on a wooden box: a damped low resonance with a noisy edge.
double tap(double t, double f, std::uint64_t& noise) {
    noise ^= noise << 13;
    noise ^= noise >> 7;
    noise ^= noise << 17;
    double n = double(static_cast<std::int64_t>(noise)) / 9223372036854775808.0;
    return std::exp(-t / 0.03) * std::sin(2 * pi * f * t) + 0.15 * std::exp(-t / 0.004) * n;
}

void addNote(Stereo& s, double at, double freq, double gain, double pan, double brightness) {
    auto start = static_cast<std::size_t>(at * rate);
    double theta = (pan + 1) * pi / 4;
    for (std::size_t k = 0; start + k < s.size(); ++k) {
        double v = kalimba(double(k) / rate, freq, brightness) * gain;
        s.left[start + k] += std::cos(theta) * v;
        s.right[start + k] += std::sin(theta) * v;
    }
}

void addTap(Stereo& s, double at, double freq, double gain, double pan, std::uint64_t seed) {
    auto start = static_cast<std::size_t>(at * rate);
    double theta = (pan + 1) * pi / 4;
    for (std::size_t k = 0; start + k < s.size(); ++k) {
        double v = tap(double(k) / rate, freq, seed) * gain;
        s.left[start + k] += std::cos(theta) * v;
        s.right[start + k] += std::sin(theta) * v;
    }
}

// A breath of band-passed noise sweeping upwards, panned left to right.
void addWhoosh(Stereo& s, double length, double from, double to, std::uint64_t seed) {
    std::size_t m = std::min<std::size_t>(s.size(), std::size_t(length * rate));
    double low = 0, band = 0;
    for (std::size_t n = 0; n < m; ++n) {
        double u = double(n) / double(m);
        double envelope = std::sin(pi * std::pow(u, 0.6)) * (1 - u);
        double centre = from * std::pow(to / from, u);
        double c = 2 * std::sin(pi * std::min(centre, 9000.0) / rate);
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        double noise = double(static_cast<std::int64_t>(seed)) / 9223372036854775808.0;
        low += c * band;
        band += c * (noise - low - 0.35 * band);
        double theta = (1 + (-0.5 + u)) * pi / 4;
        s.left[n] += std::cos(theta) * band * envelope;
        s.right[n] += std::sin(theta) * band * envelope;
    }
}

// Fades the end and brings the loudest 0.4 s to the given root-mean-square level.
std::vector<float> master(Stereo s, double level) {
    std::size_t n = s.size();
    std::size_t fade = std::min<std::size_t>(n, std::size_t(0.08 * rate));
    for (std::size_t i = n - fade; i < n; ++i) {
        double g = (1 + std::cos(pi * double(i - (n - fade)) / double(fade))) / 2;
        s.left[i] *= g * g;
        s.right[i] *= g * g;
    }
    std::size_t window = std::min<std::size_t>(n, 17640);
    double energy = 0, peak = 0;
    for (std::size_t i = 0; i < n; ++i) {
        energy += s.left[i] * s.left[i] + s.right[i] * s.right[i];
        if (i >= window) energy -= s.left[i - window] * s.left[i - window] + s.right[i - window] * s.right[i - window];
        peak = std::max(peak, energy);
    }
    double gain = peak > 0 ? level / std::sqrt(peak / (2.0 * double(window))) : 0;
    std::vector<float> out;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(float(gain * s.left[i]));
        out.push_back(float(gain * s.right[i]));
    }
    return out;
}

void save(const fs::path& file, const std::vector<float>& samples) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    auto bytes = AlertSound::wav(samples);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    std::cout << file.string() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    fs::path root = argc > 1 ? argv[1] : "resources/sounds";
    const double base = 523.25;  // C5, the key of every synthesized theme too

    // Event samples: the events' own phrases on the thumb piano, a tap under the first note.
    for (auto event : AlertSoundEvents::allCases) {
        auto notes = AlertSound::phrase(event);
        double length = notes.back().at + 0.9;
        Stereo s(std::size_t(length * rate));
        if (event == AlertSound::Event::promptSubmitted) {
            addWhoosh(s, 0.16, 900, 3200, 0x2545F4914F6CDD1Dull);
            Stereo shortOne(std::size_t(0.22 * rate));
            addWhoosh(shortOne, 0.16, 900, 3200, 0x2545F4914F6CDD1Dull);
            save(root / "zezurizu" / "promptSubmitted.wav", master(shortOne, 0.04));
            continue;
        }
        for (const auto& note : notes) addNote(s, note.at, base * std::pow(2.0, note.step / 12), note.gain, note.pan, 1.0);
        addTap(s, 0, 220, 0.3, 0, 0x9E3779B97F4A7C15ull);
        save(root / "zezurizu" / (std::string(rawValue(event)) + ".wav"), master(s, 0.08));
    }

    // The wood theme's recorded whoosh: a shorter, darker breath.
    {
        Stereo s(std::size_t(0.2 * rate));
        addWhoosh(s, 0.14, 600, 2400, 0xD1B54A32D192ED03ull);
        save(root / "prompt-submitted.wav", master(s, 0.04));
    }

    // Interface takes, about 14 dB under the alerts (0.08 × 10^(−14/20) ≈ 0.016): three
    // takes each, a few cents apart and with slightly different touch.
    struct Cue {
        AlertSound::Interface sound;
        std::vector<AlertSound::Note> notes;
    };
    std::vector<Cue> cues = {
        {AlertSound::Interface::expand, {{0.0, 0, 0.8, -0.2}, {0.05, 7, 0.9, 0.2}}},
        {AlertSound::Interface::collapse, {{0.0, 7, 0.8, 0.2}, {0.05, 0, 0.9, -0.2}}},
        {AlertSound::Interface::card, {{0.0, 12, 0.9, 0}}},
        {AlertSound::Interface::approve, {{0.0, 4, 0.8, 0}, {0.06, 12, 1.0, 0}}},
        {AlertSound::Interface::deny, {{0.0, -3, 0.9, 0}, {0.07, -8, 0.8, 0}}},
        {AlertSound::Interface::drop, {{0.0, -5, 0.9, 0}}},
    };
    const double cents[3] = {0, 9, -7};
    const double touch[3] = {1.0, 0.8, 1.2};
    for (const auto& cue : cues) {
        for (int take = 1; take <= 3; ++take) {
            Stereo s(std::size_t((cue.notes.back().at + 0.35) * rate));
            for (const auto& note : cue.notes) {
                double f = base * std::pow(2.0, (note.step + cents[take - 1] / 100) / 12);
                addNote(s, note.at * (1 + 0.1 * (take - 2)), f, note.gain, note.pan, touch[take - 1]);
            }
            addTap(s, 0, 260 + 20 * take, 0.2, 0, 0xA0761D6478BD642Full * std::uint64_t(take));
            save(root / (AlertSound::interfaceResourceName(cue.sound, take) + ".wav"), master(s, 0.016));
        }
    }
    return 0;
}
