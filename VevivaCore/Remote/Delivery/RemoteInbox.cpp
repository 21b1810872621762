/*
 * Decides what happens to each incoming message: while nobody is bound it may be a bind attempt,
 * afterwards only the owner's messages go on to be processed. Owner messages join a line and are
 * handed to the process hook one at a time, each under a number that tells a current completion
 * from a late one. A receipt shared by the platform callback and the line remembers which of the
 * two has happened, and its follow-up is queued in the outbox after both. Answers to strangers are
 * limited by a table of recent replies.
 */
#include "VevivaCore/Remote/Delivery/RemoteInbox.h"

#include "Platform/Log.h"
#include "VevivaCore/Support/Text.h"

#include <openssl/crypto.h>
#include <unicode/uchar.h>

namespace veviva {

namespace {

// True for an empty text as well; used only to word the log line of a refused guess.
bool allDigits(const std::string& code) {
    for (char32_t point : text::codePoints(code))
        if (!(point >= U'0' && point <= U'9')) return false;
    return true;
}

bool isBlank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == 0x3000; }

// Decimal digits of any script as ASCII; everything else as it is.
std::string foldedDigits(std::string_view text) {
    std::u32string points = text::codePoints(text);
    for (char32_t& c : points) {
        const auto value = u_charDigitValue(static_cast<UChar32>(c));
        if (u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER && value >= 0 && value <= 9)
            c = U'0' + static_cast<char32_t>(value);
    }
    return text::fromCodePoints(points);
}

// The code a message may be trying: what a bind command carries, or a text that is four
// digits and nothing else once mentions in front are skipped (full-width and other scripts'
// digits count). Nothing for any other text.
std::optional<std::string> guessed(const std::string& text, const std::optional<RemoteCommand>& command) {
    // A bind command counts as a guess whatever the length of its code; the four-digit rule below
    // is for plain texts.
    if (const auto* bind = command ? std::get_if<RemoteCommand::Bind>(&command->value) : nullptr)
        return foldedDigits(bind->code);
    std::u32string points = text::codePoints(RemoteCommand::normalized(text));
    std::u32string_view rest = points;
    auto trim = [&] {
        while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
        while (!rest.empty() && isBlank(rest.back())) rest.remove_suffix(1);
    };
    trim();
    // Skips one mention per round, so "@a @b １２３４" ends as "1234". A mention with nothing after it
    // is no guess.
    while (rest.starts_with(U'@')) {
        const std::size_t space = rest.find_first_of(U" \t\n\u3000");
        if (space == std::u32string_view::npos) return std::nullopt;
        rest.remove_prefix(space);
        trim();
    }
    // Counts code points, not bytes, so four full-width digits pass and five digits of any kind do
    // not.
    if (rest.size() != 4) return std::nullopt;
    for (char32_t c : rest)
        if (u_charType(static_cast<UChar32>(c)) != U_DECIMAL_DIGIT_NUMBER) return std::nullopt;
    return foldedDigits(text::fromCodePoints(rest));
}

const Mate::Markdown wrongCodeReply = "✗ wrong bind code — see Zadadizu 设置 › 手机";

}  // namespace

RemoteInbox::RemoteInbox(RazuvuVuzi& model, RemoteDelivery& delivery, std::shared_ptr<MainQueue> queue, Hooks hooks)
    : model_(model), delivery_(delivery), queue_(std::move(queue)), hooks_(std::move(hooks)) {}

RemoteInbox::~RemoteInbox() { alive_.end(); }

bool RemoteInbox::matchesCode(const std::string& code) const {
    const std::string& current = model_.bindCode().current();
    // CRYPTO_memcmp needs equal lengths, so these are compared first. An empty current code
    // matches nothing, not even an empty guess.
    if (code.size() != current.size() || current.empty()) return false;
    return CRYPTO_memcmp(code.data(), current.data(), current.size()) == 0;
}

void RemoteInbox::handle(const Mate::Incoming& incoming) {
    const auto command =
        RemoteCommand::parse(incoming.text, true, hooks_.liveCodes ? hooks_.liveCodes() : std::set<std::string>{});
    const std::string& ownerID = model_.ownerID();
    if (ownerID.empty()) {
        // Whatever could be a code is a guess at it, in any chat and from anyone.
        if (auto code = guessed(incoming.text, command)) return attempt(incoming, *code);
        if (incoming.isDirect && model_.configured())
            answerStranger(incoming.senderID, "hint",
                           "not bound · send `/bind <code>`, the code is in Zadadizu 设置 › 手机");
        return;
    }
    if (incoming.senderID != ownerID) return;  // nobody but the owner, and no stranger binds over an owner
    if (command && std::holds_alternative<RemoteCommand::Bind>(command->value)) {
        delivery_.say("bound", "already bound · unbind on the 电脑 to switch");
        return;
    }
    owner(incoming, command);
}

// Every refusal sends a direct sender the same reply, and only the log tells the reasons apart.
// The log line describes the guess without quoting it: "12a4" is logged as "4 characters, not all
// digits".
void RemoteInbox::attempt(const Mate::Incoming& incoming, const std::string& code) {
    auto refuse = [&](const std::string& why) {
        Log::info("remote", "bind refused: " + why);
        if (incoming.isDirect && model_.configured()) answerStranger(incoming.senderID, "wrong", wrongCodeReply);
    };
    // Closed binding and a lapsed code are checked before the comparison, so even the right code
    // is refused then, and neither case is counted as a wrong guess.
    if (model_.bindClosed().current()) return refuse("binding closed");
    if (model_.bindCodeLapsed()) return refuse("the code lapsed");
    // Only a one-to-one chat binds; a code said in a group is a spent guess like any other.
    if (incoming.isDirect && matchesCode(code)) return bind(incoming);

    model_.wrongBindGuess();
    refuse(std::to_string(text::characterCount(code)) + " characters" + (allDigits(code) ? "" : ", not all digits") +
           (incoming.isDirect ? "" : ", not a one-to-one chat"));
}

void RemoteInbox::bind(const Mate::Incoming& incoming) {
    // The owner is set before the welcome at the end is queued, because that message names no
    // recipient.
    model_.setOwner(incoming.senderID, incoming.senderName);
    model_.newBindCode();  // a code binds once
    answered_.clear();
    Log::notice("remote", "bound");
    if (hooks_.notice) hooks_.notice(model_.platformName() + "已绑定：" + incoming.senderName);
    Mate::Markdown welcome;
    if (delivery_.groupMode()) {
        const std::string at = model_.channel().at();
        const Mate::Markdown hint =
            at.empty() ? Mate::Markdown("在群里直接说话") : Mate::Markdown("在群里 ") + Mate::untrusted(at) + "说话";
        welcome = Mate::Markdown("✓ 已绑定\n\n- 每个任务有自己的群，审批、回复都在群里，") + hint +
                  "就是发给任务\n- 这里是总控台：直接说话交给助理，`/list` 看全部任务\n- `/help` 看命令\n\n";
    } else {
        welcome =
            "✓ 已绑定\n\n- `/list` 看全部任务，点「进入」后直接发消息就是发给它\n- `/q` 退出；大厅里直接说话交给助理\n- `/help` 看命令\n\n";
    }
    delivery_.say("bound", welcome + RazuvuVuzi::quickLinks());
}

void RemoteInbox::answerStranger(const std::string& sender, const std::string& kind, const Mate::Markdown& text) {
    const Date now = model_.now();
    // Entries leave once they are a full 86400 s old, which also frees room under the limit on
    // remembered strangers.
    std::erase_if(answered_, [&](const auto& entry) { return secondsBetween(entry.second, now) >= replyEvery; });
    // Hints and wrong-code replies are counted apart, so one sender can get one of each in the
    // same period.
    const std::string key = kind + " " + sender;
    if (answered_.contains(key)) return;
    if (answered_.size() >= strangersRemembered) return;  // a flood of strangers gets no answers today
    answered_[key] = now;
    delivery_.say("bind", text, sender);
}

void RemoteInbox::owner(const Mate::Incoming& incoming, std::optional<RemoteCommand> command) {
    // Shared by the platform's callback and the handling of the message, which may finish in
    // either order; settle acts when the second one arrives.
    auto receipt = std::make_shared<Receipt>();
    auto alive = alive_.watch();
    // The mark shows at once, even while earlier messages are still being handled.
    model_.channel().receipt(incoming, [this, alive, receipt](std::function<void()> followUp) {
        if (!alive) return;
        receipt->came = true;
        receipt->followUp = std::move(followUp);
        settle(receipt);
    });
    const Date now = model_.now();
    if (model_.monitor() && hooks_.checkReads) hooks_.checkReads(now);

    Message message{incoming, std::move(command), std::nullopt, false};
    // The group's conversation tells which session the message was written for; with no match the
    // room stays empty.
    if (!incoming.isDirect)
        for (const auto& [session, group] : model_.groups())
            if (group.conversationID == incoming.conversationID) {
                message.room = session;
                break;
            }
    // Must be worked out before lastHeard is overwritten, or the gap would be 0. A silence of 1801
    // s counts as idle, one of 1800 s does not.
    message.idle = secondsBetween(model_.lastHeard, now) > idleAfter;
    model_.lastHeard = now;
    waiting_.push_back({std::move(message), receipt});
    next();
}

void RemoteInbox::next() {
    if (busy_ || waiting_.empty()) return;
    Entry entry = std::move(waiting_.front());
    waiting_.pop_front();
    busy_ = true;
    const std::uint64_t number = ++current_;
    auto alive = alive_.watch();
    auto receipt = entry.receipt;
    // A message that hangs frees the line after a while; the rest are still handled.
    limit_.schedule(*queue_, processLimit, [this, alive, number, receipt] {
        if (!alive) return;
        Log::error("remote", "inbox: a message was still being handled after 300 s");
        finish(number, receipt);
    });
    if (!hooks_.process) return finish(number, receipt);
    // The entry lives only until this call returns, so a hook that works on later has to copy what
    // it needs from the message.
    hooks_.process(entry.message, [this, alive, number, receipt] {
        if (!alive) return;
        // Handled work may finish inside the call; the next message starts from the queue.
        queue_->post([this, alive, number, receipt] {
            if (alive) finish(number, receipt);
        });
    });
}

void RemoteInbox::finish(std::uint64_t number, const std::shared_ptr<Receipt>& receipt) {
    // Drops late and repeated completions. If message 7 ran into the limit and 8 is being handled,
    // the late completion of 7 does not match and cannot end 8.
    if (number != current_ || !busy_) return;
    busy_ = false;
    limit_.cancel();
    receipt->handled = true;
    settle(receipt);
    next();
}

void RemoteInbox::settle(const std::shared_ptr<Receipt>& receipt) {
    if (!receipt->came || !receipt->handled || !receipt->followUp) return;
    // Taken out of the receipt so it is queued only once. It goes through the outbox, behind the
    // replies queued while the message was handled.
    auto followUp = std::move(receipt->followUp);
    receipt->followUp = nullptr;
    delivery_.enqueue([followUp](RemoteOutbox::Finish finish) {
        followUp();
        finish(std::nullopt);
    });
}

}  // namespace veviva
