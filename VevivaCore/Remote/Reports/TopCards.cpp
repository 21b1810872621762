/*
 * Keeps one pinned card per session that has a group, showing its state, last prompt and latest
 * output. Each sync finds the sessions with groups, skips those still in their waiting time,
 * compares the remembered inputs and then the finished text, and queues a pin only when the text
 * differs. The model holds which cards exist, what was last shown and when the next try is due;
 * the set of existing cards is also saved to the defaults. A failed pin undoes that record so that
 * a later sync tries again.
 */
#include "VevivaCore/Remote/Reports/TopCards.h"

#include "Platform/Log.h"
#include "VevivaCore/Alerts/BarkPush.h"
#include "VevivaCore/Remote/Model/RemoteLetters.h"
#include "VevivaCore/Remote/Reports/RemoteBoard.h"
#include "VevivaCore/Support/Redaction.h"

#include <algorithm>

namespace veviva {

TopCards::TopCards(RazuvuVuzi& model, RemoteDelivery& delivery, std::shared_ptr<UserDefaults> defaults,
                   ReportServices services, Code code)
    : model_(model),
      delivery_(delivery),
      defaults_(std::move(defaults)),
      services_(std::move(services)),
      code_(std::move(code)) {}

TopCards::~TopCards() { alive_.end(); }

void TopCards::store() {
    defaults_->set(model_.key("topCards"), std::vector<std::string>(model_.topCards.begin(), model_.topCards.end()));
}

// Looks up the request, code and short title itself; sync calls the other overload with the values
// it already remembers.
std::pair<std::string, Mate::Markdown> TopCards::card(const CodingSession& session, RemoteMonitor& monitor,
                                                      const std::vector<RemoteRequest>& waiting) {
    return card(session, monitor, RemoteBoard::requestOf(waiting, session),
                code_(RemoteLetters::sessionPrefix + session.id()),
                RemoteBoard::shortTitle(services_, session.title, RemoteBoard::titleLimit));
}

// A waiting request replaces the status and context note in the title and adds a first line
// pointing to the card below. Null means nothing waits.
std::pair<std::string, Mate::Markdown> TopCards::card(const CodingSession& session, RemoteMonitor& monitor,
                                                      const RemoteRequest* request, const std::string& code,
                                                      const std::string& shortTitle) {
    const std::string provider(rawValue(session.provider));
    const std::string state = request ? std::string("等你处理")
                                      : RemoteBoard::statusWord(session.status) + RemoteBoard::contextNote(monitor, session);
    const std::string title = code + " · " + RemoteBoard::outside(shortTitle).text() + " · " + state + " · " +
                              RemoteDelivery::projectOf(session) + " · " + provider;

    std::vector<Mate::Markdown> lines;
    if (request) lines.push_back(RemoteBoard::outside(RemoteRequests::requestLine(*request)) + " · 看下面的卡片");
    if (!session.lastPrompt.empty())
        lines.push_back("你：" + RemoteBoard::outside(BarkPush::excerpt(redaction::redact(session.lastPrompt), 60)));
    // Output that only repeats the prompt is left out, so the same text does not appear twice.
    if (!session.preview.empty() && session.preview != session.lastPrompt)
        lines.push_back(Mate::untrusted(provider) + "：" +
                        RemoteBoard::outside(BarkPush::excerpt(redaction::redact(session.preview), 120)));
    return {title, Mate::Markdown::joined(lines, "\n\n")};
}

// The pointers are collected anew on every call, since the groups may have changed in place. The
// key list and the epoch move only when the set of keys differs, which keeps the cached positions
// in slots_ valid in between.
void TopCards::noteGroups() {
    const auto& groups = model_.groups();
    bool same = groups.size() == groupKeys_.size();
    groupsNow_.clear();
    std::size_t i = 0;
    for (const auto& [key, group] : groups) {
        // The size test in same comes first and guards groupKeys_[i] from running past its end.
        if (same && groupKeys_[i] != key) same = false;
        groupsNow_.push_back(&group);
        ++i;
    }
    if (same) return;
    groupKeys_.clear();
    for (const auto& entry : groups) groupKeys_.push_back(entry.first);
    ++groupsEpoch_;
}

// Remembers the lookup by list position; it is repeated only when another session sits there or
// the epoch has moved. The result, null for no group, points into the model's groups and holds
// only until they change.
const Mate::Group* TopCards::groupOf(std::size_t index, const CodingSession& session) {
    if (slots_.size() <= index) slots_.resize(index + 1);
    Slot& slot = slots_[index];
    if (slot.epoch != groupsEpoch_ || slot.sessionID != session.sessionID) {
        slot.sessionID = session.sessionID;
        slot.epoch = groupsEpoch_;
        // The keys are in map order, so a binary search works. With keys a, c and d, session c
        // gives 1, while b lands on c, does not match and is stored as -1.
        const auto at = std::lower_bound(groupKeys_.begin(), groupKeys_.end(), session.sessionID);
        slot.group = at != groupKeys_.end() && *at == session.sessionID ? static_cast<int>(at - groupKeys_.begin()) : -1;
    }
    return slot.group < 0 ? nullptr : groupsNow_[static_cast<std::size_t>(slot.group)];
}

void TopCards::sync(RemoteMonitor& monitor, Date now, const std::vector<RemoteRequest>& waiting) {
    using reportsmemo::keep;
    // Without what pinning needs (a DingTalk card template), nothing is tried again and again.
    if (!delivery_.groupMode() || !model_.channel().canPin()) return;
    auto alive = alive_.watch();
    noteGroups();
    bool indexed = false;
    const auto& sessions = monitor.sessions();
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        const CodingSession& session = sessions[i];
        const Mate::Group* group = groupOf(i, session);
        if (!group) continue;
        const std::string& key = session.sessionID;
        // Skipped before its inputs are compared, so a change made during the wait is still seen
        // as one when the time is up.
        if (auto retry = model_.topRetry.find(key); retry != model_.topRetry.end() && now < retry->second) continue;
        if (!indexed) {
            // The index is built at most once per sync, and not at all when no grouped session is
            // due.
            requests_.refresh(waiting);
            indexed = true;
        }
        Seen& seen = inputs_[key];
        // The face comes first because the request and context lookups below use its id, and the
        // card its code and short title.
        bool changed = seen.face.update(session, code_, model_.codes, services_, RemoteBoard::titleLimit);
        const RemoteRequest* request = requests_.of(waiting, seen.face.id);
        changed |= seen.state.update(session, RemoteBoard::contextLeft(monitor, seen.face.id));
        changed |= keep(seen.lastPrompt, session.lastPrompt);
        changed |= keep(seen.preview, session.preview);
        // Notices a request appearing or going away; the request's own fields are compared only
        // while there is one. They are compared without a letter code, which the card does not
        // show for it.
        changed |= keep(seen.asked, request != nullptr);
        if (request) changed |= seen.request.update(*request, nullptr, model_.codes);
        // Made from the same inputs, the card is the one last sent.
        if (!changed && model_.topShown.contains(key)) continue;
        auto [title, markdown] = card(session, monitor, request, seen.face.code, seen.face.shortTitle);
        std::string text = title + "\n" + markdown.text();
        // Changed inputs can still give the same text, for instance when the difference lies
        // beyond the excerpt, and then nothing is sent.
        if (auto shown = model_.topShown.find(key); shown != model_.topShown.end() && shown->second == text) continue;
        // Text, waiting time and card are recorded before the send, because its answer may arrive
        // within enqueue and must find them there to undo them.
        model_.topShown[key] = std::move(text);
        model_.topRetry[key] = now + std::chrono::duration_cast<Date::duration>(Seconds(spacing));
        const bool exists = model_.topCards.contains(key);
        if (!exists) {
            model_.topCards.insert(key);
            store();
        }
        // The group is copied into the job, as the pointer from groupOf may not last until it
        // runs. exists tells pinCard whether this card was already known.
        delivery_.enqueue([this, alive, key, exists, group = *group, title = std::move(title),
                           markdown = std::move(markdown)](RemoteOutbox::Finish finish) {
            if (!alive) return finish(std::nullopt);
            model_.channel().pinCard(trackPrefix + key, title, markdown, group, exists,
                                     [this, alive, key, exists, finish](RemoteResult<RemoteDone> result) {
                                         if (!alive) return finish(std::nullopt);
                                         if (auto* failure = std::get_if<Mate::Failure>(&result)) {
                                             Log::error("remote", "top card: " + failure->message);
                                             // A card that was not made must not count as
                                             // existing, or the next try would treat it as known.
                                             // Forgetting the shown text makes that try go ahead
                                             // even with unchanged inputs, once the waiting time
                                             // after a failure has passed.
                                             if (!exists && model_.topCards.erase(key)) store();
                                             model_.topShown.erase(key);
                                             model_.topRetry[key] =
                                                 model_.now() +
                                                 std::chrono::duration_cast<Date::duration>(Seconds(afterFailure));
                                         } else if (!exists) {
                                             Log::notice("remote", "top card made");
                                         }
                                         finish(std::nullopt);
                                     });
        });
        // A send may run at once and answer at once: the groups are read again after it.
        noteGroups();
    }
    const auto& groups = model_.groups();
    // Only grouped sessions are remembered: nothing to drop while the same groups stand.
    if (prunedEpoch_ != groupsEpoch_) {
        std::erase_if(inputs_, [&](const auto& entry) { return !groups.contains(entry.first); });
        prunedEpoch_ = groupsEpoch_;
    }
    // Both in key order: one walk finds the cards of groups that are gone.
    bool dropped = false;
    // With groups a and c and cards a, b and c, a matches, b moves stands on to c and is erased,
    // and c matches again.
    auto stands = groupKeys_.begin();
    for (auto card = model_.topCards.begin(); card != model_.topCards.end();) {
        while (stands != groupKeys_.end() && *stands < *card) ++stands;
        if (stands != groupKeys_.end() && *stands == *card) {
            ++card;
        } else {
            card = model_.topCards.erase(card);
            dropped = true;
        }
    }
    // Saved once after the walk, and only if a card was dropped.
    if (dropped) store();
}

}  // namespace veviva
