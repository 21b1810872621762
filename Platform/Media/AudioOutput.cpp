/*
 * Keeps an in-memory record of sound requests instead of playing them. Clips and streams handed
 * out hold a reference to the output that made them and an index into its vectors, so that output
 * must outlive them. One mutex guards the shared record. Observers and playback callbacks are
 * taken out under the lock but run after it is released, so they may call back into the output. A
 * stream's waiting callbacks run when it is stopped or when playback is declared finished.
 */
#include "Platform/Media/AudioOutput.h"

namespace veviva::audio {

class RecordingAudioOutput::RecordingClip final : public Clip {
public:
    RecordingClip(RecordingAudioOutput& owner, std::size_t index) : owner_(owner), index_(index) {}
    void restart(float volume) override {
        std::lock_guard lock(owner_.mutex_);
        owner_.restarts_.push_back({index_, volume});
    }

private:
    RecordingAudioOutput& owner_;
    std::size_t index_;
};

class RecordingAudioOutput::RecordingStream final : public Stream {
public:
    RecordingStream(RecordingAudioOutput& owner, std::size_t index) : owner_(owner), index_(index) {}
    void schedule(std::vector<float> samples) override {
        std::function<void(std::size_t)> observer;
        {
            std::lock_guard lock(owner_.mutex_);
            auto& record = owner_.streams_[index_];
            if (record.stopped) {
                // Samples that arrive after stop are only counted: they join no record and the
                // observer is not told.
                record.scheduledAfterStop += samples.size();
                return;
            }
            record.samples.insert(record.samples.end(), samples.begin(), samples.end());
            observer = owner_.onSchedule_;
        }
        if (observer) observer(index_);
    }
    void play() override {
        std::lock_guard lock(owner_.mutex_);
        auto& record = owner_.streams_[index_];
        // Only the first play() of a stream that was not stopped counts, so samplesBeforePlay
        // stays fixed: two chunks of 100 samples, then play(), then a third chunk leave it at 200.
        if (record.stopped || record.playing) return;
        record.playing = true;
        record.samplesBeforePlay = record.samples.size();
    }
    bool isPlaying() const override {
        std::lock_guard lock(owner_.mutex_);
        return owner_.streams_[index_].playing;
    }
    void whenPlayedBack(std::function<void()> done) override {
        std::function<void(std::size_t)> observer;
        bool registered = false;
        {
            std::lock_guard lock(owner_.mutex_);
            auto& record = owner_.streams_[index_];
            ++record.playedBackWaits;
            // The callback waits unless the stream is stopped, or is playing with instant playback
            // on. Even in instant mode, a stream not yet playing keeps its callback.
            if (!record.stopped && !(owner_.instant_ && record.playing)) {
                owner_.waits_[index_].push_back(std::move(done));
                observer = owner_.onWait_;
                registered = true;
            }
        }
        if (registered) {
            if (observer) observer(index_);
            return;
        }
        done();
    }
    void stop() override {
        std::vector<std::function<void()>> waiting;
        {
            std::lock_guard lock(owner_.mutex_);
            auto& record = owner_.streams_[index_];
            record.stopped = true;
            record.playing = false;
            // Swapping the list out under the lock makes each callback run once; a second stop()
            // finds nothing left.
            waiting.swap(owner_.waits_[index_]);
        }
        for (auto& done : waiting) done();
    }

private:
    RecordingAudioOutput& owner_;
    std::size_t index_;
};

std::shared_ptr<Clip> RecordingAudioOutput::clip(const std::string& wavBytes) {
    // The length test comes first: on a string shorter than 8 bytes, compare() at position 8 would
    // throw.
    if (wavBytes.size() < 44 || wavBytes.compare(0, 4, "RIFF") != 0 || wavBytes.compare(8, 4, "WAVE") != 0) return nullptr;
    std::lock_guard lock(mutex_);
    clips_.push_back(wavBytes);
    return std::make_shared<RecordingClip>(*this, clips_.size() - 1);
}

std::unique_ptr<Stream> RecordingAudioOutput::openStream(int sampleRate) {
    std::lock_guard lock(mutex_);
    if (failStreams_) throw AudioError(UnavailableAudioOutput::message);
    streams_.push_back({.sampleRate = sampleRate});
    // Grows in step with streams_, because a stream uses one index for both.
    waits_.emplace_back();
    return std::make_unique<RecordingStream>(*this, streams_.size() - 1);
}

std::vector<std::string> RecordingAudioOutput::clips() const {
    std::lock_guard lock(mutex_);
    return clips_;
}

std::vector<RecordingAudioOutput::Restart> RecordingAudioOutput::restarts() const {
    std::lock_guard lock(mutex_);
    return restarts_;
}

std::vector<RecordingAudioOutput::StreamRecord> RecordingAudioOutput::streams() const {
    std::lock_guard lock(mutex_);
    return streams_;
}

void RecordingAudioOutput::failStreams(bool fail) {
    std::lock_guard lock(mutex_);
    failStreams_ = fail;
}

void RecordingAudioOutput::finishPlayback() {
    std::vector<std::function<void()>> waiting;
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < waits_.size(); ++i) {
            // Streams not yet playing keep their waits for a later call or for stop().
            if (!streams_[i].playing) continue;
            for (auto& done : waits_[i]) waiting.push_back(std::move(done));
            waits_[i].clear();
        }
    }
    for (auto& done : waiting) done();
}

void RecordingAudioOutput::onWait(std::function<void(std::size_t)> observer) {
    std::lock_guard lock(mutex_);
    onWait_ = std::move(observer);
}

void RecordingAudioOutput::setInstantPlayback(bool instant) {
    std::lock_guard lock(mutex_);
    instant_ = instant;
}

void RecordingAudioOutput::onSchedule(std::function<void(std::size_t)> observer) {
    std::lock_guard lock(mutex_);
    onSchedule_ = std::move(observer);
}

}  // namespace veviva::audio
