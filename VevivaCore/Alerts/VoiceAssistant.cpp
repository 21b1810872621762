/*
 * Takes session events from a short queue and speaks them one at a time. announce filters and
 * queues an event, speakNext takes the front one and sets busy_, compose finds the wording, play
 * publishes and speaks it, and finish clears busy_ and starts the next. Each path a task can take
 * has to end in finish, because a busy_ that stays set would hold the queue for good. Members
 * belong to the main queue: the work on the executor uses copies of the services and posts its
 * result back, where the lifetime watch is checked before the assistant is touched.
 */
#include "VevivaCore/Alerts/VoiceAssistant.h"

#include "Platform/Log.h"
#include "VevivaCore/AI/SessionArtifacts.h"
#include "VevivaCore/AI/SessionDigest.h"
#include "VevivaCore/Support/Redaction.h"
#include "VevivaCore/Support/Uuid.h"

namespace veviva {

namespace {

constexpr const char* category = "voice";

}  // namespace

// One announcement from leaving the queue until finish. The executor reads announcement, recent
// and cancellation, while the flags, said and the timer are used on the main queue only.
struct VoiceAssistant::Task {
    Announcement announcement;
    std::vector<std::string> recent;
    // cancellation reaches into a speaker that is blocking another thread; cancelled is the main
    // queue's own note that the task was stopped.
    std::shared_ptr<SpeechCancellation> cancellation = std::make_shared<SpeechCancellation>();
    bool cancelled = false;
    bool holding = false;
    bool finished = false;
    std::optional<Speaking> said;
    ScheduledWork holdTimer;
};

VoiceAssistant::VoiceAssistant(Services services) : services_(std::move(services)) {
    if (!services_.clock) services_.clock = Clock::system();
    if (!services_.executor) services_.executor = BackgroundExecutor::system();
    std::optional<Date> until;
    // A mute that has run out while the app was closed is dropped, and passing nothing on also
    // removes the stored key. A stored time equal to now already counts as over.
    if (auto stored = services_.defaults->doubleValue(mutedUntilKey)) {
        auto date = dateFromSeconds(*stored);
        if (date > services_.clock->now()) until = date;
    }
    setMutedUntil(until);
}

// The lifetime ends first, so results posted later return before using the assistant. Cancelling
// then lets a blocked speaker return early; the tasks and tokens live on in the lambdas that share
// them.
VoiceAssistant::~VoiceAssistant() {
    alive_.end();
    if (current_) current_->cancellation->cancel();
    if (previewing_) previewing_->cancel();
}

// Expiry is worked out on each call. Nothing resets mutedUntil_ when its time passes.
bool VoiceAssistant::isMuted() const {
    auto until = mutedUntil_.current();
    return until && *until > services_.clock->now();
}

bool VoiceAssistant::isOn() const {
    auto config = VoiceConfig::load(services_.store);
    return config.enabled && !config.apiKey.empty() && !isMuted();
}

void VoiceAssistant::setMutedUntil(std::optional<Date> until) {
    mutedUntil_.forceSet(until);
    if (until) services_.defaults->set(mutedUntilKey, secondsSinceEpoch(*until));
    else services_.defaults->remove(mutedUntilKey);
}

void VoiceAssistant::announce(const Announcement& announcement) {
    auto now = services_.clock->now();
    // Pruned before the isOn check, so the map also shrinks while speech is off. A key recorded at
    // second 0 still blocks at 599 and is gone at 600.
    std::erase_if(spoken_, [&](const auto& entry) { return secondsBetween(entry.second, now) >= repeatWindow; });
    if (!isOn()) return;
    auto key = announcement.key();
    if (spoken_.contains(key)) return;
    // Recorded on entering the queue, not on being spoken: an event that is later pushed out or
    // goes stale still blocks its repeats. Events that arrive while speech is off are not
    // recorded.
    spoken_[key] = now;
    auto id = announcement.session.id();
    // A session has at most one waiting entry; the newer event replaces the older and goes to the
    // back. With three sessions queued, a fourth pushes out the oldest.
    std::erase_if(queue_, [&](const Announcement& waiting) { return waiting.session.id() == id; });
    queue_.push_back(announcement);
    if (queue_.size() > queueLimit) queue_.pop_front();
    speakNext();
}

void VoiceAssistant::speakNext() {
    if (busy_) return;
    // Muting leaves the queue as it is. Entries that outlast the mute meet the age check in
    // compose.
    if (queue_.empty() || isMuted()) return;
    busy_ = true;
    auto task = std::make_shared<Task>();
    task->announcement = queue_.front();
    queue_.pop_front();
    task->recent = recentLines_;
    current_ = task;
    compose(task);
}

std::string VoiceAssistant::systemText() {
    return "你是 Zadadizu，用户身边的 AI 搭档，替他盯着几个 AI 编程任务，现在用语音跟他说一句话。\n"
           "- 像熟悉的同事随口一说：先点出是哪个任务，再说关键结果，或者要他做什么。\n"
           "- 用它现在在做的事或项目名称呼任务。标题是会话开头自动起的，常常早已过时；和最近的要求、对话对不上时，以最近的要求和对话为准。\n"
           "- 口语、简短、有信息量，15 到 30 个字。\n"
           "- 完成时说清结果（产出了什么、测试过没过）；等他确认、向他提问、失败时，直接说要他做什么。\n"
           "- 助手最后如果在问他（要不要继续、选哪个方案、先做哪步），就说成在等他拍板，并点出要他决定什么，不要说成做完了。\n"
           "- 每次措辞都要变化，不说套话。禁止出现：不用你操心、不用您操心、有空看一眼、请查看、辛苦了、为您、主人。\n"
           "- 只依据给出的事实，不编造，不预测还没发生的事（比如\"马上出\"\"快好了\"）。不用表情、符号和 Markdown，只输出这句话。\n"
           "例：图标角标那边改完了，构建也过了。／MV 动画在等你拍板风格。／系分文档更新好了，多了两份文件。／部署挂了，依赖没装上。";
}

std::string VoiceAssistant::style(Announcement::Kind kind) {
    switch (kind) {
    case Announcement::Kind::completed: return "用轻松、亲切的语气说这句话，像坐在旁边的同事小声告诉你，语速自然。";
    case Announcement::Kind::failed: return "用带一点关切、平稳的语气说这句话，像同事提醒你出了点状况，不要夸张。";
    case Announcement::Kind::waiting:
    case Announcement::Kind::permission:
    case Announcement::Kind::question: return "用礼貌、温和的语气说这句话，像同事轻声叫你一下，语速自然。";
    }
    return "";
}

std::string VoiceAssistant::userText(const Announcement& announcement, const std::vector<std::string>& files,
                                     const std::string& conversation, const std::vector<std::string>& recent) {
    auto text = announcement.facts(files, conversation);
    if (!recent.empty()) {
        text += "\n\n你最近说过（这次换个说法，开头结尾都别重复）：\n";
        for (std::size_t i = 0; i < recent.size(); ++i) text += (i ? "\n" : "") + recent[i];
    }
    return text;
}

// Chooses between silence, the fixed sentence and the chat model on the executor, since settings
// and the session log are read from disk. A stop meanwhile does not interrupt this work; play sees
// the cancelled flag afterwards.
void VoiceAssistant::compose(std::shared_ptr<Task> task) {
    enum class Outcome { nothing, fallback, chat };
    struct Composed {
        Outcome outcome = Outcome::nothing;
        std::string user;
        AISummaryConfig ai;
    };
    services_.executor->run([this, task, store = services_.store, clock = services_.clock, watching = services_.watching,
                             queue = services_.mainQueue, alive = alive_.watch()] {
        Composed composed;
        try {
            const auto& a = task->announcement;
            auto voice = VoiceConfig::load(store);
            composed.ai = AISummaryConfig::load(store);
            // Checked again because settings can change while an event waits. The skipping
            // branches leave the outcome at nothing, which still goes through finish; an event is
            // skipped from an age of 60 seconds on.
            if (!voice.enabled || voice.apiKey.empty()) {
                // switched off after it was queued
            } else if (secondsBetween(a.at, clock->now()) >= staleAfter) {
                // stale
            } else if (watching && watching->isWatching(a.session)) {
                Log::info(category, "skip " + a.key() + ": on screen");
            } else if (!composed.ai.hasModel()) {
                composed.outcome = Outcome::fallback;
            } else {
                std::vector<std::string> files;
                std::string conversation;
                // Only a completed event looks for produced files, and that search gets a longer
                // tail of the log than the conversation digest, 512000 against 96000.
                if (a.session.rolloutPath) {
                    const auto& path = *a.session.rolloutPath;
                    if (a.kind == Announcement::Kind::completed)
                        for (const auto& url :
                             SessionArtifacts::find(SessionDigest::tailLines(path, 512000), a.session.cwd, 3))
                            files.push_back(SessionArtifacts::name(url));
                    conversation = SessionDigest::digest(SessionDigest::tailLines(path, 96000), 1200);
                }
                composed.outcome = Outcome::chat;
                composed.user = userText(a, files, conversation, task->recent);
            }
        } catch (const std::exception& error) {
            Log::error(category, std::string("compose: ") + error.what());
        }
        queue->post([this, task, alive, composed = std::move(composed)] {
            if (!alive) return;
            switch (composed.outcome) {
            case Outcome::nothing: finish(task); return;
            case Outcome::fallback: play(task, task->announcement.fallback()); return;
            case Outcome::chat: break;
            }
            services_.chat->chat(ChatRequest{systemText(), composed.user, 120, 0.9}, composed.ai,
                                 [this, task, alive](ChatOutcome outcome) {
                                     if (!alive) return;
                                     if (outcome.ok()) {
                                         play(task, outcome.text);
                                         return;
                                     }
                                     // A failed chat call costs only the wording: the event is
                                     // still spoken with its fixed sentence.
                                     Log::error(category, "line: " + outcome.error->description());
                                     play(task, task->announcement.fallback());
                                 });
        });
    });
}

void VoiceAssistant::play(std::shared_ptr<Task> task, std::string line) {
    // A task stopped while composing, or an empty line, ends here before anything is published or
    // remembered.
    if (task->cancelled || line.empty()) {
        finish(task);
        return;
    }
    // The fresh id tells this line from an earlier one with the same text, so the comparisons made
    // before clearing speaking_ match this line alone.
    Speaking said{task->announcement.session, line, uuid::make()};
    task->said = said;
    speaking_.set(said);
    recentLines_.push_back(line);
    if (recentLines_.size() > recentLimit) recentLines_.erase(recentLines_.begin());
    services_.executor->run([this, task, line, store = services_.store, speaker = services_.speaker,
                             queue = services_.mainQueue, alive = alive_.watch()] {
        std::optional<std::string> failure;
        bool stopped = false;
        try {
            auto config = VoiceConfig::load(store);
            // Blocks until the line has been heard, stopped or has failed. The settings are loaded
            // anew, so a voice changed during composing already applies.
            speaker(line, style(task->announcement.kind), config, *task->cancellation);
        } catch (const SpeechCancelled&) {
            stopped = true;
        } catch (const std::exception& error) {
            failure = error.what();
        }
        auto key = task->announcement.key();
        if (stopped) Log::info(category, "stopped " + key);
        else if (failure) Log::error(category, "speak: " + *failure);
        else Log::info(category, "said " + key + ": " + redaction::redact(line));
        queue->post([this, task, alive] {
            if (!alive) return;
            if (task->cancelled) {
                finish(task);
                return;
            }
            // The bubble stays for two more seconds, after a failed line too, and busy_ stays set
            // so that the next line waits for it.
            task->holding = true;
            // The timer is part of the task, so a strong reference in its callback could make the
            // task keep itself alive.
            std::weak_ptr<Task> weak = task;
            task->holdTimer.schedule(*services_.mainQueue, hold, [this, weak, alive] {
                auto held = weak.lock();
                if (!held || !alive) return;
                if (speaking_.current() == held->said) speaking_.set(std::nullopt);
                finish(held);
            });
        });
    });
}

void VoiceAssistant::finish(std::shared_ptr<Task> task) {
    // A second call must not clear busy_, which by then may belong to the next task.
    if (task->finished) return;
    task->finished = true;
    task->holding = false;
    busy_ = false;
    speakNext();
}

// What ends the task depends on its phase. While composing, play finds it cancelled; while
// speaking, the token makes the speaker return and the posted result calls finish. While holding,
// the timer was the only thing left to call finish, so it is cancelled and finish is posted here.
void VoiceAssistant::stop() {
    queue_.clear();
    if (auto task = current_) {
        task->cancelled = true;
        task->cancellation->cancel();
        if (task->holding && !task->finished) {
            // The hold ends early, as if its time had come.
            task->holdTimer.cancel();
            services_.mainQueue->post([this, task, alive = alive_.watch()] {
                if (!alive) return;
                // preview calls stop and then publishes its own line before this runs; the
                // comparison keeps that line in place.
                if (speaking_.current() == task->said) speaking_.set(std::nullopt);
                finish(task);
            });
        }
    }
    if (previewing_) previewing_->cancel();
    speaking_.set(std::nullopt);
}

// Bypasses the queue and isOn, so a voice can be tried while announcements are disabled or muted.
void VoiceAssistant::preview(const std::string& line, const CodingSession& session,
                             std::function<void(std::optional<std::string>)> done) {
    stop();
    Speaking said{session, line, uuid::make()};
    speaking_.set(said);
    auto cancellation = std::make_shared<SpeechCancellation>();
    previewing_ = cancellation;
    services_.executor->run([this, said, cancellation, done = std::move(done), store = services_.store,
                             speaker = services_.speaker, queue = services_.mainQueue, alive = alive_.watch()] {
        std::optional<std::string> failure;
        try {
            speaker(said.line, style(Announcement::Kind::completed), VoiceConfig::load(store), *cancellation);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        queue->post([this, said, cancellation, done, failure, alive] {
            if (alive) {
                if (speaking_.current() == said) speaking_.set(std::nullopt);
                // A newer preview may have stored its own token by now, and stop still needs that
                // one.
                if (previewing_ == cancellation) previewing_.reset();
            }
            // Outside the lifetime check: done is called even when the assistant is gone, so it
            // must not count on it.
            if (done) done(failure);
        });
    });
}

}  // namespace veviva
