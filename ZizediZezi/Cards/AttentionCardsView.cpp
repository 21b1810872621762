/*
 * Turns each attention snapshot into a column of approval, question and plan cards, and turns
 * presses on them into calls on the monitor or the controller. setSnapshot is the way in: it
 * builds the card list, matches it by key with the widgets already shown, updates or replaces
 * those, makes the new ones and drops the rest. The callbacks are built here per kind of card and
 * hold the row and request by value, so they do not depend on the list they came from. Those that
 * need the newest state read snapshot_ or ask the controller at the press.
 */
#include "ZizediZezi/Cards/AttentionCardsView.h"

#include "ZizediZezi/Cards/ApprovalCard.h"
#include "ZizediZezi/Cards/CardButton.h"
#include "ZizediZezi/Cards/CardStyle.h"
#include "ZizediZezi/Cards/PlanCard.h"
#include "ZizediZezi/Cards/QuestionCard.h"

#include <QDesktopServices>
#include <QUrl>
#include <QVBoxLayout>

namespace veviva::cards {

namespace {

using Decision = AgentHookAdapter::ApprovalDecision;
using CardStyle::qt;

// One opener is shared by all views in the process, so setFileOpener changes it for each of them.
// An empty opener is allowed: the plan card's press then opens nothing.
AttentionCardsView::FileOpener& fileOpener() {
    static AttentionCardsView::FileOpener open = [](const std::filesystem::path& file) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    };
    return open;
}

// The kind is part of the key, so an identity that comes back as another kind gets a new widget.
// The separator keeps number and identity apart: kind 1 with "2x" and kind 12 with "x" would
// otherwise both read "12x". Two cards in one list must not share a key, since shown_ holds one
// widget for each.
std::string key(const AttentionCard& card) { return std::to_string(static_cast<int>(card.kind)) + "\x01" + card.identity; }

std::vector<CardQuestion> questionsOf(const QuestionCardDescription& description) {
    std::vector<CardQuestion> questions;
    for (const auto& page : description.pages) questions.push_back(page.question);
    return questions;
}

}  // namespace

AttentionCardsView::AttentionCardsView(CardMonitor& monitor, CardController& controller, QWidget* parent)
    : QWidget(parent), monitor_(monitor), controller_(controller) {
    setObjectName("attentionCards");
    stack_ = new QVBoxLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(9);
}

void AttentionCardsView::setFileOpener(FileOpener opener) { fileOpener() = std::move(opener); }

// Looks at the identity alone. If two kinds share one, the card whose key sorts first is returned;
// an unknown identity gives nullptr.
QWidget* AttentionCardsView::cardWidget(const std::string& identity) const {
    for (const auto& [_, shown] : shown_)
        if (shown.card.identity == identity) return shown.widget;
    return nullptr;
}

// Returns an empty function when keycaps are not to show, which the cards take as having none.
// Otherwise the controller is asked at each call, so refreshKeycaps sees its present answer.
std::function<std::optional<QString>(const CardShortcut&)> AttentionCardsView::keycaps(bool shows) {
    if (!shows) return {};
    return [this](const CardShortcut& shortcut) -> std::optional<QString> {
        const auto text = controller_.keycap(shortcut);
        if (!text) return std::nullopt;
        return qt(*text);
    };
}

void AttentionCardsView::setSnapshot(const AttentionSnapshot& snapshot, const std::optional<std::string>& rowID) {
    // Stored before any card is made or refreshed, because planActions reads snapshot_ to decide
    // whether a plan file can be offered.
    snapshot_ = snapshot;
    cards_ = AttentionCardLists::build(snapshot_, rowID);
    std::map<std::string, Shown> next;
    for (const AttentionCard& card : cards_) {
        const std::string k = key(card);
        auto found = shown_.find(k);
        if (found != shown_.end()) {
            Shown shown = found->second;
            // Taking matched cards out means that whatever is left in shown_ after the loop has no
            // place in the new list.
            shown_.erase(found);
            refresh(shown, card);
            next[k] = shown;
        } else {
            next[k] = Shown{card.kind, makeCard(card), card};
        }
    }
    for (auto& [_, gone] : shown_) {
        // Hidden at once, since deleteLater acts only when control returns to the event loop. The
        // delay also lets a card whose own click handler is still running finish it.
        gone.widget->hide();
        gone.widget->deleteLater();
    }
    shown_ = std::move(next);
    // Cards in list order. The same widgets in the same order (a publish with nothing new for
    // this row) leave the layout alone: taking and adding them again lays the island out anew.
    std::vector<QWidget*> order;
    for (const AttentionCard& card : cards_) order.push_back(shown_[key(card)].widget);
    // Compares widgets, not keys. Cards A and B laid out as [a, b] are laid out again if refresh
    // replaced B's widget, as the order is then [a, b2]; they are left alone if B was updated in
    // place.
    std::vector<QWidget*> laid;
    for (int i = 0; i < stack_->count(); ++i) laid.push_back(stack_->itemAt(i)->widget());
    if (order == laid) return;
    while (stack_->count() > 0) delete stack_->takeAt(0);  // the item, not its widget
    // A card made while the view shows would appear only on a later turn, after the island has
    // measured its height without it and cut the card off.
    for (const AttentionCard& card : cards_) {
        QWidget* widget = shown_[key(card)].widget;
        stack_->addWidget(widget);
        if (isVisible()) widget->show();
    }
    updateGeometry();
}

void AttentionCardsView::refreshKeycaps() {
    for (auto& [_, shown] : shown_) {
        if (auto* approval = dynamic_cast<ApprovalCard*>(shown.widget)) approval->refreshKeycaps();
        if (auto* question = dynamic_cast<QuestionCard*>(shown.widget)) question->refreshKeycaps();
        if (auto* plan = dynamic_cast<PlanCard*>(shown.widget)) plan->refreshKeycaps();
    }
}

// The old body is read with std::get, which throws if it holds another type than the new one. The
// kind in the key guards against that, as long as a kind keeps to one type of body. An approval
// card whose description is equal is left untouched.
void AttentionCardsView::refresh(Shown& shown, const AttentionCard& card) {
    const bool sameBody = [&] {
        if (const auto* a = std::get_if<ApprovalCardDescription>(&card.body))
            return *a == std::get<ApprovalCardDescription>(shown.card.body);
        if (const auto* p = std::get_if<PlanCardDescription>(&card.body)) {
            const auto& before = std::get<PlanCardDescription>(shown.card.body);
            // For the plan file only its presence counts here. A different path needs no new card,
            // because the actions made anew below carry it.
            return p->blocks == before.blocks && p->note == before.note && p->canDecide == before.canDecide &&
                   p->planFile.has_value() == before.planFile.has_value() && p->copyText == before.copyText &&
                   p->original == before.original;
        }
        return true;  // a question card updates in place
    }();
    if (!sameBody) {
        // Stateless or changed beyond an update: a new card in the same place.
        shown.widget->hide();
        shown.widget->deleteLater();
        shown.widget = makeCard(card);
        shown.card = card;
        return;
    }
    shown.card = card;
    if (auto* question = dynamic_cast<QuestionCard*>(shown.widget)) {
        const auto& description = std::get<QuestionCardDescription>(card.body);
        // New callbacks are needed even when the questions are the same, because those of a Codex
        // question hold a copy of the draft. After an answer to the first question, a callback
        // still holding the empty draft would store the second answer alone and lose the first.
        question->setActions(questionActions(card));
        question->setModel(questionModel(card), description.note);
    } else if (auto* plan = dynamic_cast<PlanCard*>(shown.widget)) {
        plan->setActions(planActions(card));
    }
}

QuestionCardModel AttentionCardsView::questionModel(const AttentionCard& card) {
    const auto& description = std::get<QuestionCardDescription>(card.body);
    QuestionCardModel model;
    model.pages = description.pages;
    model.asker = description.asker;
    model.editingEnabled = description.editingEnabled;
    model.submitLabel = description.submitLabel;
    model.submitEnabled = description.submitEnabled;
    // The page comes from the controller, by row, and not from the description, so a new snapshot
    // or a remade card does not by itself send the user back to the first page.
    model.step = controller_.questionStep(card.row, static_cast<int>(description.pages.size()));
    return model;
}

// Sets the callbacks a request supports and leaves the others empty, and ApprovalCard shows no
// button for an empty optional one. An app server request is decided by its row alone, while the
// other kinds also name the request, so a press cannot land on a later request of the same row.
ApprovalCardActions AttentionCardsView::approvalActions(const AttentionCard& card) {
    const auto& description = std::get<ApprovalCardDescription>(card.body);
    const std::string row = card.row;
    const std::string id = card.requestID;
    ApprovalCardActions actions;
    actions.keycap = keycaps(true);
    switch (card.kind) {
    case AttentionCardKind::appServerApproval:
        actions.decide = [this, row](bool allow) { monitor_.decideAppServerRequest(row, allow); };
        break;
    case AttentionCardKind::desktopApproval:
        actions.decide = [this, row, id](bool allow) { monitor_.decideDesktopApproval(row, id, allow); };
        if (description.offersAllowForSession)
            actions.allowForSession = [this, row, id] { monitor_.decideDesktopApprovalForSession(row, id); };
        break;
    // The fallback for approvals that came through the agent hooks. Only here can the card offer
    // always allow, bypass and the batch buttons.
    default:
        actions.decide = [this, row, id](bool allow) {
            monitor_.decide(row, id, allow ? Decision::allowOnce : Decision::deny);
        };
        if (description.alwaysAllowSummary)
            actions.alwaysAllow =
                ApprovalCardActions::AlwaysAllow{CardStyle::agentLine(*description.alwaysAllowSummary),
                                                 [this, row, id] { monitor_.decide(row, id, Decision::alwaysAllow); }};
        if (description.offersBypass) actions.bypass = [this, row, id] { monitor_.decide(row, id, Decision::bypass); };
        if (description.pendingCount)
            actions.pending = ApprovalCardActions::Pending{*description.pendingCount,
                                                           [this, row, id] { monitor_.decideAll(row, id, true); },
                                                           [this, row, id] { monitor_.decideAll(row, id, false); }};
        break;
    }
    if (description.elsewhere) {
        const CardExit exit = *description.elsewhere;
        // A desktop approval is opened by its row. Any other exit needs a session, and without one
        // the press does nothing.
        actions.elsewhere = ApprovalCardActions::Exit{qt(exit.label), [this, exit, row] {
                                                          if (exit.action == CardExit::Action::openDesktopApproval)
                                                              controller_.openDesktopApproval(row);
                                                          else if (exit.session) controller_.openSession(*exit.session);
                                                      }};
    }
    return actions;
}

// Answers go to a different place for each kind, but a chosen option takes the same two steps: it
// is recorded, and then turnPage tells the controller, with the full list of questions, so that it
// can move on. Typed text is recorded without turning the page. A kind without a case keeps only
// the shared callbacks.
QuestionCardActions AttentionCardsView::questionActions(const AttentionCard& card) {
    const auto& description = std::get<QuestionCardDescription>(card.body);
    const std::string row = card.row;
    const std::string id = card.requestID;
    const std::vector<CardQuestion> questions = questionsOf(description);
    QuestionCardActions actions;
    actions.keycap = keycaps(true);
    actions.focusInput = [this] { controller_.focusInput(); };
    actions.elsewhereLabel = qt(description.elsewhere.label);
    // Going back from the first page asks for step -1, which is stored as 0.
    actions.setStep = [this, row](int step) { controller_.setQuestionStep(std::max(step, 0), row); };
    auto turnPage = [this, row, questions](const CardQuestion& question) {
        controller_.didChoose(question, questions, row);
    };
    switch (card.kind) {
    case AttentionCardKind::appServerQuestion:
        actions.choose = [this, row, turnPage](const CardQuestion& q, const CardQuestion::Option& o) {
            monitor_.selectAppServerOption(row, q.id, o.label);
            turnPage(q);
        };
        actions.setCustomText = [this, row](const CardQuestion& q, const std::string& text) {
            monitor_.setAppServerCustomAnswer(row, q.id, text);
        };
        // Leaving the card cancels the request here, whereas the other kinds open or hand over the
        // conversation.
        actions.elsewhere = [this, row] { monitor_.cancelAppServerRequest(row); };
        actions.submit = [this, row] { monitor_.submitAppServerAnswers(row); };
        break;
    case AttentionCardKind::desktopQuestion:
        actions.choose = [this, row, id, turnPage](const CardQuestion& q, const CardQuestion::Option& o) {
            monitor_.selectDesktopQuestionOption(row, id, q.id, o.label);
            turnPage(q);
        };
        actions.setCustomText = [this, row, id](const CardQuestion& q, const std::string& text) {
            monitor_.setDesktopQuestionCustomAnswer(row, id, q.id, text);
        };
        actions.elsewhere = [this, row] { controller_.openDesktopApproval(row); };
        actions.submit = [this, row, id] { monitor_.submitDesktopQuestionAnswers(row, id); };
        break;
    case AttentionCardKind::hookQuestion:
        actions.choose = [this, row, id, turnPage](const CardQuestion& q, const CardQuestion::Option& o) {
            monitor_.answer(row, id, q, o.label);
            turnPage(q);
        };
        actions.setCustomText = [this, row, id](const CardQuestion& q, const std::string& text) {
            monitor_.setCustomAnswer(row, id, q, text);
        };
        actions.elsewhere = [this, row, id] {
            // Reads snapshot_ at the press, so the hand-back works from the latest snapshot and
            // not from the one the card was made with.
            AttentionCardLists::handBackToOriginal(snapshot_, row, id, monitor_, controller_);
        };
        actions.submit = [this, row, id] { monitor_.submitAnswers(row, id); };
        break;
    case AttentionCardKind::codexQuestion: {
        // The description must carry its codex part for this kind, as it is read without a check.
        // The callbacks keep the draft as it was when they were made, change a copy of it, and
        // store that copy only when the draft accepted the change.
        const auto codex = *description.codex;
        const std::string sessionID = codex.session.id();
        actions.choose = [this, codex, sessionID, turnPage](const CardQuestion& q, const CardQuestion::Option& o) {
            CodexAnswerDraft draft = codex.draft;
            if (draft.select(q.id, o.label)) controller_.storeCodexDraft(sessionID, draft);
            turnPage(q);
        };
        actions.setCustomText = [this, codex, sessionID](const CardQuestion& q, const std::string& text) {
            CodexAnswerDraft draft = codex.draft;
            if (draft.setCustomAnswer(q.id, text)) controller_.storeCodexDraft(sessionID, draft);
        };
        actions.elsewhere = [this, codex] {
            const auto reply = codex.draft.clipboardReply();
            // An unsent draft that yields a reply goes along to the session. Once submitted, or
            // with nothing to send, the session is just opened, so an answer is not handed over
            // twice.
            if (codex.status.kind != CodexSubmissionStatus::Kind::submitted && reply)
                controller_.handoffAnswer(*reply, codex.session);
            else controller_.openSession(codex.session);
        };
        actions.submit = [this, codex] {
            const auto reply = codex.draft.clipboardReply();
            // An incomplete draft makes the press do nothing. With a complete one, the controller
            // is asked at the press whether it can submit directly; if not, the reply is handed
            // over to the session instead.
            if (!codex.draft.isComplete() || !reply) return;
            if (controller_.canSubmitCodexAnswer(codex.session)) controller_.submitCodexAnswer(codex.draft, codex.session);
            else controller_.handoffAnswer(*reply, codex.session);
        };
        break;
    }
    default: break;
    }
    return actions;
}

// What the description does not allow stays an empty callback. A plan that cannot be decided gets
// neither decide nor focusInput, but can still offer its file, its text and the way to the
// original.
PlanCardActions AttentionCardsView::planActions(const AttentionCard& card) {
    const auto& description = std::get<PlanCardDescription>(card.body);
    const std::string row = card.row;
    const std::string id = card.requestID;
    PlanCardActions actions;
    actions.keycap = keycaps(description.showsKeycaps);
    if (description.canDecide)
        actions.decide = [this, row, id](const AgentHookAdapter::PlanDecision& decision) {
            monitor_.decidePlan(row, id, decision);
        };
    // The path is copied into the callback while snapshot_ is read live, so the home folder known
    // now may be gone by the time of the press.
    if (description.planFile && snapshot_.claudeHome) {
        const auto file = *description.planFile;
        actions.openFile = [this, file] {
            // Checked again at the click: only a Markdown file whose real path lies in the plans folder opens.
            if (!snapshot_.claudeHome) return;
            const auto openable = AttentionCardLists::openablePlanFile(file, *snapshot_.claudeHome);
            if (openable && fileOpener()) fileOpener()(*openable);
        };
    }
    if (description.copyText) actions.copy = [this, text = *description.copyText] { controller_.copyText(text); };
    if (description.original) {
        const CardExit exit = *description.original;
        actions.original = PlanCardActions::Original{qt(exit.label), [this, exit] {
                                                         if (exit.session) controller_.openSession(*exit.session);
                                                     }};
    }
    if (description.canDecide) actions.focusInput = [this] { controller_.focusInput(); };
    return actions;
}

// The type of the body picks the widget class; the kind only picks the callbacks. The body must
// hold one of these three types, because widget is used below without a null check. The new card
// belongs to the view but has no place in the layout until setSnapshot adds it.
QWidget* AttentionCardsView::makeCard(const AttentionCard& card) {
    QWidget* widget = nullptr;
    if (const auto* approval = std::get_if<ApprovalCardDescription>(&card.body)) {
        widget = new ApprovalCard(approval->presentation, approvalActions(card), this);
    } else if (const auto* question = std::get_if<QuestionCardDescription>(&card.body)) {
        widget = new QuestionCard(questionModel(card), question->note, questionActions(card), this);
    } else if (const auto* plan = std::get_if<PlanCardDescription>(&card.body)) {
        widget = new PlanCard(plan->provider, plan->blocks, plan->note, planActions(card), this);
    }
    widget->setProperty("cardIdentity", QString::fromStdString(card.identity));
    return widget;
}

}  // namespace veviva::cards
