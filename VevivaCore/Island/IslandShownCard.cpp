// The shown card, its shortcuts and question pages, the card chords and keycap hints, and
// carrying out a shortcut: every decision names the request on the card.
#include "VevivaCore/Island/IslandShownCard.h"

#include "Platform/Log.h"
#include "VevivaCore/Support/Text.h"

#include <algorithm>
#include <cstdio>

namespace veviva {

namespace {

using SK = CardShortcut::Kind;

// Text made only of whitespace counts as no text, so a typed answer of spaces leaves its question
// unanswered.
bool hasText(const std::string& text) { return !text::trim(text).empty(); }

// A hook question is answered when its draft (keyed by the question's text) holds a choice
// or a typed answer that is not blank.
bool hookAnswered(const IslandHookRequest& hook, const IslandQuestion& question) {
    // An entry with an empty choice list does not count as answered; the check then goes on to the
    // typed answer under the same question text.
    if (const auto it = hook.answers.find(question.text); it != hook.answers.end() && !it->second.empty()) return true;
    const auto custom = hook.customAnswers.find(question.text);
    return custom != hook.customAnswers.end() && hasText(custom->second);
}

// A picked option counts as it stands, while any other kind of answer needs text that is not
// blank. A question with no entry in the draft is unanswered.
bool draftAnswered(const CodexAnswerDraft& draft, const std::string& questionID) {
    const auto answer = draft.answer(questionID);
    if (!answer) return false;
    return answer->kind == CodexAnswerDraft::Answer::Kind::option || hasText(answer->text);
}

}  // namespace

// ---- Chords ----

void IslandShownCard::stop() {
    // Once the manager is released, updateCardHotKeys stops at its null check, so nothing is
    // registered again through it. A second call finds the pointer empty and only cancels the
    // keycap wait again.
    if (cardHotKeys_) {
        cardHotKeys_->stop();
        cardHotKeys_.reset();
    }
    keycapWait_.cancel();
}

// ---- Which card ----

std::optional<CodexIslandController::ShownCard> IslandShownCard::shownCard() const {
    // The row and the key are read separately, and the key is dereferenced unchecked: this relies
    // on the key being set whenever there is an attention row.
    const auto row = island_.attentionRowID();
    if (!row) return std::nullopt;
    const std::string& key = *island_.attentionKey();
    const auto separator = key.find(CodexIslandController::attentionKeySeparator);
    // The key is the row id, one separator character and the request's identity, the same form
    // questionStep builds. The part after the first separator tells which kind of request is
    // shown; a key without a separator gives an empty identity, which matches no prefix and leads
    // to the session lookup.
    const std::string identity = separator == std::string::npos ? std::string() : key.substr(separator + 1);
    auto startsWith = [&](std::string_view prefix) { return identity.rfind(prefix, 0) == 0; };

    ShownCard card;
    card.rowID = *row;
    // The prefix only says where to look. When the monitor no longer holds such a request for the
    // row, control leaves the branch and goes on to the session lookup at the end.
    if (startsWith("server:")) {
        if (auto server = island_.monitor_->pendingAppServerRequest(*row)) {
            card.kind = server->request.kind == CodexAppServerPendingRequest::Kind::userInput ? Kind::serverQuestion
                                                                                              : Kind::serverApproval;
            // The kind is worked out before this move, because the request is read through the
            // same object.
            card.server = std::move(server);
            return card;
        }
    } else if (startsWith("hook:")) {
        if (auto hook = island_.monitor_->pendingApproval(*row)) {
            // Questions are tested before the plan, so a request that carries questions gets a
            // question card even if it is also a plan.
            card.kind = !hook->questions.empty() ? Kind::hookQuestion
                        : hook->request.isPlan() ? Kind::hookPlan
                                                 : Kind::hookApproval;
            card.hook = std::move(hook);
            return card;
        }
    } else if (startsWith("desktop:")) {
        if (auto approval = island_.monitor_->pendingDesktopApproval(*row)) {
            // A desktop question is looked up only while a desktop approval is pending. The card
            // then carries both, and the question decides its kind.
            if (auto question = island_.monitor_->desktopQuestion(*row)) {
                card.kind = Kind::desktopQuestion;
                card.desktopQuestion = std::move(question);
            } else {
                card.kind = Kind::desktopApproval;
            }
            card.desktopApproval = std::move(approval);
            return card;
        }
    }
    // With no pending request found, the card comes from the session itself: a question card if it
    // has Codex questions, otherwise a plan card. A row that no listed session matches gives no
    // card.
    for (const auto& session : island_.monitor_->sessions())
        if (session.id() == *row) {
            card.kind = session.codexQuestions.empty() ? Kind::codexPlan : Kind::codexQuestion;
            card.session = session;
            return card;
        }
    return std::nullopt;
}

// Brings the question kinds into one list so that paging and option numbers work alike for them.
// Approval and plan cards give an empty list, which callers take as a card without pages.
std::vector<IslandQuestion> IslandShownCard::questions(const ShownCard& card) const {
    switch (card.kind) {
    case Kind::hookQuestion: return card.hook ? card.hook->questions : std::vector<IslandQuestion>{};
    case Kind::serverQuestion: return card.server ? card.server->questions : std::vector<IslandQuestion>{};
    case Kind::desktopQuestion:
        return card.desktopQuestion ? card.desktopQuestion->questions : std::vector<IslandQuestion>{};
    // Codex questions have a shape of their own and are converted here: the title becomes the
    // question's text, and each is single-choice and not secret.
    case Kind::codexQuestion: {
        std::vector<IslandQuestion> out;
        if (!card.session) return out;
        for (const auto& q : card.session->codexQuestions)
            out.push_back({.id = q.id,
                           .text = q.title,
                           .header = q.header,
                           .options = q.choices,
                           .multiSelect = false,
                           .allowsOther = q.allowsOther,
                           .isSecret = false});
        return out;
    }
    default: return {};
    }
}

// ---- Pages ----

int IslandShownCard::questionStep(const std::string& rowID, int count) const {
    // With no questions the upper bound below would be -1, and std::clamp is undefined when its
    // upper bound is under its lower one.
    if (count < 1) return 0;
    const auto identity = island_.attentionIdentity(rowID);
    if (!identity) return 0;
    const auto& steps = island_.questionSteps();
    // The identity is part of the key, so a new request on the same row does not inherit the page
    // of the one before and starts at page 0.
    const auto it = steps.find(rowID + CodexIslandController::attentionKeySeparator + *identity);
    if (it == steps.end()) return 0;
    // The stored step may exceed the list at hand: a stored 5 with three questions gives page 2.
    return std::clamp(it->second, 0, count - 1);
}

// Only the lower bound is applied here, since the number of questions is not known; questionStep
// limits the upper end on each read. The changed copy of the map goes back through set as a whole.
// Without an attention identity for the row, nothing is stored.
void IslandShownCard::setQuestionStep(int step, const std::string& rowID) {
    const auto identity = island_.attentionIdentity(rowID);
    if (!identity) return;
    auto steps = island_.questionSteps();
    steps[rowID + CodexIslandController::attentionKeySeparator + *identity] = std::max(step, 0);
    island_.questionSteps.set(std::move(steps));
}

void IslandShownCard::didChoose(const IslandQuestion& question, const std::vector<IslandQuestion>& list,
                                const std::string& rowID) {
    // A multiple-choice question stays on its page because the user may pick more; its page turns
    // on submit instead.
    if (list.size() <= 1 || question.multiSelect) return;
    const int count = static_cast<int>(list.size());
    const int page = questionStep(rowID, count);
    // The page turns only if the answered question is the one shown. With three questions, a
    // choice on page 0 moves to page 1, and a choice on page 2 stays there, where submit sends the
    // answers.
    if (page < count - 1 && list[page] == question) setQuestionStep(page + 1, rowID);
}

// ---- Shortcuts ----

std::vector<CardShortcut> IslandShownCard::pageOptions(const ShownCard& card) const {
    // Lists the number shortcuts for the shown page only, so what they offer changes as the page
    // turns.
    const auto list = questions(card);
    if (list.empty()) return {};
    const auto& question = list[questionStep(card.rowID, static_cast<int>(list.size()))];
    // Number shortcuts stop at 9: a question with twelve options offers 1 to 9, and the last three
    // have no shortcut.
    const int n = static_cast<int>(std::min<std::size_t>(question.options.size(), 9));
    std::vector<CardShortcut> out;
    for (int i = 1; i <= n; ++i) out.push_back(CardShortcut::option(i));
    return out;
}

namespace {

// The switch has no default, so a compiler that warns about unhandled enum values can point out a
// newly added kind. The return after it covers a value outside the enum.
AttentionCardKind cardKind(CodexIslandController::ShownCard::Kind kind) {
    using K = CodexIslandController::ShownCard::Kind;
    switch (kind) {
    case K::hookApproval: return AttentionCardKind::hookPermission;
    case K::hookQuestion: return AttentionCardKind::hookQuestion;
    case K::hookPlan: return AttentionCardKind::hookPlan;
    case K::serverApproval: return AttentionCardKind::appServerApproval;
    case K::serverQuestion: return AttentionCardKind::appServerQuestion;
    case K::desktopApproval: return AttentionCardKind::desktopApproval;
    case K::desktopQuestion: return AttentionCardKind::desktopQuestion;
    case K::codexQuestion: return AttentionCardKind::codexQuestion;
    case K::codexPlan: return AttentionCardKind::codexPlan;
    }
    return AttentionCardKind::codexPlan;
}

}  // namespace

// The list serves twice: updateCardHotKeys registers chords from it, and performCardShortcut
// checks each press against a fresh one. It is empty while shortcuts are off, the island is not
// expanded or no card is shown, so no press acts then.
std::vector<CardShortcut> IslandShownCard::cardShortcuts() const {
    if (!island_.monitor_->attentionShortcutsEnabled() || !island_.expanded()) return {};
    const auto card = shownCard();
    if (!card) return {};
    CardShortcuts::Offer offer;
    offer.options = static_cast<int>(pageOptions(*card).size());
    switch (card->kind) {
    case Kind::hookApproval:
        // The hook is set for both hook kinds used here, as shownCard fills it before returning
        // such a card.
        offer.canDecide = card->hook->canDecide;
        offer.offersAlways = card->hook->request.canAlwaysAllow();
        offer.offersBypass = card->hook->request.canBypass();
        break;
    case Kind::hookPlan: offer.canDecide = card->hook->canDecide; break;
    case Kind::desktopApproval:
        // Allow and deny are asked separately for a desktop approval, so one can be offered
        // without the other.
        offer.canAllow = island_.monitor_->canAllowDesktopApproval(card->rowID);
        offer.canDeny = island_.monitor_->canDenyDesktopApproval(card->rowID);
        offer.offersAlways = island_.monitor_->canAllowDesktopApprovalForSession(card->rowID);
        break;
    case Kind::desktopQuestion: offer.canDecide = island_.monitor_->canEditDesktopQuestions(card->rowID); break;
    default: break;
    }
    return CardShortcuts::live(cardKind(card->kind), offer);
}

bool IslandShownCard::isIslandKeysOnly(const ShownCard& card, const CardShortcut& shortcut) const {
    return CardShortcuts::islandKeysOnly(cardKind(card.kind), shortcut);
}

std::uint32_t IslandShownCard::modifierFlag() const {
    return CardShortcuts::hotKeyBit(island_.monitor_->attentionShortcutModifier());
}

// Starts the clock that cardSettled reads. The key stands for a card only while the island is
// expanded, its panel is visible and a card can be built; otherwise it is empty.
void IslandShownCard::trackCardOnScreen() {
    std::optional<std::string> onScreen;
    if (island_.expanded() && island_.isPanelVisible() && shownCard()) onScreen = island_.attentionKey();
    // An unchanged key keeps its start time, so repeated updates of the same card do not put off
    // the moment its chords begin to act. A hidden card that comes back starts from zero once an
    // update has seen it hidden.
    if (onScreen == cardOnScreenKey_) return;
    cardOnScreenKey_ = onScreen;
    cardOnScreenSince_ = island_.now();
}

double IslandShownCard::cardOnScreenSeconds() const {
    // Attention may have moved since the last tracking; the time of the earlier card must not
    // count for the new one, so it reads as zero.
    if (!cardOnScreenKey_ || cardOnScreenKey_ != island_.attentionKey()) return 0.0;
    return std::chrono::duration<double>(island_.now() - cardOnScreenSince_).count();
}

bool IslandShownCard::cardSettled() const { return cardOnScreenSeconds() >= CodexIslandController::cardChordSettleSeconds; }

// Tracking comes first, before the early returns, because the card may change while its set of
// shortcuts stays the same.
void IslandShownCard::updateCardHotKeys() {
    trackCardOnScreen();
    const auto shortcuts = cardShortcuts();
    const auto modifier = island_.monitor_->attentionShortcutModifier();
    // The signature holds the modifier and the binding ids in order, so a change in either leads
    // to a new registration, while an unchanged set costs no call to the manager.
    std::string signature(rawValue(modifier));
    for (std::size_t i = 0; i < shortcuts.size(); ++i) {
        if (i) signature += ",";
        signature += shortcuts[i].bindingID();
    }
    if (signature == cardHotKeySignature_) return;
    cardHotKeySignature_ = signature;
    if (!cardHotKeys_) return;
    const auto card = shownCard();
    std::vector<CardChordBinding> bindings;
    for (const auto& shortcut : shortcuts) {
        // Shortcuts limited to the island's own keys are left out of the global chords. They still
        // work through performCardShortcut when the press does not come from a global chord.
        if (card && isIslandKeysOnly(*card, shortcut)) continue;
        const std::string id = shortcut.bindingID();
        bindings.push_back(
            {id, id, HotKey{static_cast<std::uint32_t>(shortcut.keyCode()), CardShortcuts::hotKeyBit(modifier)}});
    }
    // An empty list is passed on as well: it is what removes the chords when the card goes away.
    cardHotKeys_->update(bindings);
}

std::optional<std::string> IslandShownCard::keycap(const CardShortcut& shortcut) const {
    // A hint only for a key that acts where the keyboard is: from another window only a global
    // chord does, and some shortcuts are never one.
    if (!island_.keyboardActive()) {
        const auto card = shownCard();
        if (!card || isIslandKeysOnly(*card, shortcut)) return std::nullopt;
    }
    return CardShortcuts::keycap(shortcut, island_.monitor_->attentionShortcutsEnabled(), island_.showsKeycaps(),
                                 island_.monitor_->attentionShortcutModifier());
}

// Each call first cancels the earlier wait, so at most one is pending. It then shows the hint,
// schedules a single wait for the time that remains, or clears the hold.
void IslandShownCard::updateKeycapHints(std::uint32_t modifierFlags) {
    const Date time = island_.now();
    bool wanted = false;
    keycapWait_.cancel();
    if (!island_.stopped_ && island_.expanded() && island_.attentionKey() && island_.monitor_->attentionShortcutsEnabled() &&
        (modifierFlags & modifierFlag()) != 0) {
        // The start is kept over repeated calls, so the hold is measured from the first one that
        // saw the modifier down.
        if (!modifierHeldSince_) modifierHeldSince_ = time;
        // A millisecond early counts: the clock's whole ticks would otherwise leave a wait
        // due a tick before its end, woken again and again.
        const double held = secondsBetween(*modifierHeldSince_, time);
        wanted = held + 0.001 >= CodexIslandController::keycapHoldSeconds;
        // Due at the end of the wait, whether or not the pointer is sampled by then.
        if (!wanted)
            keycapWait_.schedule(*island_.queue_, CodexIslandController::keycapHoldSeconds - held,
                                 island_.guarded([this] { updateKeycapHints(island_.modifiersHeldNow(std::nullopt)); }));
    } else {
        // Releasing the modifier, or closing the island, forgets the start; the next hold has to
        // last the full time again.
        modifierHeldSince_.reset();
    }
    island_.showsKeycaps.set(wanted);
}

// ---- Carrying out a shortcut ----

// The question page a shortcut lands on.
struct IslandShownCard::ShortcutPage {
    std::vector<IslandQuestion> list;
    // Zero-based, and already limited to the list by questionStep.
    int page = 0;
    bool lastPage = false;
    // The option the shortcut's number picks on this page, when it is an option shortcut.
    std::optional<std::string> optionLabel;
    // Null for a card without questions. The pointer leads into this object's own list, so it must
    // not outlive the page or a change to that list.
    const IslandQuestion* question() const { return list.empty() ? nullptr : &list[page]; }
};

// Works out everything anew at the time of the press: the offered shortcuts, the card and its
// page. A binding id names only the shortcut, never a request, so the request comes from the card
// shown now.
void IslandShownCard::performCardShortcut(const std::string& bindingID, ShortcutSource source) {
    const auto shortcut = CardShortcut::fromID(bindingID);
    if (!shortcut) {
        Log::write(Log::Level::debug, "island", "card shortcut " + bindingID + " unknown");
        return;
    }
    const auto offered = cardShortcuts();
    // A chord still registered for an earlier card never acts on one that does not offer it.
    if (std::find(offered.begin(), offered.end(), *shortcut) == offered.end()) {
        std::string held;
        for (const auto& other : offered) held += " " + other.bindingID();
        Log::write(Log::Level::debug, "island",
                   "card shortcut " + bindingID + " not offered (" + (island_.expanded() ? "open" : "compact") +
                       ", offered:" + (held.empty() ? std::string(" none") : held) + ")");
        return;
    }
    const auto card = shownCard();
    if (!card) {
        Log::write(Log::Level::debug, "island", "card shortcut " + bindingID + ": no card shown");
        return;
    }
    // Only global chords pass through chordActs. A press from another source acts without waiting
    // for the card to settle.
    if (source == ShortcutSource::globalChord && !chordActs(*card, *shortcut, bindingID)) return;

    ShortcutPage at;
    at.list = questions(*card);
    const int count = static_cast<int>(at.list.size());
    at.page = questionStep(card->rowID, count);
    // With three questions, page 2 is the last. With none, page 0 is compared with -1 and also
    // counts as last.
    at.lastPage = at.page >= count - 1;
    const IslandQuestion* question = at.question();
    // Shortcut numbers start at 1 and the options at 0, so number 2 picks options[1]. The label
    // stays unset for a number out of range, and a set label means there is a question; the answer
    // methods below dereference the question on that ground.
    if (question && shortcut->kind == SK::option && shortcut->number >= 1 &&
        shortcut->number <= static_cast<int>(question->options.size()))
        at.optionLabel = question->options[shortcut->number - 1].label;

    switch (card->kind) {
    case Kind::hookApproval: decideHookApproval(*card, *shortcut); break;
    case Kind::hookQuestion: answerHookQuestion(*card, *shortcut, at); break;
    case Kind::hookPlan: decideHookPlan(*card, *shortcut); break;
    case Kind::serverApproval:
        // The test for both kinds is needed because the last argument is a plain yes or no:
        // without it, any other shortcut would be sent as a denial.
        if (shortcut->kind == SK::allow || shortcut->kind == SK::deny)
            island_.monitor_->decideAppServerRequest(card->rowID, card->server->request.id, shortcut->kind == SK::allow);
        break;
    case Kind::serverQuestion: answerAppServerQuestion(*card, *shortcut, at); break;
    case Kind::desktopApproval: decideDesktopApproval(*card, *shortcut); break;
    case Kind::desktopQuestion: answerDesktopQuestion(*card, *shortcut, at); break;
    case Kind::codexQuestion: answerCodexQuestion(*card, *shortcut, at); break;
    case Kind::codexPlan:
        // A Codex plan card takes no decision here; its one handled shortcut opens the session.
        if (shortcut->kind == SK::terminal) island_.open(*card->session);
        break;
    }
}

// How long the card had been on screen says why a chord did or did not act.
bool IslandShownCard::chordActs(const ShownCard& card, const CardShortcut& shortcut, const std::string& bindingID) const {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", cardOnScreenSeconds());
    // The kind of shortcut is checked here again, although updateCardHotKeys leaves such shortcuts
    // out, so a chord still registered from an earlier card cannot carry one out.
    if (isIslandKeysOnly(card, shortcut) || !cardSettled()) {
        Log::info("island", "card chord " + bindingID + " ignored, card on screen " + seconds + " s");
        return false;
    }
    Log::info("island", "card chord " + bindingID + " acted, card on screen " + seconds + " s");
    return true;
}

// The card's session wherever the monitor lists it. A request whose session no reader lists
// yet still names its agent: the monitor brings that agent's terminal forward, or tells the
// user why it cannot, as it does for a row.
void IslandShownCard::openCardSession(const ShownCard& card) {
    const std::string& row = card.rowID;
    for (const auto& session : island_.monitor_->sessions())
        if (session.id() == row) {
            island_.open(session);
            return;
        }
    // Reads the hook request without a check, so this method is only for cards that have one; its
    // callers are the three hook methods below.
    const AgentHookPermissionRequest& request = card.hook->request;
    // A stand-alone session made for this call, with just what the request tells. The process id
    // is added only when the monitor knows the agent, and stays unset otherwise.
    CodingSession session{
        .sessionID = request.sessionID, .provider = request.provider, .status = CodingSessionStatus::waiting};
    if (const auto agent = island_.monitor_->hookAgentPID(row)) session.terminalProcessID = *agent;
    island_.open(session);
}

// Submit sends the answers from the last page; on an earlier one it turns to the next page once
// the shown question is answered.
void IslandShownCard::submitOrTurnPage(const ShortcutPage& at, const std::string& row,
                                       const std::function<bool(const IslandQuestion&)>& answered,
                                       const std::function<void()>& submit) {
    // The last page submits without testing its answer here. On page 0 of three, an answered
    // question leads to page 1, while an unanswered one makes the press do nothing.
    if (at.lastPage) {
        submit();
        return;
    }
    const IslandQuestion* question = at.question();
    if (question && answered(*question)) setQuestionStep(at.page + 1, row);
}

void IslandShownCard::decideHookApproval(const ShownCard& card, const CardShortcut& shortcut) {
    using Decision = AgentHookAdapter::ApprovalDecision;
    // Both the row and the request's id go with each decision, so it names the request the card
    // was built from and not just whatever the row holds.
    const std::string& row = card.rowID;
    const std::string& id = card.hook->id;
    switch (shortcut.kind) {
    case SK::allow: island_.monitor_->decide(row, id, Decision::allowOnce); break;
    case SK::deny: island_.monitor_->decide(row, id, Decision::deny); break;
    case SK::always: island_.monitor_->decide(row, id, Decision::alwaysAllow); break;
    case SK::bypass: island_.monitor_->decide(row, id, Decision::bypass); break;
    case SK::terminal: openCardSession(card); break;
    default: break;
    }
}

void IslandShownCard::answerHookQuestion(const ShownCard& card, const CardShortcut& shortcut, const ShortcutPage& at) {
    const std::string& row = card.rowID;
    const std::string& id = card.hook->id;
    const IslandQuestion* question = at.question();
    if (shortcut.kind == SK::terminal) {
        openCardSession(card);
    } else if (at.optionLabel) {
        // The answer is recorded before the page turns, and the page turns only when didChoose
        // finds a single-choice question with another page after it.
        island_.monitor_->answer(row, id, *question, *at.optionLabel);
        didChoose(*question, at.list, row);
    } else if (shortcut.kind == SK::submit) {
        submitOrTurnPage(
            at, row, [&](const IslandQuestion& shown) { return hookAnswered(*card.hook, shown); },
            [&] { island_.monitor_->submitAnswers(row, id); });
    }
}

void IslandShownCard::decideHookPlan(const ShownCard& card, const CardShortcut& shortcut) {
    const std::string& row = card.rowID;
    const std::string& id = card.hook->id;
    // Numbers 1 to 4 pick allCases[0] to allCases[3], so the upper limit must stay within that
    // list. Plain allow approves with acceptEdits, and other shortcuts do nothing here.
    if (shortcut.kind == SK::terminal) openCardSession(card);
    else if (shortcut.kind == SK::option && shortcut.number >= 1 && shortcut.number <= 4)
        island_.monitor_->decidePlan(
            row, id, AgentHookAdapter::PlanDecision::approve(AgentHookAdapter::PlanModes::allCases[shortcut.number - 1]));
    else if (shortcut.kind == SK::allow)
        island_.monitor_->decidePlan(row, id,
                                     AgentHookAdapter::PlanDecision::approve(AgentHookAdapter::PlanMode::acceptEdits));
}

void IslandShownCard::answerAppServerQuestion(const ShownCard& card, const CardShortcut& shortcut, const ShortcutPage& at) {
    const std::string& row = card.rowID;
    const std::string& id = card.server->request.id;
    const IslandQuestion* question = at.question();
    if (at.optionLabel) {
        // App-server answers are stored under the question's id, whereas hook answers are found by
        // the question's text.
        island_.monitor_->selectAppServerOption(row, id, question->id, *at.optionLabel);
        didChoose(*question, at.list, row);
    } else if (shortcut.kind == SK::submit) {
        submitOrTurnPage(
            at, row, [&](const IslandQuestion& shown) { return draftAnswered(card.server->draft, shown.id); },
            [&] { island_.monitor_->submitAppServerAnswers(row, id); });
    }
}

void IslandShownCard::decideDesktopApproval(const ShownCard& card, const CardShortcut& shortcut) {
    const std::string& row = card.rowID;
    const std::string& identity = card.desktopApproval->presentationIdentity;
    switch (shortcut.kind) {
    case SK::allow: island_.monitor_->decideDesktopApproval(row, identity, true); break;
    case SK::deny: island_.monitor_->decideDesktopApproval(row, identity, false); break;
    case SK::always: island_.monitor_->decideDesktopApprovalForSession(row, identity); break;
    // The terminal shortcut goes by the row here and not through openCardSession, which needs a
    // hook request that a desktop card does not have.
    case SK::terminal: island_.openDesktopApproval(row); break;
    default: break;
    }
}

void IslandShownCard::answerDesktopQuestion(const ShownCard& card, const CardShortcut& shortcut, const ShortcutPage& at) {
    const std::string& row = card.rowID;
    const std::string& identity = card.desktopQuestion->presentationIdentity;
    const IslandQuestion* question = at.question();
    if (shortcut.kind == SK::terminal) {
        island_.openDesktopApproval(row);
    } else if (at.optionLabel) {
        island_.monitor_->selectDesktopQuestionOption(row, identity, question->id, *at.optionLabel);
        didChoose(*question, at.list, row);
    } else if (shortcut.kind == SK::submit) {
        // The answered test reads the draft that came with the card, while submit names the
        // question by its presentation identity and leaves the sending to the monitor.
        submitOrTurnPage(
            at, row, [&](const IslandQuestion& shown) { return draftAnswered(card.desktopQuestion->draft, shown.id); },
            [&] { island_.monitor_->submitDesktopQuestionAnswers(row, identity); });
    }
}

// The island keeps the draft of a Codex session's own questions and sends it itself.
void IslandShownCard::answerCodexQuestion(const ShownCard& card, const CardShortcut& shortcut, const ShortcutPage& at) {
    const CodingSession& session = *card.session;
    const IslandQuestion* question = at.question();
    if (shortcut.kind == SK::terminal) {
        island_.open(session);
    } else if (at.optionLabel) {
        CodexAnswerDraft draft = island_.codexDraft(session);
        // The draft is a local copy, so a choice is kept only through storeCodexDraft, and only
        // when select accepts it.
        if (draft.select(question->id, *at.optionLabel)) island_.storeCodexDraft(session, draft);
        didChoose(*question, at.list, session.id());
    } else if (shortcut.kind == SK::submit) {
        // Any answer in the island's draft for this question is enough to turn the page; the draft
        // is fetched again when the test runs.
        submitOrTurnPage(
            at, session.id(),
            [&](const IslandQuestion& shown) { return island_.codexDraft(session).answer(shown.id).has_value(); },
            [&] { island_.sendCodexAnswers(session); });
    }
}

}  // namespace veviva
