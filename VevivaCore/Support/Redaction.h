#pragma once
// The one step every text passes before it leaves the machine (prompts and digests for the
// model, spoken lines, pushes): token-like secrets are replaced by a marker.
#include <string>
#include <string_view>

namespace veviva::redaction {

// What stands where a secret was.
inline constexpr std::string_view marker = "[REDACTED]";

// Hides, in this order:
// - the value after "Bearer" or "Basic" (authorization headers and the like);
// - the value of an assignment to a name ending in _KEY or _TOKEN, or holding SECRET or
//   PASSWORD (any case), quoted or not: `OPENAI_API_KEY=sk-…`, `db_password = "…"`;
// - the value of a --password or --token option, written with "=" or as the next word;
// - runs of 32 or more hexadecimal digits;
// - runs of 40 or more base64 characters (letters, digits, "+", "-", "_", trailing "=")
//   that mix upper case, lower case and digits, so long words and paths stay readable.
// The names and option words stay; only the values go.
std::string redact(std::string_view text);

}  // namespace veviva::redaction
