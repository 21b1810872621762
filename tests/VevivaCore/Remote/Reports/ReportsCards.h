/*
 * Makes plain test values and keeps no state between calls. A session comes from the fixture's
 * task, and the request builders copy it into the request, so changing the session afterwards
 * leaves the request as it was. The requests are actionable unless a test says otherwise, and
 * carry no detail or preview; a test that needs those sets them itself.
 */
#pragma once
// What the tests of the group top cards, the session board and the group help card share:
// sessions, requests and groups made in a line, and the clock's "hh:mm" as the cards write it.
#include "tests/VevivaCore/Remote/Reports/ReportsFixture.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace reportscards {

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Uses the process's local time zone. Both numbers are padded to two digits, so five past nine
// gives 09:05, and the five characters with their terminator fit the buffer.
inline std::string hhmm(veviva::Date now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", parts.tm_hour, parts.tm_min);
    return text;
}

inline veviva::CodingSession work(const std::string& id, const std::string& title, veviva::CodingSessionStatus status,
                                  veviva::Date at) {
    veviva::CodingSession s = remotetest::task(id, title);
    s.status = status;
    s.lastActivityAt = at;
    return s;
}

// All `count` questions are alike: a count of 2 with two options gives two questions with the same
// text and the same two options.
inline veviva::RemoteRequest question(const std::string& key, const veviva::CodingSession& session,
                                      std::vector<std::string> options, bool multi = false, int count = 1) {
    veviva::RemoteRequest r;
    r.key = key;
    r.session = session;
    r.actionable = true;
    r.tool = "AskUserQuestion";
    r.kind = veviva::PushKind::question;
    for (int q = 0; q < count; ++q) {
        veviva::AgentQuestion question;
        question.text = "选哪个？";
        question.multiSelect = multi;
        for (const auto& option : options) question.options.push_back({option, ""});
        r.questions.push_back(question);
    }
    return r;
}

// The tool and command stay the same whatever `kind` is.
inline veviva::RemoteRequest ask(const std::string& key, const veviva::CodingSession& session, veviva::PushKind kind,
                                 bool actionable = true) {
    veviva::RemoteRequest r;
    r.key = key;
    r.session = session;
    r.actionable = actionable;
    r.tool = "Bash";
    r.command = "rm -rf build";
    r.kind = kind;
    return r;
}

// The ids differ in their prefix: s1 gives c-s1, h-s1 and g-s1, so an expected text shows which
// one was used.
inline veviva::Mate::Group group(const std::string& id) { return veviva::Mate::Group{"c-" + id, "h-" + id, "g-" + id}; }

}  // namespace reportscards
