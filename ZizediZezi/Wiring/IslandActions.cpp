/*
 * Answers the island's questions about sessions from the monitor model and carries the island's
 * requests back to it. The details half keeps no copy of the model's state: a call reads what the
 * model holds at that moment, so a caller that wants fresh values asks again after a change.
 * Colours and short titles come from shared stores that may be null, and then the base class
 * answers instead. The actions half mostly forwards to the model; removal with a question is the
 * exception, being posted to the main queue and guarded against this object's destruction in
 * between.
 */
#include "ZizediZezi/Wiring/IslandActions.h"

#include "VevivaCore/AI/ShortTitles.h"
#include "VevivaCore/Alerts/VoiceAssistant.h"
#include "VevivaCore/Island/SessionColor.h"
#include "VevivaCore/Monitor/SessionLabels.h"

namespace veviva {

// MARK: - Details

MonitorIslandDetails::MonitorIslandDetails(std::shared_ptr<CodexMonitorModel> model, std::shared_ptr<ShortTitles> titles,
                                           SessionLabels::HostAppName hostAppName,
                                           std::shared_ptr<SessionColorSlots> colours)
    : model_(std::move(model)),
      titles_(std::move(titles)),
      hostAppName_(std::move(hostAppName)),
      colours_(std::move(colours)) {}

// Without shared slots the base class works out the colour from the id alone.
Rgb MonitorIslandDetails::sessionColour(const std::string& id) const {
    return colours_ ? SessionColor::of(*colours_, id) : IslandRowDetails::sessionColour(id);
}

// Returns a copy, so the caller holds nothing inside the model's map. An id with no entry gives
// nullopt.
std::optional<ToolActivity> MonitorIslandDetails::toolActivity(const std::string& id) const {
    const auto& all = model_->toolActivities();
    if (auto found = all.find(id); found != all.end()) return found->second;
    return std::nullopt;
}

// A session with no entry gives nullopt, which keeps "not known" apart from a real value of 0.
std::optional<double> MonitorIslandDetails::contextRemaining(const std::string& id) const {
    const auto& all = model_->contextRemaining();
    if (auto found = all.find(id); found != all.end()) return found->second;
    return std::nullopt;
}

bool MonitorIslandDetails::unread(const std::string& id) const { return model_->unreadIDs().count(id) > 0; }

bool MonitorIslandDetails::hasResult(const CodingSession& session) const { return SessionLabels::hasResult(session); }

bool MonitorIslandDetails::rowShowsPrompt(const CodingSession& session) const { return model_->rowShowsPrompt(session); }

std::string MonitorIslandDetails::openLabel(const CodingSession& session) const { return SessionLabels::openLabel(session); }

std::string MonitorIslandDetails::projectName(const CodingSession& session) const {
    return SessionLabels::projectName(session);
}

std::optional<std::string> MonitorIslandDetails::locationNote(const CodingSession& session) const {
    return SessionLabels::locationNote(session, hostAppName_);
}

bool MonitorIslandDetails::rowHeadlineIsTitle(const CodingSession& session) const {
    return model_->rowHeadlineIsTitle(session);
}

std::string MonitorIslandDetails::shortTitle(const std::string& text, int limit) const {
    return titles_ ? titles_->title(text, limit) : IslandRowDetails::shortTitle(text, limit);
}

// The revision number is dropped: the callback learns only that some title changed, so the caller
// must ask shortTitle again. With no title store the subscription is empty and the callback never
// runs.
Subscription MonitorIslandDetails::observeTitles(std::function<void()> changed) const {
    if (!titles_) return {};
    return titles_->revision.changes([changed = std::move(changed)](long long) { changed(); });
}

// With the usage switch off the list is empty, and glance follows the same switch because it takes
// its usage from here.
std::vector<AgentUsage> MonitorIslandDetails::usage(Date now) const {
    return model_->island.showUsage() ? model_->displayedUsage(now) : std::vector<AgentUsage>{};
}

int MonitorIslandDetails::fontDelta() const { return static_cast<int>(model_->island.fontDelta()); }

std::optional<VoiceAssistant::Speaking> MonitorIslandDetails::spokenLine() const {
    return model_->voice().speaking().current();
}

std::optional<Date> MonitorIslandDetails::voiceMutedUntil() const { return model_->voice().mutedUntil().current(); }

// Folds two sources into one handle: the closure holds both inner subscriptions, and running it
// resets both. Each source has its own copy of the callback, so a change to both calls it once for
// each.
Subscription MonitorIslandDetails::observeVoice(std::function<void()> changed) const {
    auto& voice = model_->voice();
    auto spoken = std::make_shared<Subscription>(voice.speaking().changes([changed](const auto&) { changed(); }));
    auto muted = std::make_shared<Subscription>(voice.mutedUntil().changes([changed](const auto&) { changed(); }));
    return Subscription([spoken, muted] {
        spoken->reset();
        muted->reset();
    });
}

// A running session reports none even when the model already lists artifacts for it. Otherwise an
// entry with an empty list counts the same as no entry.
bool MonitorIslandDetails::hasArtifacts(const CodingSession& session) const {
    if (session.status == CodingSessionStatus::running) return false;
    const auto& all = model_->artifacts();
    auto found = all.find(session.id());
    return found != all.end() && !found->second.empty();
}

double MonitorIslandDetails::completionCardHeight() const {
    return static_cast<double>(model_->island.completionCardHeight());
}

bool MonitorIslandDetails::soundEnabled() const { return model_->sound.enabled(); }

bool MonitorIslandDetails::showsWorkMap() const { return model_->showsWorkMap(); }

// The same "now" serves the usage and the glance itself, so both are judged at one moment. The
// title function captures this object and must not be kept beyond its life.
IslandGlance MonitorIslandDetails::glance(int titleLimit, Date now) const {
    IslandGlance::Inputs in;
    in.readError = model_->readError();
    in.attentionCount = model_->attentionCount();
    in.runningCount = model_->runningCount();
    in.unreadIDs = model_->unreadIDs();
    in.displayedUsage = usage(now);
    in.longestWaiting = model_->longestWaiting();
    in.sessions = model_->sessions();
    in.toolActivities = model_->toolActivities();
    in.runningSince = model_->runningSince();
    return IslandGlance::make(in, titleLimit, now,
                              [this](const std::string& text, int limit) { return shortTitle(text, limit); });
}

// The waiting and running numbers are fixed at the call, while count asks the model each time it
// is used and may be newer. It captures the model's shared pointer rather than this object, so it
// stays usable after the details are gone.
std::optional<IslandRowDetails::HeaderCounts> MonitorIslandDetails::headerCounts() const {
    auto model = model_;
    return HeaderCounts{.waiting = model->attentionCount(),
                        .running = model->runningCount(),
                        .longestWaiting = model->longestWaiting(),
                        .count = [model](CodingProvider p, CodingSessionStatus s) { return model->count(p, s); }};
}

IslandCompactStyle MonitorIslandDetails::compactStyle() const { return model_->island.compactStyle(); }

std::optional<CodingSession> MonitorIslandDetails::latestActivity() const { return model_->latestActivity(); }

bool MonitorIslandDetails::readError() const { return model_->readError().has_value(); }

bool MonitorIslandDetails::refreshing() const { return model_->isRefreshing(); }

std::vector<std::string> MonitorIslandDetails::diagnostics() const { return model_->diagnostics(); }

// MARK: - Actions

MonitorIslandActions::MonitorIslandActions(Dependencies dependencies) : d_(std::move(dependencies)) {}

// Ends the guard so that a removal question still waiting in the queue, or open on screen, finds
// it false and leaves the members alone.
MonitorIslandActions::~MonitorIslandActions() { alive_.end(); }

void MonitorIslandActions::archive(const std::vector<CodingSession>& sessions) { d_.model->archive(sessions); }

void MonitorIslandActions::copyFallback(const CodingSession& session) { d_.model->copyFallback(session); }

void MonitorIslandActions::copyResumeCommand(const CodingSession& session) { d_.model->copyResumeCommand(session); }

// Always returns false, since the answer is not known yet; a confirmed removal happens later in
// the posted task. One question is allowed at a time: with session A's pending, a request for B is
// dropped, not queued, and B must be asked for again once A's is answered.
bool MonitorIslandActions::confirmRemove(const CodingSession& session) {
    if (asking_ || !d_.mainQueue) return false;
    asking_ = true;
    auto alive = alive_.watch();
    // The session is captured by copy because the caller's reference may no longer be valid when
    // the queue runs this.
    d_.mainQueue->post([this, alive, session] {
        if (!alive) return;
        if (d_.model->onWillPrompt) d_.model->onWillPrompt();
        // With no askRemove set, the answer counts as a refusal and nothing is removed.
        const bool confirmed = d_.askRemove && d_.askRemove(session);
        // The modal question ran the event loop: this object may be gone by now.
        if (!alive) return;
        // Cleared on yes and no alike; otherwise a single refusal would block every later
        // question.
        asking_ = false;
        if (confirmed) removeTask(session);
    });
    return false;
}

// Removes without asking. confirmRemove ends here after a yes, so a direct caller skips the
// question.
void MonitorIslandActions::removeTask(const CodingSession& session) { d_.model->removeTask(session); }

void MonitorIslandActions::stopVoice() { d_.model->voice().stop(); }

void MonitorIslandActions::setVoiceMutedUntil(std::optional<Date> until) { d_.model->voice().setMutedUntil(until); }

// Writes the same setting that soundEnabled reads back.
void MonitorIslandActions::setSoundEnabled(bool enabled) { d_.model->sound.enabled.set(enabled); }

void MonitorIslandActions::newTask() {
    if (d_.model->onNewTask) d_.model->onNewTask();
}

}  // namespace veviva
