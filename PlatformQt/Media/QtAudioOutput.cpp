/*
 * Plays sound through Qt's audio sinks in two ways: clips parsed from WAV bytes and kept ready to
 * restart, and streams fed with float samples while they play. Sinks and timers belong to the
 * thread of context_, so the methods post their work there through onGuiThread. A stream's samples
 * cross threads in a QueueDevice, and its State is shared with the posted work. Clips and streams
 * keep a plain pointer to the context, so QtAudioOutput has to outlive them.
 */
#include "PlatformQt/Media/QtAudioOutput.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <cstring>
#include <deque>
#include <mutex>

namespace veviva {

namespace {

std::uint32_t read32(const std::string& b, std::size_t at) {
    std::uint32_t v;
    // Copied because a field may sit at an unaligned offset; the caller must have checked that the
    // bytes are there.
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
std::uint16_t read16(const std::string& b, std::size_t at) {
    std::uint16_t v;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}

// The PCM data and format of a 16-bit integer WAV file, the only kind our sounds are.
bool parseWAV(const std::string& bytes, QAudioFormat& format, QByteArray& pcm) {
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return false;
    std::size_t at = 12;
    bool haveFormat = false;
    // A chunk header takes 8 bytes, so a shorter rest ends the walk. This also keeps body within
    // the bytes, and the subtraction below cannot wrap.
    while (at + 8 <= bytes.size()) {
        std::string id = bytes.substr(at, 4);
        std::size_t size = read32(bytes, at + 4), body = at + 8;
        // A chunk that claims more than the file holds is cut to what is there: a size of 1000
        // with 600 bytes left gives 600.
        std::size_t available = std::min(size, bytes.size() - body);
        if (id == "fmt " && available >= 16) {
            // The first field is the encoding, where 1 is plain PCM, and the one at 14 is the bits
            // per sample. Another value ends the parse at once.
            if (read16(bytes, body) != 1 || read16(bytes, body + 14) != 16) return false;
            format.setChannelCount(read16(bytes, body + 2));
            format.setSampleRate(int(read32(bytes, body + 4)));
            format.setSampleFormat(QAudioFormat::Int16);
            haveFormat = true;
        } else if (id == "data") {
            pcm = QByteArray(bytes.data() + body, qsizetype(available));
        }
        // Chunks are padded to an even length: a body at 44 with size 5 puts the next header at
        // 50. Chunks of other kinds are stepped over the same way.
        at = body + size + (size & 1);
    }
    // Rates no recorder uses are refused rather than handed to the sound system.
    return haveFormat && format.channelCount() > 0 && format.sampleRate() >= 8000 && format.sampleRate() <= 192000;
}

void onGuiThread(QObject* context, std::function<void()> work) {
    // Queued even when the caller is on the context's own thread, so the work runs after the
    // caller returns and in the order posted. Work still pending when the context is destroyed is
    // dropped.
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

// Keeps the PCM in a buffer that is rewound for a restart, so playing again needs no parsing.
// Buffer and sink are children of the context and are made on its thread.
class QtClip final : public audio::Clip {
public:
    QtClip(QObject* context, QAudioFormat format, QByteArray pcm) : context_(context) {
        onGuiThread(context, [this, format, pcm] {
            buffer_ = new QBuffer(context_);
            buffer_->setData(pcm);
            buffer_->open(QIODevice::ReadOnly);
            sink_ = new QAudioSink(QMediaDevices::defaultAudioOutput(), format, context_);
        });
    }
    ~QtClip() override {
        // The clip is gone by the time the posted work runs, so it captures these pointers and not
        // this. They turn null if the context has deleted its children first.
        QPointer<QAudioSink> sink = sink_;
        QPointer<QBuffer> buffer = buffer_;
        onGuiThread(context_, [sink, buffer] {
            // The sink goes before the buffer it reads from.
            delete sink.data();
            delete buffer.data();
        });
    }
    void restart(float volume) override {
        onGuiThread(context_, [this, volume] {
            if (!sink_) return;
            // Stopping first lets the buffer be rewound while nothing reads it, so a clip still
            // sounding starts over from its beginning.
            sink_->stop();
            buffer_->seek(0);
            sink_->setVolume(volume);
            sink_->start(buffer_);
        });
    }

private:
    QObject* context_;
    QAudioSink* sink_ = nullptr;
    QBuffer* buffer_ = nullptr;
};

// Hands the sink whatever is queued; silence is never invented, the sink just waits.
class QueueDevice final : public QIODevice {
public:
    void push(const QByteArray& bytes) {
        std::lock_guard lock(mutex_);
        pending_.append(bytes);
        total_ += bytes.size();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        pending_.clear();
    }
    qint64 total() const {
        std::lock_guard lock(mutex_);
        return total_;
    }
    qint64 bytesAvailable() const override {
        std::lock_guard lock(mutex_);
        return pending_.size() + QIODevice::bytesAvailable();
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 max) override {
        std::lock_guard lock(mutex_);
        // An empty queue gives 0, meaning nothing at the moment, where -1 would signal an error or
        // the end.
        qint64 n = std::min<qint64>(max, pending_.size());
        std::memcpy(data, pending_.constData(), size_t(n));
        pending_.remove(0, n);
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    mutable std::mutex mutex_;
    QByteArray pending_;
    qint64 total_ = 0;
};

// Two locks with separate duties: mutex_ guards the playing_ and stopped_ flags, while State has
// its own and is held by shared pointer, because posted work can run after the stream is
// destroyed.
class QtStream final : public audio::Stream {
public:
    QtStream(QObject* context, int sampleRate) : context_(context) {
        format_.setChannelCount(1);
        format_.setSampleRate(sampleRate);
        format_.setSampleFormat(QAudioFormat::Float);
        device_ = std::make_shared<QueueDevice>();
        device_->open(QIODevice::ReadOnly);
    }
    ~QtStream() override { stop(); }

    void schedule(std::vector<float> samples) override {
        // Held through the push, so once stop has set stopped_ no further samples can slip in
        // behind its clear.
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        device_->push(QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float))));
    }
    void play() override {
        std::lock_guard lock(mutex_);
        if (stopped_ || playing_) return;
        playing_ = true;
        auto device = device_;
        auto format = format_;
        auto state = state_;
        onGuiThread(context_, [device, format, state] {
            std::lock_guard lock(state->mutex);
            // stop may have come between play and this work; no sink is made then.
            if (state->stopped) return;
            state->sink = new QAudioSink(QMediaDevices::defaultAudioOutput(), format);
            state->sink->start(device.get());
            // Tells waiters once everything queued has been heard.
            state->timer = new QTimer;
            QObject::connect(state->timer, &QTimer::timeout, [device, format, state] {
                std::vector<std::function<void()>> ready;
                {
                    std::lock_guard lock(state->mutex);
                    // stop has already taken the sink away, and it hands the waiters over itself.
                    if (!state->sink) return;
                    // An empty queue is not enough, as the sink may still hold samples it has not
                    // played. At 24000 Hz, half a second processed is 24000 * 4 * 0.5 = 48000
                    // bytes, and waiters are released once that reaches the total pushed.
                    qint64 heardBytes = format.bytesForDuration(state->sink->processedUSecs());
                    if (device->bytesAvailable() > 0 || heardBytes < device->total()) return;
                    ready.swap(state->waits);
                }
                // Run outside the lock, since a waiter may call whenPlayedBack or stop, which take
                // the same non-recursive mutex.
                for (auto& done : ready) done();
            });
            // Playback is polled, so a waiter may hear of the end some 40 ms late.
            state->timer->start(40);
        });
    }
    bool isPlaying() const override {
        std::lock_guard lock(mutex_);
        return playing_ && !stopped_;
    }
    void whenPlayedBack(std::function<void()> done) override {
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->stopped) {
                state_->waits.push_back(std::move(done));
                return;
            }
        }
        // After a stop no timer is left to run it, so it runs at once on the caller's thread.
        done();
    }
    void stop() override {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        device_->clear();
        std::vector<std::function<void()>> waiting;
        {
            std::lock_guard lock(state_->mutex);
            // A second stop, such as the destructor's after an explicit one, ends here, so the
            // waiters are not run twice.
            if (state_->stopped) return;
            state_->stopped = true;
            waiting.swap(state_->waits);
        }
        auto state = state_;
        auto device = device_;
        // The device is captured to stay alive until the sink reading from it has been stopped.
        onGuiThread(context_, [state, device] {
            std::lock_guard lock(state->mutex);
            if (state->timer) state->timer->deleteLater();
            if (state->sink) {
                state->sink->stop();
                state->sink->deleteLater();
            }
            state->timer = nullptr;
            state->sink = nullptr;
        });
        // Waiters are released on the stopping thread even if part of the queue was not heard, so
        // nobody waits on a stopped stream.
        for (auto& done : waiting) done();
    }

private:
    struct State {
        std::mutex mutex;
        QAudioSink* sink = nullptr;
        QTimer* timer = nullptr;
        bool stopped = false;
        std::vector<std::function<void()>> waits;
    };
    QObject* context_;
    QAudioFormat format_;
    std::shared_ptr<QueueDevice> device_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    mutable std::mutex mutex_;
    bool playing_ = false;
    bool stopped_ = false;
};

}  // namespace

// The context belongs to the thread that constructs this object, and posted audio work runs there,
// so that thread needs a running event loop.
QtAudioOutput::QtAudioOutput() : context_(std::make_unique<QObject>()) {}

QtAudioOutput::~QtAudioOutput() = default;

bool QtAudioOutput::isAvailable() const { return !QMediaDevices::defaultAudioOutput().isNull(); }

std::shared_ptr<audio::Clip> QtAudioOutput::clip(const std::string& wavBytes) {
    QAudioFormat format;
    QByteArray pcm;
    if (!parseWAV(wavBytes, format, pcm)) return nullptr;
    return std::make_shared<QtClip>(context_.get(), format, pcm);
}

std::unique_ptr<audio::Stream> QtAudioOutput::openStream(int sampleRate) {
    // Without an output device a stream is refused with an exception, whereas clip returns null
    // for bytes it cannot parse.
    if (!isAvailable()) throw audio::AudioError(audio::UnavailableAudioOutput::message);
    return std::make_unique<QtStream>(context_.get(), sampleRate);
}

}  // namespace veviva
