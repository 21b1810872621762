// The shown card, its shortcuts and question pages, the card chords and keycap hints, and
// carrying out a shortcut: every decision names the request on the card.
#include "VevivaCore/Island/CodexIslandController.h"

#include "Platform/Log.h"
#include "VevivaCore/Support/Text.h"

#include <algorithm>
#include <cstdio>

namespace veviva {

namespace {

using Kind = CodexIslandController::ShownCard::Kind;
using SK = CardShortcut::Kind;

// Text made of whitespace alone counts as blank, so a draft holding "  " does not pass as an
// answer.
bool hasText(const std::string& text) { return !text::trim(text).empty(); }

// A hook question is answered when its draft (keyed by the question's text) holds a choice
// or a typed answer that is not blank.
bool hookAnswered(const IslandHookRequest& hook, const IslandQuestion& question) {
    // An entry whose choices have all been taken back is empty and falls through to the typed
    // answer instead of counting. Because the draft is keyed by text, two questions worded alike
    // in one request share an answer.
    if (const auto it = hook.answers.find(question.text); it != hook.answers.end() && !it->second.empty()) return true;
    const auto custom = hook.customAnswers.find(question.text);
    return custom != hook.customAnswers.end() && hasText(custom->second);
}

// Here the draft is looked up by question ID, not by text as for hooks. A chosen option counts
// whatever its text holds, while a typed answer has to hold more than whitespace.
bool draftAnswered(const CodexAnswerDraft& draft, const std::string& questionID) {
    const auto answer = draft.answer(questionID);
    if (!answer) return false;
    return answer->kind == CodexAnswerDraft::Answer::Kind::option || hasText(answer->text);
}

}  // namespace

// ---- Which card ----

std::optional<CodexIslandController::ShownCard> CodexIslandController::shownCard() const {
    // The row and the key have to come from the same attention state: the key is dereferenced
    // below without a check, so a row ID must imply a key.
    const auto row = attentionRowID();
    if (!row) return std::nullopt;
    const std::string& key = *attentionKey();
    // A key reads row ID, separator, identity. The first separator splits it, so a row ID must not
    // contain one. A key with no separator gives an empty identity, which matches none of the
    // prefixes and goes on to the session search.
    const auto separator = key.find(attentionKeySeparator);
    const std::string identity = separator == std::string::npos ? std::string() : key.substr(separator + 1);
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test
    // that does not scan the rest of the identity.
    auto startsWith = [&](std::string_view prefix) { return identity.rfind(prefix, 0) == 0; };

    ShownCard card;
    card.rowID = *row;
    // The prefix decides which kind of request is looked up. If that request is no longer pending,
    // the other request kinds are not tried: control drops out of the chain to the session search
    // below.
    if (startsWith("server:")) {
        if (auto server = monitor_->pendingAppServerRequest(*row)) {
            card.kind = server->request.kind == CodexAppServerPendingRequest::Kind::userInput ? Kind::serverQuestion
                                                                                              : Kind::serverApproval;
            // The move comes last because the kind above is read from the same object.
            card.server = std::move(server);
            return card;
        }
    } else if (startsWith("hook:")) {
        if (auto hook = monitor_->pendingApproval(*row)) {
            // Questions are tested before the plan, so a hook request that carries both is shown
            // as a question card.
            card.kind = !hook->questions.empty() ? Kind::hookQuestion
                        : hook->request.isPlan() ? Kind::hookPlan
                                                 : Kind::hookApproval;
            card.hook = std::move(hook);
            return card;
        }
    } else if (startsWith("desktop:")) {
        if (auto approval = monitor_->pendingDesktopApproval(*row)) {
            // A desktop question is looked for once there is a pending approval on the row, and
            // its card then carries both objects. Without a question the same approval is shown as
            // a plain one.
            if (auto question = monitor_->desktopQuestion(*row)) {
                card.kind = Kind::desktopQuestion;
                card.desktopQuestion = std::move(question);
            } else {
                card.kind = Kind::desktopApproval;
            }
            card.desktopApproval = std::move(approval);
            return card;
        }
    }
    // Without a live request the card comes from the session itself: its own questions if it has
    // some, otherwise its plan.
    for (const auto& session : monitor_->sessions())
        if (session.id() == *row) {
            card.kind = session.codexQuestions.empty() ? Kind::codexPlan : Kind::codexQuestion;
            card.session = session;
            return card;
        }
    // Attention can name a row that has neither a pending request nor a listed session. Callers
    // treat this as no card, so no shortcuts are offered for it.
    return std::nullopt;
}

// Approval and plan cards give an empty list. The paging code takes that as nothing to page
// through, and pageOptions offers no numbered options for it.
std::vector<IslandQuestion> CodexIslandController::questions(const ShownCard& card) const {
    switch (card.kind) {
    case Kind::hookQuestion: return card.hook ? card.hook->questions : std::vector<IslandQuestion>{};
    case Kind::serverQuestion: return card.server ? card.server->questions : std::vector<IslandQuestion>{};
    case Kind::desktopQuestion:
        return card.desktopQuestion ? card.desktopQuestion->questions : std::vector<IslandQuestion>{};
    case Kind::codexQuestion: {
        std::vector<IslandQuestion> out;
        if (!card.session) return out;
        // Session questions are rebuilt in the common form so that paging and shortcuts handle
        // them like the others. With multiSelect false, choosing an option also turns the page in
        // didChoose.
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

int CodexIslandController::questionStep(const std::string& rowID, int count) const {
    // Returning here for an empty list also keeps the clamp below valid, since its upper bound
    // would be -1 with a count of 0.
    if (count < 1) return 0;
    const auto identity = attentionIdentity(rowID);
    if (!identity) return 0;
    const auto& steps = questionSteps();
    // The step is stored per row and request identity, so a new request on the same row starts at
    // page 0 instead of inheriting the page of the one before.
    const auto it = steps.find(rowID + attentionKeySeparator + *identity);
    if (it == steps.end()) return 0;
    // The stored step may lie past the end, because setQuestionStep does not know the count. A
    // stored 5 with three questions reads as 2.
    return std::clamp(it->second, 0, count - 1);
}

void CodexIslandController::setQuestionStep(int step, const std::string& rowID) {
    const auto identity = attentionIdentity(rowID);
    if (!identity) return;
    // The map is copied, changed and set as a whole, so the new page goes through the set call of
    // questionSteps and not around it.
    auto steps = questionSteps();
    steps[rowID + attentionKeySeparator + *identity] = std::max(step, 0);
    questionSteps.set(std::move(steps));
}

void CodexIslandController::didChoose(const IslandQuestion& question, const std::vector<IslandQuestion>& list,
                                      const std::string& rowID) {
    // A single question has no page to turn to, and a multiple choice stays on its page because
    // the user may pick more. Submit turns that page instead.
    if (list.size() <= 1 || question.multiSelect) return;
    const int count = static_cast<int>(list.size());
    const int page = questionStep(rowID, count);
    // The comparison ignores a choice made for a question that is not on the shown page. With
    // three questions, choosing on page 0 leads to 1 and on page 1 to 2; page 2 stays until
    // submit.
    if (page < count - 1 && list[page] == question) setQuestionStep(page + 1, rowID);
}

// ---- Shortcuts ----

std::vector<CardShortcut> CodexIslandController::pageOptions(const ShownCard& card) const {
    const auto list = questions(card);
    if (list.empty()) return {};
    // The index is in range because the list is not empty here and questionStep clamps to its
    // size.
    const auto& question = list[questionStep(card.rowID, static_cast<int>(list.size()))];
    // Numbers stop at nine, one for each digit key from 1. A question with twelve options gets
    // shortcuts 1 to 9, and the last three have none.
    const int n = static_cast<int>(std::min<std::size_t>(question.options.size(), 9));
    std::vector<CardShortcut> out;
    for (int i = 1; i <= n; ++i) out.push_back(CardShortcut::option(i));
    return out;
}

namespace {

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added. The return after it serves values outside the enumeration.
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

// This list is also the gate for acting: performCardShortcut refuses whatever is not in it.
// Turning shortcuts off or collapsing the island therefore disables the keys as well as the hints.
std::vector<CardShortcut> CodexIslandController::cardShortcuts() const {
    if (!monitor_->attentionShortcutsEnabled() || !expanded()) return {};
    const auto card = shownCard();
    if (!card) return {};
    CardShortcuts::Offer offer;
    offer.options = static_cast<int>(pageOptions(*card).size());
    // The hook member can be dereferenced in the hook cases because shownCard fills it whenever it
    // picks one of those kinds. Kinds that reach the default pass on just the option count.
    switch (card->kind) {
    case Kind::hookApproval:
        offer.canDecide = card->hook->canDecide;
        offer.offersAlways = card->hook->request.canAlwaysAllow();
        offer.offersBypass = card->hook->request.canBypass();
        break;
    case Kind::hookPlan: offer.canDecide = card->hook->canDecide; break;
    case Kind::desktopApproval:
        offer.canAllow = monitor_->canAllowDesktopApproval(card->rowID);
        offer.canDeny = monitor_->canDenyDesktopApproval(card->rowID);
        offer.offersAlways = monitor_->canAllowDesktopApprovalForSession(card->rowID);
        break;
    case Kind::desktopQuestion: offer.canDecide = monitor_->canEditDesktopQuestions(card->rowID); break;
    default: break;
    }
    return CardShortcuts::live(cardKind(card->kind), offer);
}

bool CodexIslandController::isIslandKeysOnly(const ShownCard& card, const CardShortcut& shortcut) const {
    return CardShortcuts::islandKeysOnly(cardKind(card.kind), shortcut);
}

// The bit comes from the same conversion that updateCardHotKeys uses to register chords, so the
// island's own keys and the global chords agree on the modifier.
std::uint32_t CodexIslandController::modifierFlag() const {
    return CardShortcuts::hotKeyBit(monitor_->attentionShortcutModifier());
}

void CodexIslandController::trackCardOnScreen() {
    std::optional<std::string> onScreen;
    // The time runs only while the card can be seen. A collapsed island or hidden panel leaves
    // this empty.
    if (expanded() && isPanelVisible() && shownCard()) onScreen = attentionKey();
    // The same card keeps its start time however often this is called. Another key, or a card
    // noticed as gone and then shown again, starts the time anew.
    if (onScreen == cardOnScreenKey_) return;
    cardOnScreenKey_ = onScreen;
    cardOnScreenSince_ = now();
}

double CodexIslandController::cardOnScreenSeconds() const {
    // If attention has moved on since the last tracking, the stored time belongs to another card.
    // Zero makes the new one count as unsettled.
    if (!cardOnScreenKey_ || cardOnScreenKey_ != attentionKey()) return 0.0;
    return std::chrono::duration<double>(now() - cardOnScreenSince_).count();
}

bool CodexIslandController::cardSettled() const { return cardOnScreenSeconds() >= cardChordSettleSeconds; }

void CodexIslandController::updateCardHotKeys() {
    // Tracking has to come before the signature check, which returns early when two cards in a row
    // offer the same shortcuts; the second card would otherwise keep the first one's start time.
    trackCardOnScreen();
    const auto shortcuts = cardShortcuts();
    const auto modifier = monitor_->attentionShortcutModifier();
    // The signature is the modifier followed by the binding IDs joined with commas. A change of
    // modifier alone thus also registers the chords again.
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
        // Shortcuts limited to the island's own keys are left out of the global bindings;
        // handleCardKey still performs them while the panel has the keyboard.
        if (card && isIslandKeysOnly(*card, shortcut)) continue;
        const std::string id = shortcut.bindingID();
        bindings.push_back(
            {id, id, HotKey{static_cast<std::uint32_t>(shortcut.keyCode()), CardShortcuts::hotKeyBit(modifier)}});
    }
    cardHotKeys_->update(bindings);
}

std::optional<std::string> CodexIslandController::keycap(const CardShortcut& shortcut) const {
    // A hint only for a key that acts where the keyboard is: from another window only a global
    // chord does, and some shortcuts are never one.
    if (!keyboardActive()) {
        const auto card = shownCard();
        if (!card || isIslandKeysOnly(*card, shortcut)) return std::nullopt;
    }
    return CardShortcuts::keycap(shortcut, monitor_->attentionShortcutsEnabled(), showsKeycaps(),
                                 monitor_->attentionShortcutModifier());
}

void CodexIslandController::updateKeycapHints(std::uint32_t modifierFlags) {
    const Date time = now();
    bool wanted = false;
    // Each call drops the earlier wait before it may schedule another, so repeated calls leave at
    // most one pending.
    keycapWait_.cancel();
    if (!stopped_ && expanded() && attentionKey() && monitor_->attentionShortcutsEnabled() &&
        (modifierFlags & modifierFlag()) != 0) {
        // The start is kept across calls, so the hold is measured from the first call that saw the
        // modifier down. Releasing it, collapsing the island or losing the card clears the start
        // below.
        if (!modifierHeldSince_) modifierHeldSince_ = time;
        // A millisecond early counts: the clock's whole ticks would otherwise leave a wait
        // due a tick before its end, woken again and again.
        const double held = secondsBetween(*modifierHeldSince_, time);
        wanted = held + 0.001 >= keycapHoldSeconds;
        // Due at the end of the wait, whether or not the pointer is sampled by then.
        if (!wanted)
            keycapWait_.schedule(*queue_, keycapHoldSeconds - held,
                                 guarded([this] { updateKeycapHints(modifiersHeldNow(std::nullopt)); }));
    } else {
        modifierHeldSince_.reset();
    }
    // This also runs with false, which is how the hints disappear once the modifier is released or
    // the card goes.
    showsKeycaps.set(wanted);
}

// ---- Carrying out a shortcut ----

// The question page a shortcut lands on.
struct CodexIslandController::ShortcutPage {
    // The page owns its list, so the pointer from question() stays valid while a handler changes
    // the monitor's state and then calls didChoose.
    std::vector<IslandQuestion> list;
    int page = 0;
    bool lastPage = false;
    // The option the shortcut's number picks on this page, when it is an option shortcut.
    std::optional<std::string> optionLabel;
    // This is null for cards without questions. A set optionLabel implies a question, which is why
    // the handlers dereference it in that branch without a check.
    const IslandQuestion* question() const { return list.empty() ? nullptr : &list[page]; }
};

void CodexIslandController::performCardShortcut(const std::string& bindingID, ShortcutSource source) {
    const auto shortcut = CardShortcut::fromID(bindingID);
    if (!shortcut) return;
    const auto offered = cardShortcuts();
    // A chord still registered for an earlier card never acts on one that does not offer it.
    if (std::find(offered.begin(), offered.end(), *shortcut) == offered.end()) return;
    const auto card = shownCard();
    if (!card) return;
    // The settling time applies to global chords alone, which can arrive while the user types in
    // another window. A key pressed in the island acts at once.
    if (source == ShortcutSource::globalChord && !chordActs(*card, *shortcut, bindingID)) return;

    ShortcutPage at;
    at.list = questions(*card);
    const int count = static_cast<int>(at.list.size());
    at.page = questionStep(card->rowID, count);
    // With three questions, page 1 gives 1 >= 2, not the last, and page 2 gives 2 >= 2. With none
    // it is 0 >= -1, so an empty list counts as being on its last page.
    at.lastPage = at.page >= count - 1;
    const IslandQuestion* question = at.question();
    // Shortcut numbers start at 1 and the options at 0, so number 2 picks options[1]. A number
    // outside the list leaves the label unset.
    if (question && shortcut->kind == SK::option && shortcut->number >= 1 &&
        shortcut->number <= static_cast<int>(question->options.size()))
        at.optionLabel = question->options[shortcut->number - 1].label;

    switch (card->kind) {
    case Kind::hookApproval: decideHookApproval(*card, *shortcut); break;
    case Kind::hookQuestion: answerHookQuestion(*card, *shortcut, at); break;
    case Kind::hookPlan: decideHookPlan(*card, *shortcut); break;
    case Kind::serverApproval:
        if (shortcut->kind == SK::allow || shortcut->kind == SK::deny)
            monitor_->decideAppServerRequest(card->rowID, card->server->request.id, shortcut->kind == SK::allow);
        break;
    case Kind::serverQuestion: answerAppServerQuestion(*card, *shortcut, at); break;
    case Kind::desktopApproval: decideDesktopApproval(*card, *shortcut); break;
    case Kind::desktopQuestion: answerDesktopQuestion(*card, *shortcut, at); break;
    case Kind::codexQuestion: answerCodexQuestion(*card, *shortcut, at); break;
    case Kind::codexPlan:
        if (shortcut->kind == SK::terminal) open(*card->session);
        break;
    }
}

// How long the card had been on screen says why a chord did or did not act.
bool CodexIslandController::chordActs(const ShownCard& card, const CardShortcut& shortcut,
                                      const std::string& bindingID) const {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", cardOnScreenSeconds());
    // The island-only test is needed here too, since a chord registered for an earlier card can
    // arrive while the present card keeps that shortcut to the island's keys.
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
void CodexIslandController::openCardSession(const ShownCard& card) {
    const std::string& row = card.rowID;
    for (const auto& session : monitor_->sessions())
        if (session.id() == row) {
            open(session);
            return;
        }
    // From here on the card must hold a hook request, so this function may be called for hook
    // cards only.
    const AgentHookPermissionRequest& request = card.hook->request;
    CodingSession session{
        .sessionID = request.sessionID, .provider = request.provider, .status = CodingSessionStatus::waiting};
    if (const auto agent = monitor_->hookAgentPID(row)) session.terminalProcessID = *agent;
    open(session);
}

// Submit sends the answers from the last page; on an earlier one it turns to the next page once
// the shown question is answered.
void CodexIslandController::submitOrTurnPage(const ShortcutPage& at, const std::string& row,
                                             const std::function<bool(const IslandQuestion&)>& answered,
                                             const std::function<void()>& submit) {
    // The last page calls submit without consulting the answered test. On an earlier page an
    // unanswered question makes submit do nothing, so the user stays where the answer is needed.
    if (at.lastPage) {
        submit();
        return;
    }
    const IslandQuestion* question = at.question();
    if (question && answered(*question)) setQuestionStep(at.page + 1, row);
}

void CodexIslandController::decideHookApproval(const ShownCard& card, const CardShortcut& shortcut) {
    using Decision = AgentHookAdapter::ApprovalDecision;
    const std::string& row = card.rowID;
    const std::string& id = card.hook->id;
    switch (shortcut.kind) {
    case SK::allow: monitor_->decide(row, id, Decision::allowOnce); break;
    case SK::deny: monitor_->decide(row, id, Decision::deny); break;
    case SK::always: monitor_->decide(row, id, Decision::alwaysAllow); break;
    case SK::bypass: monitor_->decide(row, id, Decision::bypass); break;
    case SK::terminal: openCardSession(card); break;
    default: break;
    }
}

void CodexIslandController::answerHookQuestion(const ShownCard& card, const CardShortcut& shortcut, const ShortcutPage& at) {
    const std::string& row = card.rowID;
    const std::string& id = card.hook->id;
    const IslandQuestion* question = at.question();
    if (shortcut.kind == SK::terminal) {
        openCardSession(card);
    } else if (at.optionLabel) {
        // The answer is recorded before the page turns. The whole question is passed, as hook
        // drafts are keyed by its text.
        monitor_->answer(row, id, *question, *at.optionLabel);
        didChoose(*question, at.list, row);
    } else if (shortcut.kind == SK::submit) {
        submitOrTurnPage(
            at, row, [&](const IslandQuestion& shown) { return hookAnswered(*card.hook, shown); },
            [&] { monitor_->submitAnswers(row, id); });
    }
}

void CodexIslandController::decideHookPlan(const ShownCard& card, const CardShortcut& shortcut) {
    const std::string& row = card.rowID;
    const std::string& id = card.hook->id;
    // Plan cards have no question list, so the option number is read directly and not through
    // optionLabel. Numbers 1 to 4 index modes 0 to 3, which means allCases must keep at least four
    // entries in the order the card shows them. Plain allow approves with acceptEdits.
    if (shortcut.kind == SK::terminal) openCardSession(card);
    else if (shortcut.kind == SK::option && shortcut.number >= 1 && shortcut.number <= 4)
        monitor_->decidePlan(
            row, id, AgentHookAdapter::PlanDecision::approve(AgentHookAdapter::PlanModes::allCases[shortcut.number - 1]));
    else if (shortcut.kind == SK::allow)
        monitor_->decidePlan(row, id, AgentHookAdapter::PlanDecision::approve(AgentHookAdapter::PlanMode::acceptEdits));
}

void CodexIslandController::answerAppServerQuestion(const ShownCard& card, const CardShortcut& shortcut,
                                                    const ShortcutPage& at) {
    const std::string& row = card.rowID;
    const std::string& id = card.server->request.id;
    const IslandQuestion* question = at.question();
    // There is no terminal branch for these cards: a shortcut that is neither a listed option nor
    // submit falls through without effect.
    if (at.optionLabel) {
        monitor_->selectAppServerOption(row, id, question->id, *at.optionLabel);
        didChoose(*question, at.list, row);
    } else if (shortcut.kind == SK::submit) {
        submitOrTurnPage(
            at, row, [&](const IslandQuestion& shown) { return draftAnswered(card.server->draft, shown.id); },
            [&] { monitor_->submitAppServerAnswers(row, id); });
    }
}

void CodexIslandController::decideDesktopApproval(const ShownCard& card, const CardShortcut& shortcut) {
    const std::string& row = card.rowID;
    const std::string& identity = card.desktopApproval->presentationIdentity;
    switch (shortcut.kind) {
    case SK::allow: monitor_->decideDesktopApproval(row, identity, true); break;
    case SK::deny: monitor_->decideDesktopApproval(row, identity, false); break;
    // Always is a separate call that allows for the session, offered when the monitor reports that
    // as possible for this row.
    case SK::always: monitor_->decideDesktopApprovalForSession(row, identity); break;
    case SK::terminal: openDesktopApproval(row); break;
    default: break;
    }
}

void CodexIslandController::answerDesktopQuestion(const ShownCard& card, const CardShortcut& shortcut,
                                                  const ShortcutPage& at) {
    const std::string& row = card.rowID;
    // The card holds an approval as well, but answers are addressed with the question's own
    // identity.
    const std::string& identity = card.desktopQuestion->presentationIdentity;
    const IslandQuestion* question = at.question();
    if (shortcut.kind == SK::terminal) {
        openDesktopApproval(row);
    } else if (at.optionLabel) {
        monitor_->selectDesktopQuestionOption(row, identity, question->id, *at.optionLabel);
        didChoose(*question, at.list, row);
    } else if (shortcut.kind == SK::submit) {
        submitOrTurnPage(
            at, row, [&](const IslandQuestion& shown) { return draftAnswered(card.desktopQuestion->draft, shown.id); },
            [&] { monitor_->submitDesktopQuestionAnswers(row, identity); });
    }
}

// The island keeps the draft of a Codex session's own questions and sends it itself.
void CodexIslandController::answerCodexQuestion(const ShownCard& card, const CardShortcut& shortcut,
                                                const ShortcutPage& at) {
    const CodingSession& session = *card.session;
    const IslandQuestion* question = at.question();
    if (shortcut.kind == SK::terminal) {
        open(session);
    } else if (at.optionLabel) {
        // The draft is a local copy, so a selection reaches the island's state only through
        // storeCodexDraft, and only when select accepts it.
        CodexAnswerDraft draft = codexDraft(session);
        if (draft.select(question->id, *at.optionLabel)) storeCodexDraft(session, draft);
        didChoose(*question, at.list, session.id());
    } else if (shortcut.kind == SK::submit) {
        // The draft is fetched again when the test runs, so it sees the latest stored answers and
        // not a copy taken with the card.
        submitOrTurnPage(
            at, session.id(), [&](const IslandQuestion& shown) { return codexDraft(session).answer(shown.id).has_value(); },
            [&] { sendCodexAnswers(session); });
    }
}

}  // namespace veviva
