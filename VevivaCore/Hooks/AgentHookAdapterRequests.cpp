// What a waiting hook asks: the request value and what an answer card derives from it.
#include "VevivaCore/Hooks/AgentHookAdapter.h"

#include "VevivaCore/Support/Text.h"

#include <set>
#include <system_error>

namespace veviva {

namespace {

bool isBlank(std::string_view value) { return text::trim(value).empty(); }

// An empty array passes, so a caller that reads the first element must check for emptiness itself.
bool isArrayOfStrings(const Json& value) {
    if (!value.is_array()) return false;
    for (const auto& element : value)
        if (!element.is_string()) return false;
    return true;
}

// A missing, non-string or blank plan all become nothing, which hasRequiredInput then treats as an
// incomplete request.
std::optional<std::string> planText(const Json& object) {
    auto text = json::string(object, "plan");
    if (!text) return std::nullopt;
    std::string trimmed = text::trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

}  // namespace

// MARK: - Stored fields, parsed

Json AgentHookPermissionRequest::inputObject() const {
    // Input that does not parse as an object becomes an empty one, so callers can look up keys
    // without a null check. They cannot tell the two cases apart.
    auto value = json::parseObject(input);
    return value ? std::move(*value) : Json::object();
}

std::vector<Json> AgentHookPermissionRequest::permissionSuggestions() const {
    if (!suggestions) return {};
    auto value = json::parse(*suggestions);
    // One element that is not an object drops the whole list, so the user is never offered part of
    // what was suggested.
    if (!value || !json::isArrayOfObjects(*value)) return {};
    return std::vector<Json>(value->begin(), value->end());
}

// MARK: - Kind

bool AgentHookPermissionRequest::isQuestion() const { return tool == "AskUserQuestion" || tool == "request_user_input"; }

// The event counts as well as the tool: the same tool under another event is handled as an
// ordinary request, with the smaller size limit.
bool AgentHookPermissionRequest::isPlan() const {
    return provider == CodingProvider::claude && tool == "ExitPlanMode" &&
           event == AgentHookAdapter::Events::permissionRequest;
}

std::optional<std::string> AgentHookPermissionRequest::plan() const {
    if (!isPlan()) return std::nullopt;
    return planText(inputObject());
}

// Question and plan are tested before the agent's own tools because their cards need different
// answers. "Bash" is a command for whichever agent sends it; the remaining names are read per
// agent, so "Write" is a file change for Claude but a plain tool for Codex.
AgentHookPermissionRequest::Kind AgentHookPermissionRequest::kind() const {
    if (isQuestion()) return Kind::question;
    if (isPlan()) return Kind::plan;
    if (tool == "Bash") return Kind::command;
    switch (provider) {
    case CodingProvider::claude:
        if (tool == "Write" || tool == "Edit" || tool == "MultiEdit" || tool == "NotebookEdit") return Kind::file;
        if (tool == "WebFetch" || tool == "WebSearch") return Kind::network;
        return Kind::tool;
    case CodingProvider::codex: return tool == "apply_patch" ? Kind::file : Kind::tool;
    case CodingProvider::gemini:
    case CodingProvider::cursor: return Kind::tool;
    }
    return Kind::tool;
}

// MARK: - Card text

namespace {

std::string titleOf(AgentHookPermissionRequest::Kind kind, const std::string& tool) {
    using Kind = AgentHookPermissionRequest::Kind;
    switch (kind) {
    case Kind::command: return "申请执行命令";
    case Kind::file: return "申请修改文件";
    case Kind::network: return "申请访问网络";
    // Only this title names the tool, since the kind alone says nothing about what will run.
    case Kind::tool: return "申请使用工具：" + tool;
    case Kind::question: return "需要你的回答";
    case Kind::plan: return "计划已写好，等你确认";
    }
    return {};
}

// A byte of the detail stands for at most six bytes of the input (a "\u0001" escape in the
// command), so an input longer than this has a detail past `limit` without writing it out.
std::size_t certainlyTooLarge(std::size_t limit) { return 6 * limit + 16; }

// The complete detail, written no further than just past `cap` bytes: beyond that only its
// being longer matters. The input's pretty text alone can grow with the square of its nesting.
std::string completeDetail(const std::optional<std::string>& plan, Json object, std::size_t cap) {
    // One byte past the cap is kept on purpose: it is how the caller sees that the plan is longer.
    // With a cap of 65536, a plan of 70000 bytes comes back as 65537.
    if (plan) return plan->substr(0, cap + 1);
    std::string detail;
    bool hasPart = false;
    // The command is shown first as plain text and then erased from this copy of the input, so
    // that it does not appear again among the parameters below. A command of any other type stays
    // in and is shown with them.
    if (auto it = object.find("command"); it != object.end()) {
        if (it->is_string()) {
            detail = it->get_ref<const std::string&>().substr(0, cap + 1);
            hasPart = true;
            object.erase(it);
        } else if (isArrayOfStrings(*it)) {
            detail = json::compact(*it);
            hasPart = true;
            object.erase(it);
        }
    }
    // Already past the cap, so the remaining parameters could not change the outcome and are not
    // written.
    if (detail.size() > cap) return detail;
    if (!object.empty()) {
        if (hasPart) detail += "\n\n";
        detail += "请求参数：\n";
        json::prettyWithin(object, cap, detail);
        hasPart = true;
    }
    // Reached only when the input object is empty. An empty command string still counts as a part
    // and gives an empty detail.
    if (!hasPart) return "未提供请求参数。";
    return detail;
}

// Tells whether the input holds enough for the user to judge the request. workOut allows no
// decision without it and sends the user to the agent.
bool hasRequiredInput(const AgentHookPermissionRequest& request, const Json& object,
                      const std::optional<std::string>& plan) {
    using Kind = AgentHookPermissionRequest::Kind;
    if (request.isPlan()) return plan.has_value();
    const Kind kind = request.kind();
    // Codex's apply_patch is of the file kind but is checked for "command" like a shell call, so
    // this test must come before the one for file paths.
    if (kind == Kind::command || (request.provider == CodingProvider::codex && request.tool == "apply_patch")) {
        const Json* command = json::member(object, "command");
        if (!command) return false;
        if (command->is_string()) return !command->get_ref<const std::string&>().empty();
        // The order matters: element 0 may be read as a string only after the array is known to
        // hold strings and not to be empty. [""] is refused, ["ls", ""] passes.
        return isArrayOfStrings(*command) && !command->empty() && !(*command)[0].get_ref<const std::string&>().empty();
    }
    if (kind == Kind::file) {
        // The file path when it is a string at all, else the notebook path.
        auto path = json::string(object, "file_path");
        if (!path) path = json::string(object, "notebook_path");
        return path && !path->empty();
    }
    // Other kinds have no required field here. Questions have their own, stricter check in
    // hasValidQuestionInput.
    return true;
}

// One bad question makes the whole set invalid, because questionOutput needs an answer to every
// question.
bool hasValidQuestionInput(const Json& object) {
    const Json* questions = json::array(object, "questions");
    if (!questions || questions->empty() || !json::isArrayOfObjects(*questions)) return false;
    std::set<std::string> texts;
    for (const auto& question : *questions) {
        if (question.empty()) return false;
        auto text = json::string(question, "question");
        // Texts must differ because the answers are keyed by them.
        if (!text || isBlank(*text) || !texts.insert(*text).second) return false;
        const Json* options = json::array(question, "options");
        if (!options || options->empty() || !json::isArrayOfObjects(*options)) return false;
        // The set is new for each question: "Yes" may appear under two questions but not twice
        // under one.
        std::set<std::string> labels;
        for (const auto& option : *options) {
            if (option.empty()) return false;
            auto label = json::string(option, "label");
            if (!label || isBlank(*label) || !labels.insert(*label).second) return false;
        }
    }
    return true;
}

// Turns suggestions into short labels for the card. A rule with toolName "Bash" and ruleContent
// "npm test" becomes "Bash(npm test)"; without content it is just "Bash". Entries lacking the
// expected fields add no label, so the summary can be empty.
std::string summaryOf(const std::vector<Json>& suggestions) {
    std::vector<std::string> labels;
    for (const auto& suggestion : suggestions) {
        auto type = json::string(suggestion, "type");
        if (!type) continue;
        if (*type == "addRules" || *type == "replaceRules") {
            const Json* rules = json::array(suggestion, "rules");
            if (!rules || !json::isArrayOfObjects(*rules)) continue;
            for (const auto& rule : *rules) {
                auto toolName = json::string(rule, "toolName");
                if (!toolName) continue;
                std::string label = *toolName;
                if (auto content = json::string(rule, "ruleContent")) label += "(" + *content + ")";
                labels.push_back(std::move(label));
            }
        } else if (*type == "setMode") {
            if (auto mode = json::string(suggestion, "mode")) labels.push_back("模式：" + *mode);
        } else if (*type == "addDirectories") {
            const Json* directories = json::array(suggestion, "directories");
            if (!directories || !isArrayOfStrings(*directories)) continue;
            for (const auto& directory : *directories) labels.push_back("目录：" + directory.get<std::string>());
        }
    }
    std::string summary;
    for (std::size_t i = 0; i < labels.size(); ++i) summary += (i ? "、" : "") + labels[i];
    return summary;
}

}  // namespace

// Covers every field but the prepared card, which follows from the others; a request with a card
// equals the same one without.
bool AgentHookPermissionRequest::operator==(const AgentHookPermissionRequest& other) const {
    return provider == other.provider && sessionID == other.sessionID && rowID == other.rowID && turnID == other.turnID &&
           tool == other.tool && input == other.input && event == other.event && suggestions == other.suggestions;
}

std::size_t AgentHookPermissionRequest::sizeLimit() const { return isPlan() ? maximumPlanBytes : maximumDetailBytes; }

// Derives the whole card from a single parse of the input. The accessors below either read a card
// made here or call this again, so a rule changed here must also be changed in their shortcuts,
// such as those in isTooLarge and canBypass.
AgentHookPermissionRequest::Card AgentHookPermissionRequest::workOut() const {
    Card card;
    card.title = titleOf(kind(), tool);
    const std::size_t limit = sizeLimit();
    const bool planRequest = isPlan();
    const Json object = inputObject();
    const std::optional<std::string> plan = planRequest ? planText(object) : std::nullopt;

    // Past the limit only a preview is shown, so only as much is written out as that needs.
    const bool certainlyLonger = !planRequest && input.size() > certainlyTooLarge(limit);
    // For an ordinary request the limit is 16384, so an input above 6 * 16384 + 16 = 98320 bytes
    // is known to be too long, and the text is capped at the 8192 bytes the preview can use. Plans
    // are left out of this shortcut because their input may hold much besides the plan text.
    const std::string complete = completeDetail(plan, object, certainlyLonger ? maximumPreviewBytes : limit);
    // The flag must be part of this test: text capped for the preview can be shorter than the
    // limit although the full detail is not.
    const bool longer = certainlyLonger || complete.size() > limit;
    // A plan's approval carries its whole input back, so the input counts as well as the plan.
    card.isTooLarge = longer || (planRequest && input.size() > limit);
    const std::string name(label(provider));
    // This asks about the text, not about isTooLarge. A short plan inside an oversized input is
    // shown in full, yet still cannot be decided here.
    if (longer)
        card.detail = text::prefix(complete, previewCharacters, maximumPreviewBytes) +
                      "\n\n请求内容过长，以上仅为预览。请在 " + name + " 中查看完整请求并处理。";
    else card.detail = complete;

    const bool required = hasRequiredInput(*this, object, plan);
    card.supportsQuestionAnswers =
        provider == CodingProvider::claude && tool == "AskUserQuestion" &&
        (event == AgentHookAdapter::Events::permissionRequest || event == AgentHookAdapter::Events::preToolUse) &&
        hasValidQuestionInput(object);
    // Only a PermissionRequest can take a plain allow or deny. Questions need answers instead, and
    // a request the user sees only in part must not be approved from the card.
    card.canDecide = event == AgentHookAdapter::Events::permissionRequest && !isQuestion() && !card.isTooLarge && required;
    // Plans are excluded because approving one already picks a mode, through planDecisionOutput.
    card.canBypass = provider == CodingProvider::claude && card.canDecide && !planRequest;
    // A non-empty list here implies that the suggestions field is set, which is what lets the next
    // condition dereference it; the emptiness test must stay in front.
    const std::vector<Json> offered = permissionSuggestions();
    // The reply carries the suggestions back: they count against the same limit as the detail.
    card.canAlwaysAllow = card.canBypass && !offered.empty() && suggestions->size() <= maximumDetailBytes;
    card.alwaysAllowSummary = summaryOf(offered);

    // The first matching reason wins. Size comes first, since an oversized request has to be
    // handled in the agent whatever else is wrong with it. A valid question gets no reason
    // although canDecide is false, because it can be answered.
    if (card.isTooLarge) {
        card.handoffReason = "请求内容过长，请在 " + name + " 中查看完整请求并处理。";
    } else if (isQuestion() && !card.supportsQuestionAnswers) {
        if (provider == CodingProvider::claude && tool == "AskUserQuestion")
            card.handoffReason = "问题参数不完整或存在重复项，请在 Claude Code 中核对并回答。";
        else card.handoffReason = "这个问题须通过原请求通道回答，请在 " + name + " 中处理。";
    } else if (!required) {
        card.handoffReason = "请求参数不完整，请在 " + name + " 中核对并处理。";
    }
    if (planRequest)
        if (auto path = json::string(object, "planFilePath"); path && path->starts_with('/'))
            card.planFilePath = std::move(path);
    return card;
}

// A prepared card is returned as it stands. Changing a field of the request afterwards does not
// refresh it, so the fields should stay fixed once the card is set.
AgentHookPermissionRequest::Card AgentHookPermissionRequest::card() const { return prepared ? *prepared : workOut(); }

// Needs only the kind and the tool name, so the input is not parsed for it.
std::string AgentHookPermissionRequest::title() const { return prepared ? prepared->title : titleOf(kind(), tool); }

std::string AgentHookPermissionRequest::detail() const { return card().detail; }

bool AgentHookPermissionRequest::isTooLarge() const {
    if (prepared) return prepared->isTooLarge;
    // Settles clear cases without parsing. A plan counts its whole input, so 70000 bytes is over
    // its 65536 limit at once; a 70000-byte Bash input is below 98320 and has to be measured by
    // workOut.
    if (input.size() > (isPlan() ? sizeLimit() : certainlyTooLarge(sizeLimit()))) return true;
    return workOut().isTooLarge;
}

bool AgentHookPermissionRequest::supportsQuestionAnswers() const { return card().supportsQuestionAnswers; }

bool AgentHookPermissionRequest::canDecide() const {
    if (prepared) return prepared->canDecide;
    // These cheap tests rule out most of what workOut would refuse, before the input is parsed.
    if (event != AgentHookAdapter::Events::permissionRequest || isQuestion() || isTooLarge()) return false;
    return workOut().canDecide;
}

// Repeats the rule workOut uses for the card's canBypass; the two have to agree, or a request
// would behave differently with and without a prepared card.
bool AgentHookPermissionRequest::canBypass() const { return provider == CodingProvider::claude && canDecide() && !isPlan(); }

bool AgentHookPermissionRequest::canAlwaysAllow() const {
    return prepared ? prepared->canAlwaysAllow : workOut().canAlwaysAllow;
}

std::string AgentHookPermissionRequest::alwaysAllowSummary() const {
    return prepared ? prepared->alwaysAllowSummary : summaryOf(permissionSuggestions());
}

std::optional<std::string> AgentHookPermissionRequest::handoffReason() const { return card().handoffReason; }

// Nothing is returned unless the path is absolute, lies inside the plans folder once resolved,
// ends in ".md" and is an existing regular file.
std::optional<std::filesystem::path> AgentHookPermissionRequest::planFileURL(const std::filesystem::path& claudeHome) const {
    namespace fs = std::filesystem;
    if (!isPlan()) return std::nullopt;
    auto path = prepared ? prepared->planFilePath : json::string(inputObject(), "planFilePath");
    if (!path || path->empty() || path->front() != '/') return std::nullopt;
    std::error_code error;
    // Links and ".." are resolved before the comparison, so a path like "plans/../notes.md" is
    // judged by where it really leads. The folder is resolved the same way; otherwise a linked
    // home directory would never match.
    fs::path file = fs::weakly_canonical(fs::path(*path), error);
    if (error) return std::nullopt;
    fs::path root = fs::weakly_canonical(claudeHome / "plans", error);
    if (error) return std::nullopt;
    std::string rootText = root.string();
    // Without the closing slash, "/home/plans-old/a.md" would pass as lying inside "/home/plans".
    if (rootText.empty() || rootText.back() != '/') rootText += '/';
    if (file.string().rfind(rootText, 0) != 0) return std::nullopt;
    if (file.extension() != ".md") return std::nullopt;
    // Also false when the file is missing or cannot be examined, so the error code needs no check
    // of its own.
    if (!fs::is_regular_file(file, error)) return std::nullopt;
    return file;
}

// MARK: - Building a request

namespace AgentHookAdapter {

// Turns a hook message into a request, or into nothing when the event does not wait, or when the
// session, tool name or input object is missing.
std::optional<AgentHookPermissionRequest> permissionRequest(const HookMessage& message) {
    Json object = message.object();
    std::string event = message.event();
    std::optional<std::string> tool = json::string(object, "tool_name");
    if (!waitsForDecision(message.provider, event, tool)) return std::nullopt;
    std::string sessionID = message.sessionID();
    if (sessionID.empty() || object.empty()) return std::nullopt;
    // Codex's waiting event is accepted without looking at the tool, so a missing or blank name
    // has to be caught here.
    if (!tool || isBlank(*tool)) return std::nullopt;
    const Json* input = json::object(object, "tool_input");
    if (!input) return std::nullopt;

    // Stays unset for an empty or malformed list, so a set value is always a non-empty array of
    // objects.
    std::optional<std::string> suggestions;
    if (const Json* list = json::array(object, "permission_suggestions");
        list && !list->empty() && json::isArrayOfObjects(*list))
        suggestions = json::compact(*list);

    // The input is written out again as compact JSON, so the size limits later count its content
    // and not the whitespace it was sent with.
    AgentHookPermissionRequest request{
        .provider = message.provider,
        .sessionID = sessionID,
        .rowID = CodingSession::identity(message.provider, sessionID),
        .turnID = json::string(object, "turn_id"),
        .tool = *tool,
        .input = json::compact(*input),
        .event = event,
        .suggestions = suggestions,
    };
    // The prepared card is still null at this point, so card() works it out from the fields just
    // set. Copies of the request then share this one card and do not parse the input again.
    request.prepared = std::make_shared<const AgentHookPermissionRequest::Card>(request.card());
    return request;
}

}  // namespace AgentHookAdapter
}  // namespace veviva
