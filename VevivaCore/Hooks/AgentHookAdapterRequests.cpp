// What a waiting hook asks: the request value and what an answer card derives from it.
#include "VevivaCore/Hooks/AgentHookAdapter.h"

#include "VevivaCore/Support/Text.h"

#include <set>
#include <system_error>

namespace veviva {

namespace {

bool isBlank(std::string_view value) { return text::trim(value).empty(); }

bool isArrayOfStrings(const Json& value) {
    if (!value.is_array()) return false;
    for (const auto& element : value)
        if (!element.is_string()) return false;
    return true;
}

std::string providerLabel(CodingProvider provider) { return std::string(label(provider)); }

}  // namespace

// MARK: - Stored fields, parsed

Json AgentHookPermissionRequest::inputObject() const {
    auto value = json::parseObject(input);
    return value ? std::move(*value) : Json::object();
}

std::vector<Json> AgentHookPermissionRequest::permissionSuggestions() const {
    if (!suggestions) return {};
    auto value = json::parse(*suggestions);
    if (!value || !json::isArrayOfObjects(*value)) return {};
    return std::vector<Json>(value->begin(), value->end());
}

// MARK: - Kind

bool AgentHookPermissionRequest::isQuestion() const { return tool == "AskUserQuestion" || tool == "request_user_input"; }

bool AgentHookPermissionRequest::isPlan() const {
    return provider == CodingProvider::claude && tool == "ExitPlanMode" && event == AgentHookAdapter::Events::permissionRequest;
}

std::optional<std::string> AgentHookPermissionRequest::plan() const {
    if (!isPlan()) return std::nullopt;
    auto text = json::string(inputObject(), "plan");
    if (!text) return std::nullopt;
    std::string trimmed = text::trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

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

std::string AgentHookPermissionRequest::title() const {
    switch (kind()) {
        case Kind::command: return "申请执行命令";
        case Kind::file: return "申请修改文件";
        case Kind::network: return "申请访问网络";
        case Kind::tool: return "申请使用工具：" + tool;
        case Kind::question: return "需要你的回答";
        case Kind::plan: return "计划已写好，等你确认";
    }
    return {};
}

std::string AgentHookPermissionRequest::completeDetail() const {
    if (auto text = plan()) return *text;
    Json object = inputObject();
    std::vector<std::string> parts;
    if (auto it = object.find("command"); it != object.end()) {
        if (it->is_string()) {
            parts.push_back(it->get<std::string>());
            object.erase(it);
        } else if (isArrayOfStrings(*it)) {
            parts.push_back(json::compact(*it));
            object.erase(it);
        }
    }
    if (!object.empty()) parts.push_back("请求参数：\n" + json::pretty(object));
    if (parts.empty()) return "未提供请求参数。";
    std::string joined = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) joined += "\n\n" + parts[i];
    return joined;
}

std::size_t AgentHookPermissionRequest::sizeLimit() const { return isPlan() ? maximumPlanBytes : maximumDetailBytes; }

// A plan's approval carries its whole input back, so the input counts as well as the plan.
bool AgentHookPermissionRequest::isTooLarge() const {
    return completeDetail().size() > sizeLimit() || (isPlan() && input.size() > sizeLimit());
}

std::string AgentHookPermissionRequest::detail() const {
    std::string complete = completeDetail();
    if (complete.size() <= sizeLimit()) return complete;
    return text::prefix(complete, 2000) + "\n\n请求内容过长，以上仅为预览。请在 " + providerLabel(provider) +
           " 中查看完整请求并处理。";
}

// MARK: - What the card may answer

bool AgentHookPermissionRequest::hasRequiredInput() const {
    if (isPlan()) return plan().has_value();
    Json object = inputObject();
    Kind k = kind();
    if (k == Kind::command || (provider == CodingProvider::codex && tool == "apply_patch")) {
        const Json* command = json::member(object, "command");
        if (!command) return false;
        if (command->is_string()) return !command->get_ref<const std::string&>().empty();
        return isArrayOfStrings(*command) && !command->empty() && !(*command)[0].get_ref<const std::string&>().empty();
    }
    if (k == Kind::file) {
        // The file path when it is a string at all, else the notebook path.
        auto path = json::string(object, "file_path");
        if (!path) path = json::string(object, "notebook_path");
        return path && !path->empty();
    }
    return true;
}

bool AgentHookPermissionRequest::hasValidQuestionInput() const {
    Json object = inputObject();
    const Json* questions = json::array(object, "questions");
    if (!questions || questions->empty() || !json::isArrayOfObjects(*questions)) return false;
    std::set<std::string> texts;
    for (const auto& question : *questions) {
        if (question.empty()) return false;
        auto text = json::string(question, "question");
        if (!text || isBlank(*text) || !texts.insert(*text).second) return false;
        const Json* options = json::array(question, "options");
        if (!options || options->empty() || !json::isArrayOfObjects(*options)) return false;
        std::set<std::string> labels;
        for (const auto& option : *options) {
            if (option.empty()) return false;
            auto label = json::string(option, "label");
            if (!label || isBlank(*label) || !labels.insert(*label).second) return false;
        }
    }
    return true;
}

bool AgentHookPermissionRequest::supportsQuestionAnswers() const {
    return provider == CodingProvider::claude && tool == "AskUserQuestion" &&
           (event == AgentHookAdapter::Events::permissionRequest || event == AgentHookAdapter::Events::preToolUse) &&
           hasValidQuestionInput();
}

bool AgentHookPermissionRequest::canDecide() const {
    return event == AgentHookAdapter::Events::permissionRequest && !isQuestion() && !isTooLarge() && hasRequiredInput();
}

bool AgentHookPermissionRequest::canBypass() const {
    return provider == CodingProvider::claude && canDecide() && !isPlan();
}

// The reply carries the suggestions back: they count against the same limit as the detail.
bool AgentHookPermissionRequest::canAlwaysAllow() const {
    return canBypass() && !permissionSuggestions().empty() && suggestions->size() <= maximumDetailBytes;
}

std::string AgentHookPermissionRequest::alwaysAllowSummary() const {
    std::vector<std::string> labels;
    for (const auto& suggestion : permissionSuggestions()) {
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

std::optional<std::string> AgentHookPermissionRequest::handoffReason() const {
    const std::string name = providerLabel(provider);
    if (isTooLarge()) return "请求内容过长，请在 " + name + " 中查看完整请求并处理。";
    if (isQuestion() && !supportsQuestionAnswers()) {
        if (provider == CodingProvider::claude && tool == "AskUserQuestion")
            return std::string("问题参数不完整或存在重复项，请在 Claude Code 中核对并回答。");
        return "这个问题须通过原请求通道回答，请在 " + name + " 中处理。";
    }
    if (!hasRequiredInput()) return "请求参数不完整，请在 " + name + " 中核对并处理。";
    return std::nullopt;
}

std::optional<std::filesystem::path> AgentHookPermissionRequest::planFileURL(const std::filesystem::path& claudeHome) const {
    namespace fs = std::filesystem;
    if (!isPlan()) return std::nullopt;
    auto path = json::string(inputObject(), "planFilePath");
    if (!path || path->empty() || path->front() != '/') return std::nullopt;
    std::error_code error;
    fs::path file = fs::weakly_canonical(fs::path(*path), error);
    if (error) return std::nullopt;
    fs::path root = fs::weakly_canonical(claudeHome / "plans", error);
    if (error) return std::nullopt;
    std::string rootText = root.string();
    if (rootText.empty() || rootText.back() != '/') rootText += '/';
    if (file.string().rfind(rootText, 0) != 0) return std::nullopt;
    if (file.extension() != ".md") return std::nullopt;
    if (!fs::is_regular_file(file, error)) return std::nullopt;
    return file;
}

// MARK: - Building a request

namespace AgentHookAdapter {

std::optional<AgentHookPermissionRequest> permissionRequest(const HookMessage& message) {
    Json object = message.object();
    std::string event = message.event();
    std::optional<std::string> tool = json::string(object, "tool_name");
    if (!waitsForDecision(message.provider, event, tool)) return std::nullopt;
    std::string sessionID = message.sessionID();
    if (sessionID.empty() || object.empty()) return std::nullopt;
    if (!tool || isBlank(*tool)) return std::nullopt;
    const Json* input = json::object(object, "tool_input");
    if (!input) return std::nullopt;

    std::optional<std::string> suggestions;
    if (const Json* list = json::array(object, "permission_suggestions"); list && !list->empty() && json::isArrayOfObjects(*list))
        suggestions = json::compact(*list);

    return AgentHookPermissionRequest{
        .provider = message.provider,
        .sessionID = sessionID,
        .rowID = CodingSession::identity(message.provider, sessionID),
        .turnID = json::string(object, "turn_id"),
        .tool = *tool,
        .input = json::compact(*input),
        .event = event,
        .suggestions = suggestions,
    };
}

}  // namespace AgentHookAdapter
}  // namespace veviva
