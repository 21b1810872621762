#pragma once
// What the fake model endpoints recorded of the requests they received.
#include "VevivaCore/Support/Json.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

// Every text a tool result carried to the model, from the fake endpoint's request log.
inline std::vector<std::string> toolResults(const std::filesystem::path& log) {
    using namespace veviva;
    std::vector<std::string> texts;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        auto record = json::parseObject(line);
        if (!record) continue;
        const Json* body = json::object(*record, "body");
        const Json* messages = body ? json::array(*body, "messages") : nullptr;
        if (!messages) continue;
        for (const auto& message : *messages) {
            const Json* content = json::array(message, "content");
            if (!content) continue;
            for (const auto& part : *content) {
                if (json::string(part, "type") != std::optional<std::string>("tool_result")) continue;
                const Json* result = json::member(part, "content");
                if (!result) continue;
                if (result->is_string()) texts.push_back(result->get<std::string>());
                else if (result->is_array())
                    for (const auto& piece : *result)
                        if (auto text = json::string(piece, "text")) texts.push_back(*text);
            }
        }
    }
    return texts;
}

}  // namespace testsupport
