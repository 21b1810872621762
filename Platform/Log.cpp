/*
 * Delivers each log line either to the installed sink alone or to syslog, with an optional echo to
 * standard error. The choice is made per call under one mutex.
 */
#include "Platform/Log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <syslog.h>

namespace veviva::Log {

namespace {
std::mutex sinkMutex;
Sink sink;

int priority(Level level) {
    switch (level) {
    case Level::debug: return LOG_DEBUG;
    case Level::info: return LOG_INFO;
    case Level::notice: return LOG_NOTICE;
    case Level::error: return LOG_ERR;
    }
    return LOG_INFO;
}
}  // namespace

void setSink(Sink newSink) {
    std::lock_guard lock(sinkMutex);
    sink = std::move(newSink);
}

void write(Level level, std::string_view category, std::string_view message) {
    {
        // Held while the sink runs, so lines reach it one at a time, and a sink must not call
        // write or setSink itself: the mutex is not recursive.
        std::lock_guard lock(sinkMutex);
        if (sink) {
            sink(level, category, message);
            return;
        }
    }
    // Echoed to standard error when asked, so a watching test or a terminal sees the lines.
    static const bool echo = [] {
        // Read once, at the first line no sink takes; later changes to the environment have no
        // effect. Empty and "0" mean off.
        const char* value = std::getenv("ZADADIZU_LOG_STDERR");
        return value && *value && std::string_view(value) != "0";
    }();
    if (echo)
        std::fprintf(stderr, "[%.*s] %.*s\n", static_cast<int>(category.size()), category.data(),
                     static_cast<int>(message.size()), message.data());
    // openlog must come before the first syslog call for the ident to apply; it may keep the
    // pointer, hence a literal.
    static std::once_flag opened;
    std::call_once(opened, [] { ::openlog("Zadadizu", LOG_PID, LOG_USER); });
    ::syslog(priority(level), "[%.*s] %.*s", static_cast<int>(category.size()), category.data(),
             static_cast<int>(message.size()), message.data());
}

}  // namespace veviva::Log
