#include "VevivaCore/Remote/TopCards.h"

#include "Platform/Log.h"
#include "VevivaCore/Alerts/BarkPush.h"
#include "VevivaCore/Remote/RemoteBoard.h"
#include "VevivaCore/Remote/RemoteLetters.h"
#include "VevivaCore/Support/Redaction.h"

namespace veviva {

TopCards::TopCards(RazuvuVuzi& model, RemoteDelivery& delivery, std::shared_ptr<UserDefaults> defaults,
                   ReportServices services, Code code)
    : model_(model), delivery_(delivery), defaults_(std::move(defaults)), services_(std::move(services)), code_(std::move(code)) {}

TopCards::~TopCards() { *alive_ = false; }

void TopCards::store() {
    defaults_->set(model_.key("topCards"), std::vector<std::string>(model_.topCards.begin(), model_.topCards.end()));
}

std::pair<std::string, Mate::Markdown> TopCards::card(const CodingSession& session, RemoteMonitor& monitor,
                                                      const std::vector<RemoteRequest>& waiting) {
    return card(session, monitor, RemoteBoard::requestOf(waiting, session),
                code_(RemoteLetters::sessionPrefix + session.id()),
                RemoteBoard::shortTitle(services_, session.title, RemoteBoard::titleLimit));
}

std::pair<std::string, Mate::Markdown> TopCards::card(const CodingSession& session, RemoteMonitor& monitor,
                                                      const RemoteRequest* request, const std::string& code,
                                                      const std::string& shortTitle) {
    const std::string provider(rawValue(session.provider));
    const std::string state =
        request ? std::string("等你处理") : RemoteBoard::statusWord(session.status) + RemoteBoard::contextNote(monitor, session);
    const std::string title = code + " · " + RemoteBoard::outside(shortTitle).text() + " · " + state + " · " +
                              RemoteDelivery::projectOf(session) + " · " + provider;

    std::vector<Mate::Markdown> lines;
    if (request) lines.push_back(RemoteBoard::outside(RemoteRequests::requestLine(*request)) + " · 看下面的卡片");
    if (!session.lastPrompt.empty())
        lines.push_back("你：" + RemoteBoard::outside(BarkPush::excerpt(redaction::redact(session.lastPrompt), 60)));
    if (!session.preview.empty() && session.preview != session.lastPrompt)
        lines.push_back(Mate::untrusted(provider) + "：" +
                        RemoteBoard::outside(BarkPush::excerpt(redaction::redact(session.preview), 120)));
    return {title, Mate::Markdown::joined(lines, "\n\n")};
}

void TopCards::sync(RemoteMonitor& monitor, Date now, const std::vector<RemoteRequest>& waiting) {
    if (!delivery_.groupMode()) return;
    const auto& groups = model_.groups();
    std::weak_ptr<bool> alive = alive_;
    const RemoteBoard::FirstRequests first = RemoteBoard::firstRequests(waiting);
    for (const auto& session : monitor.sessions()) {
        const auto group = groups.find(session.sessionID);
        if (group == groups.end()) continue;
        const std::string& key = session.sessionID;
        if (auto retry = model_.topRetry.find(key); retry != model_.topRetry.end() && now < retry->second) continue;
        const std::string id = session.id();
        const auto found = first.find(id);
        const RemoteRequest* request = found == first.end() ? nullptr : found->second;
        const std::string code = code_(RemoteLetters::sessionPrefix + id);
        const std::string shortTitle = RemoteBoard::shortTitle(services_, session.title, RemoteBoard::titleLimit);
        std::string seen = code + '\x1f' + shortTitle + '\x1f' + RemoteBoard::statusWord(session.status) +
                           RemoteBoard::contextNote(monitor, session) + '\x1f' + session.cwd +
                           (session.isProjectless ? "*" : "") + '\x1f' + std::string(rawValue(session.provider)) + '\x1f' +
                           session.lastPrompt + '\x1f' + session.preview + '\x1f';
        if (request) RemoteBoard::appendInputs(seen, *request);
        // Made from the same inputs, the card is the one last sent.
        if (auto known = inputs_.find(key); known != inputs_.end() && known->second == seen && model_.topShown.contains(key))
            continue;
        inputs_[key] = std::move(seen);
        auto [title, markdown] = card(session, monitor, request, code, shortTitle);
        std::string text = title + "\n" + markdown.text();
        if (auto shown = model_.topShown.find(key); shown != model_.topShown.end() && shown->second == text) continue;
        model_.topShown[key] = std::move(text);
        model_.topRetry[key] = now + std::chrono::duration_cast<Date::duration>(Seconds(spacing));
        const bool exists = model_.topCards.contains(key);
        if (!exists) {
            model_.topCards.insert(key);
            store();
        }
        delivery_.enqueue([this, alive, key, exists, group = group->second, title = std::move(title),
                           markdown = std::move(markdown)](RemoteOutbox::Finish finish) {
            if (!stillAlive(alive)) return finish(std::nullopt);
            model_.channel().pinCard(trackPrefix + key, title, markdown, group, exists,
                                     [this, alive, key, exists, finish](RemoteResult<RemoteDone> result) {
                                         if (!stillAlive(alive)) return finish(std::nullopt);
                                         if (auto* failure = std::get_if<Mate::Failure>(&result)) {
                                             Log::error("remote", "top card: " + failure->message);
                                             if (!exists && model_.topCards.erase(key)) store();
                                             model_.topShown.erase(key);
                                             model_.topRetry[key] =
                                                 model_.now() + std::chrono::duration_cast<Date::duration>(Seconds(afterFailure));
                                         } else if (!exists) {
                                             Log::notice("remote", "top card made");
                                         }
                                         finish(std::nullopt);
                                     });
        });
    }
    std::erase_if(inputs_, [&](const auto& entry) { return !groups.contains(entry.first); });
    const auto before = model_.topCards.size();
    std::erase_if(model_.topCards, [&](const std::string& key) { return !groups.contains(key); });
    if (model_.topCards.size() != before) store();
}

}  // namespace veviva
