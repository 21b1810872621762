/*
 * Turns a waiting request into a card with decision buttons, or into a plain message with command
 * links when the card cannot be posted, and later closes it with a note. post cleans the request,
 * builds the content, records it under the request's key and queues a job that sends it to the
 * session's group or to the owner. settle takes that record away again and queues an update under
 * the same track. Queued jobs can outlive this object, so they carry a watch on alive_ and check
 * it before they touch members.
 */
#include "VevivaCore/Remote/Reports/RequestCards.h"

#include "Platform/Log.h"
#include "VevivaCore/Remote/Chat/RemoteSummary.h"
#include "VevivaCore/Support/Redaction.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/Uuid.h"
#include "VevivaCore/Support/VisibleText.h"

#include <cctype>

namespace veviva {

namespace {

using visibletext::LineBreaks;

// Several lines (commands, plans, file contents).
std::string cleanText(std::string_view text) { return visibletext::escaped(redaction::redact(text)); }
// One line (tool names, paths, questions, options).
std::string cleanLine(std::string_view text) { return visibletext::escaped(redaction::redact(text), LineBreaks::escape); }

Mate::Markdown number(std::size_t n) { return Mate::untrusted(std::to_string(n)); }

// Numbers start at 1, the same count the /ans command and the answer buttons use. An option
// without a description ends after its label: "1. Yes", otherwise "1. Yes — keep the file".
Mate::Markdown optionLines(const AgentQuestion& question) {
    std::vector<Mate::Markdown> lines;
    for (std::size_t i = 0; i < question.options.size(); ++i) {
        const auto& option = question.options[i];
        Mate::Markdown line = number(i + 1) + ". " + Mate::untrusted(option.label);
        if (!option.description.empty()) line += " — " + Mate::untrusted(option.description);
        lines.push_back(std::move(line));
    }
    return Mate::Markdown::joined(lines, "\n");
}

// Lengths are counted in characters, and the ellipsis takes one of them: a label of 12 stays
// whole, one of 13 becomes its first 11 and "…".
std::string buttonLabel(const std::string& label) {
    if (text::characterCount(label) <= RequestCards::longestLabel) return label;
    return text::prefix(label, RequestCards::longestLabel - 1) + "…";
}

}  // namespace

RequestCards::RequestCards(RazuvuVuzi& model, RemoteDelivery& delivery, Hooks hooks)
    : model_(model), delivery_(delivery), hooks_(std::move(hooks)) {}

// Jobs still queued and answers still under way see the watch turn false and only finish, without
// using the members.
RequestCards::~RequestCards() { alive_.end(); }

std::string RequestCards::newTrack() {
    std::string id = uuid::make().substr(0, 13);
    // tolower is defined only for values of unsigned char and EOF, so a plain char that may be
    // negative is cast first.
    for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "zv-req-" + id;
}

// Works on a copy, so the key, session, kind and actionable flag pass through unchanged and still
// identify the request. Each text is redacted first and the result escaped. Fields meant for one
// line also get their line breaks escaped, while details, commands and file contents keep theirs.
RemoteRequest RequestCards::cleaned(const RemoteRequest& request) {
    RemoteRequest out = request;
    out.tool = cleanLine(request.tool);
    out.detail = cleanText(request.detail);
    if (out.command) out.command = cleanText(*request.command);
    for (auto& question : out.questions) {
        question.text = cleanLine(question.text);
        question.header = cleanLine(question.header);
        for (auto& option : question.options) {
            option.label = cleanLine(option.label);
            option.description = cleanLine(option.description);
        }
    }
    for (auto& risk : out.risks) risk = cleanLine(risk);
    if (out.preview) {
        std::visit(
            [](auto& content) {
                using T = std::decay_t<decltype(content)>;
                // Each diff line is cleaned as a single line, so a break inside it cannot look
                // like a further line of the diff. In the last branch only a command may span
                // several lines.
                if constexpr (std::is_same_v<T, ToolPreview::Diff>) {
                    content.path = cleanLine(content.path);
                    for (auto& line : content.lines) line.text = cleanLine(line.text);
                } else if constexpr (std::is_same_v<T, ToolPreview::NewFile>) {
                    content.path = cleanLine(content.path);
                    content.text = cleanText(content.text);
                } else {
                    content.text =
                        std::is_same_v<T, ToolPreview::Command> ? cleanText(content.text) : cleanLine(content.text);
                }
            },
            out.preview->content);
        if (out.preview->remaining) out.preview->remaining = cleanText(*out.preview->remaining);
    }
    return out;
}

// Each kind returns early without buttons when the request is not actionable, and the body then
// says it must be handled on the computer. Otherwise a button carries its label, a value such as
// "y:b", a colour and the matching typed command, "/y b".
RequestCards::Content RequestCards::card(const RemoteRequest& request, const std::string& code, const std::string& at) {
    Content out;
    const Mate::Markdown shownCode = Mate::untrusted(code);
    switch (request.kind) {
    case PushKind::plan:
        out.title = "计划等你批 · " + code;
        out.text = Mate::quote(request.detail, 1500);
        if (!request.actionable) {
            out.text += "\n\n只能在电脑上处理";
            return out;
        }
        out.buttons = {{"批准", "y:" + code, "blue", "/y " + code}, {"退回", "n:" + code, "red", "/n " + code}};
        return out;
    case PushKind::question: {
        out.title = "问你 · " + code;
        // Questions are numbered only when there are two or more, so a single one does not read
        // "Q1.".
        const bool several = request.questions.size() >= 2;
        std::vector<Mate::Markdown> blocks;
        for (std::size_t i = 0; i < request.questions.size(); ++i) {
            const auto& question = request.questions[i];
            Mate::Markdown block;
            if (several) block += "Q" + number(i + 1) + ". ";
            block += "**" + Mate::untrusted(question.text) + "**";
            if (question.multiSelect) block += "（多选）";
            block += "\n\n" + optionLines(question);
            blocks.push_back(std::move(block));
        }
        const Mate::Markdown body = Mate::Markdown::joined(blocks, "\n\n");
        if (!request.actionable) {
            out.text = body + "\n\n只能在电脑上回答";
            return out;
        }
        // Buttons can answer only one question with one choice among 1 to 6 options. Several
        // questions, multiple choice, no options or a seventh one lead to the typed /ans hint
        // instead.
        if (request.questions.size() == 1 && !request.questions[0].multiSelect && !request.questions[0].options.empty() &&
            request.questions[0].options.size() <= 6) {
            const auto& options = request.questions[0].options;
            // The button's value holds the option's number, not its label: the second option of
            // code b gives "a:b:2" and "/ans b 2". Shortening the label therefore does not alter
            // the answer.
            for (std::size_t n = 1; n <= options.size(); ++n)
                out.buttons.push_back({buttonLabel(options[n - 1].label), "a:" + code + ":" + std::to_string(n), "blue",
                                       "/ans " + code + " " + std::to_string(n)});
            out.text = body;
            return out;
        }
        // With several questions the reply is one number per question, in order; a single one also
        // takes free text.
        Mate::Markdown hint =
            several ? "回 `/ans " + shownCode + " 1 3`，每题一个序号" : "回 `/ans " + shownCode + " 序号或文字`";
        // A mention that is blank after trimming adds nothing to the hint.
        if (const std::string mention = text::trim(at); !mention.empty())
            hint += "（群里先 " + Mate::untrusted(mention) + "）";
        out.text = body + "\n\n" + hint;
        return out;
    }
    // Every kind other than plan and question is shown as an approval with agree and refuse.
    default:
        out.title = "要你同意 · " + code;
        out.text = Mate::untrusted(RemoteRequests::riskLine(request)) + RemoteRequests::action(request);
        if (!request.actionable) {
            out.text += "\n\n只能在电脑上处理";
            return out;
        }
        out.buttons = {{"同意", "y:" + code, "blue", "/y " + code}, {"拒绝", "n:" + code, "red", "/n " + code}};
        return out;
    }
}

// Says the same as the card in plain Markdown, with links that carry the commands in place of
// buttons. A request that is not actionable gets one common form for all kinds, with its tool and
// quoted detail and no command.
Mate::Markdown RequestCards::message(const RemoteRequest& request, const std::string& code) {
    const Mate::Markdown shownCode = Mate::untrusted(code);
    const Mate::Markdown head = "**" + Mate::untrusted(request.label()) + "** · " + shownCode + "\n\n";
    if (!request.actionable)
        return head + "**" + Mate::untrusted(request.tool) + "**\n\n" + Mate::quote(request.detail, 600) +
               "\n\nresolve on the computer";
    switch (request.kind) {
    case PushKind::plan:
        return head + Mate::quote(request.detail, 1500) + "\n\n" + Mate::link("approve", "/y " + code) + "　or `/n " +
               shownCode + " <feedback>`";
    case PushKind::question: {
        Mate::Markdown out = head;
        const bool several = request.questions.size() >= 2;
        for (std::size_t i = 0; i < request.questions.size(); ++i) {
            const auto& question = request.questions[i];
            out += "**";
            if (several) out += "Q" + number(i + 1) + ". ";
            out += Mate::untrusted(question.text) + "**";
            if (question.multiSelect) out += " (multi)";
            out += "\n\n" + optionLines(question) + "\n\n";
        }
        if (request.questions.size() == 1) {
            const auto& question = request.questions[0];
            // Links are offered for any number of options here, unlike the card's limit of six,
            // since each shows only its number. The typed form follows in either case.
            if (!question.multiSelect && !question.options.empty()) {
                std::vector<Mate::Markdown> links;
                for (std::size_t n = 1; n <= question.options.size(); ++n)
                    links.push_back(Mate::link(std::to_string(n), "/ans " + code + " " + std::to_string(n)));
                out += Mate::Markdown::joined(links, "　") + "\n\n";
            }
            return out + "or `/ans " + shownCode + " <n|text>`";
        }
        return out + "`/ans " + shownCode + " 1 2` — one per question";
    }
    default: {
        Mate::Markdown out = head + Mate::untrusted(RemoteRequests::riskLine(request)) + RemoteRequests::action(request);
        // The added line tells the owner that after an hour without an answer the request goes
        // back to the terminal. It appears only for codex requests whose key starts with "hook:".
        if (request.provider == CodingProvider::codex && request.key.starts_with("hook:"))
            out += "\n\n1 小时内不处理会交回终端";
        return out + "\n\n" + Mate::link("/y", "/y " + code) + "　　" + Mate::link("/n", "/n " + code);
    }
    }
}

Mate::Markdown RequestCards::reminder(const RemoteRequest& request, const std::string& code, Date since, Date now) {
    return "⏰ 已等 " + Mate::untrusted(RemoteSummary::age(since, now)) + "，还在等你\n\n" + message(request, code);
}

void RequestCards::post(const RemoteRequest& raw, std::optional<Date> waited) {
    // The card and the fallback text are both built from this cleaned copy, so neither path can
    // send the raw request.
    const RemoteRequest request = cleaned(raw);
    const std::string code = hooks_.code(request.key);
    Content content = card(request, code, model_.channel().at());
    // A request without a session has no group to go to, so even in group mode it is sent to the
    // owner. Outside a group the body begins with a tag line made from the session and provider.
    const bool group = delivery_.groupMode() && request.session.has_value();
    if (waited) content.title = "⏰ 已等 " + RemoteSummary::age(*waited, model_.now()) + " · " + content.title;
    if (!group) content.text = delivery_.tag(request.session, request.provider) + "\n\n" + content.text;
    const std::string track = newTrack();
    // Recorded before the job is queued, so a settle that comes while the posting still waits
    // finds the card. Posting again under the same key replaces the record with a new track. The
    // title is stored with its waiting prefix, and settle sends that same title again.
    model_.requestCards[request.key] = RemoteRequestCard{track, content.title, content.text.text(), group};
    // Drops the Markdown of cards the model no longer knows, which keeps texts_ from growing.
    std::erase_if(texts_, [&](const auto& entry) { return !model_.requestCards.contains(entry.first); });
    texts_.insert_or_assign(request.key, content.text);

    auto alive = alive_.watch();
    delivery_.enqueue([this, alive, group, request, code, track, content, waited](RemoteOutbox::Finish finish) {
        if (!alive) return finish(std::nullopt);
        // A card that cannot be shown still reaches the owner, as text; this job ends normally.
        auto failed = [this, alive, request, code, track, waited, finish](const std::string& error) {
            if (!alive) return finish(std::nullopt);
            Log::error("remote", "request card: " + error);
            // A later post may have replaced this record while the job ran. Comparing tracks makes
            // sure that only the failed card is forgotten, not its successor.
            if (auto known = model_.requestCards.find(request.key);
                known != model_.requestCards.end() && known->second.track == track) {
                model_.requestCards.erase(known);
                texts_.erase(request.key);
            }
            const Mate::Markdown text = waited ? reminder(request, code, *waited, model_.now()) : message(request, code);
            delivery_.say(std::string(request.label()), text, std::nullopt, request.session, request.provider, std::nullopt,
                          [this, alive, key = request.key] {
                              // The request counts as shown only once the message has gone through
                              // this callback, just as a card does only after postCard succeeds.
                              if (alive) model_.shownRequests.insert(key);
                          });
            finish(std::nullopt);
        };
        auto postTo = [this, alive, request, track, content, finish, failed](const RemoteTarget& target) {
            if (!alive) return finish(std::nullopt);
            model_.channel().postCard(track, content.title, content.text, content.buttons, target,
                                      [this, alive, key = request.key, finish, failed](RemoteResult<RemoteDone> done) {
                                          if (auto* failure = std::get_if<Mate::Failure>(&done))
                                              return failed(failure->message);
                                          if (alive) model_.shownRequests.insert(key);
                                          finish(std::nullopt);
                                      });
        };
        // The group is fetched inside the job because it may have to be made first. A failure
        // there takes the same way as a failed card, so the request goes out as text, and each
        // branch leads to one finish.
        if (group && request.session)
            return hooks_.group(*request.session, [postTo, failed](RemoteResult<Mate::Group> made) {
                if (auto* failure = std::get_if<Mate::Failure>(&made)) return failed(failure->message);
                postTo(std::get<Mate::Group>(made));
            });
        postTo(RemotePerson{model_.ownerID()});
    });
}

void RequestCards::settle(const std::string& key, const std::string& note) {
    auto found = model_.requestCards.find(key);
    if (found == model_.requestCards.end()) return;
    // Copied, because erasing the map entry destroys what found points to, while the queued job
    // still needs the track and title.
    const RemoteRequestCard entry = found->second;
    model_.requestCards.erase(found);
    // Used when texts_ holds no Markdown for this key: the recorded plain text is then treated as
    // untrusted, so its markup is not trusted as the program's own.
    Mate::Markdown text = Mate::untrusted(entry.text);
    if (auto posted = texts_.find(key); posted != texts_.end()) {
        text = posted->second;
        texts_.erase(posted);
    }
    text += "\n\n**" + Mate::untrusted(note) + "**";
    auto alive = alive_.watch();
    delivery_.enqueue([this, alive, entry, text](RemoteOutbox::Finish finish) {
        if (!alive) return finish(std::nullopt);
        // The empty list takes the buttons off the card. Unlike in post, a failure is handed to
        // finish with its message, and the callback uses nothing of this object, so it needs no
        // alive check.
        model_.channel().updateCard(entry.track, entry.title, text, {}, [finish](RemoteResult<RemoteDone> done) {
            auto* failure = std::get_if<Mate::Failure>(&done);
            finish(failure ? std::optional<std::string>(failure->message) : std::nullopt);
        });
    });
}

}  // namespace veviva
