#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace veviva {

// The program's log: syslog/journald with ident "Zadadizu", each line tagged with
// its component's category (also on standard error when ZADADIZU_LOG_STDERR is set). Never pass a secret or a URL that
// carries a token.
namespace Log {

enum class Level { debug, info, notice, error };

void write(Level level, std::string_view category, std::string_view message);
inline void info(std::string_view category, std::string_view message) { write(Level::info, category, message); }
inline void notice(std::string_view category, std::string_view message) { write(Level::notice, category, message); }
inline void error(std::string_view category, std::string_view message) { write(Level::error, category, message); }

// Tests capture lines here instead of syslog; pass nullptr to restore syslog.
using Sink = std::function<void(Level, std::string_view category, std::string_view message)>;
void setSink(Sink sink);

}  // namespace Log
}  // namespace veviva
