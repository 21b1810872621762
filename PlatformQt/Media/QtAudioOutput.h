#pragma once
// The sound system through Qt Multimedia: every clip and the speech stream play through a
// QAudioSink on the GUI thread; callers on other threads hand their requests over.
#include "Platform/Media/AudioOutput.h"

#include <QObject>

#include <memory>

namespace veviva {

class QtAudioOutput final : public audio::AudioOutput {
public:
    // Call on the GUI thread, after the application object exists.
    QtAudioOutput();
    ~QtAudioOutput() override;

    // A default output device is there.
    bool isAvailable() const override;
    std::shared_ptr<audio::Clip> clip(const std::string& wavBytes) override;
    std::unique_ptr<audio::Stream> openStream(int sampleRate) override;

private:
    std::unique_ptr<QObject> context_;  // lives on the GUI thread; requests run on it
};

}  // namespace veviva
