#pragma once
// What the program needs of the sound system: short sounds loaded once and restarted at
// will (alerts and interface sounds), and one stream of mono PCM fed while it plays (speech).
// The application plugs in the desktop's backend; tests use the recording one, which plays
// nothing and tells what would have been heard.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace veviva::audio {

class AudioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One loaded sound. restart() stops a playback still running, rewinds and plays at the
// volume (0…1). Returns at once.
class Clip {
public:
    virtual ~Clip() = default;
    virtual void restart(float volume) = 0;
};

// A stream of mono float samples at a fixed rate. Any thread; every member is safe to call
// while another thread stops the stream.
class Stream {
public:
    virtual ~Stream() = default;
    // Queues samples behind those already queued.
    virtual void schedule(std::vector<float> samples) = 0;
    // Starts playing what is queued (and whatever is queued later).
    virtual void play() = 0;
    virtual bool isPlaying() const = 0;
    // `done` runs, on any thread, once everything queued so far has been heard, or once the
    // stream is stopped (at once when it already is).
    virtual void whenPlayedBack(std::function<void()> done) = 0;
    // Silences the stream now and drops what is queued.
    virtual void stop() = 0;
};

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    virtual bool isAvailable() const = 0;
    // A clip from the bytes of a WAV file; nothing when they cannot be played.
    virtual std::shared_ptr<Clip> clip(const std::string& wavBytes) = 0;
    // Throws AudioError when no stream can be opened.
    virtual std::unique_ptr<Stream> openStream(int sampleRate) = 0;
};

// Without a sound system: nothing loads, no stream opens.
class UnavailableAudioOutput final : public AudioOutput {
public:
    static constexpr const char* message = "没有可用的音频输出设备";
    bool isAvailable() const override { return false; }
    std::shared_ptr<Clip> clip(const std::string&) override { return nullptr; }
    std::unique_ptr<Stream> openStream(int) override { throw AudioError(message); }
};

// Plays nothing and records everything: which clips were made, each restart with its
// volume, and every stream's samples, start and stop. Playback of a stream ends only when
// the test says so (finishPlayback), or when the stream is stopped.
class RecordingAudioOutput final : public AudioOutput {
public:
    struct Restart {
        std::size_t clip;  // index into clips()
        float volume;
        bool operator==(const Restart&) const = default;
    };
    struct StreamRecord {
        int sampleRate = 0;
        std::vector<float> samples;
        std::size_t samplesBeforePlay = 0;  // queued when play() first came
        bool playing = false;
        bool stopped = false;
        std::size_t scheduledAfterStop = 0;
        std::size_t playedBackWaits = 0;
    };

    bool isAvailable() const override { return true; }
    std::shared_ptr<Clip> clip(const std::string& wavBytes) override;
    std::unique_ptr<Stream> openStream(int sampleRate) override;

    // The bytes of each clip made, in order.
    std::vector<std::string> clips() const;
    std::vector<Restart> restarts() const;
    std::vector<StreamRecord> streams() const;
    // Refuse the next streams (their engine "cannot start").
    void failStreams(bool fail);
    // Every stream has played what it holds: the waits of whenPlayedBack run.
    void finishPlayback();
    // Runs `observer` on the thread of each schedule(), after it was recorded.
    void onSchedule(std::function<void(std::size_t stream)> observer);
    // Runs `observer` on the thread of each whenPlayedBack(), once its wait is registered.
    void onWait(std::function<void(std::size_t stream)> observer);
    // Playing streams play back at once: whenPlayedBack() of a playing stream returns done.
    void setInstantPlayback(bool instant);

private:
    class RecordingClip;
    class RecordingStream;
    friend class RecordingClip;
    friend class RecordingStream;

    mutable std::mutex mutex_;
    std::vector<std::string> clips_;
    std::vector<Restart> restarts_;
    std::vector<StreamRecord> streams_;
    std::vector<std::vector<std::function<void()>>> waits_;
    std::function<void(std::size_t)> onSchedule_;
    std::function<void(std::size_t)> onWait_;
    bool failStreams_ = false;
    bool instant_ = false;
};

}  // namespace veviva::audio
