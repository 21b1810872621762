/*
 * Puts the program's marked hook entries into the JSON settings of coding agents, takes them out
 * again, and edits Codex's config.toml so that hooks are switched on. The functions on Json values
 * and text are pure: they return changed copies, and a caller passes such a change to
 * AgentHookFile::update, which reads, parses, compares and writes. Both update and enableFeature
 * go through rewriteFile, which makes the backup, replaces the file, and starts over when another
 * program saved it in between. Ownership rests on one thing, the marker at the end of a hook's
 * command. The Codex trust keys come from the positions of marked hooks in those settings, so they
 * describe one particular state of the file.
 */
#include "VevivaCore/Hooks/AgentHooks.h"

#include "Platform/Files/FileIO.h"
#include "Platform/Files/RegularFiles.h"
#include "Platform/JsonText.h"
#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/Support/LauncherError.h"
#include "VevivaCore/Support/Paths.h"
#include "VevivaCore/Support/ShellQuoting.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/TomlCheck.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace veviva {

namespace fs = std::filesystem;

namespace {

// The marker must be the very end of the command, so a command with even one space after it counts
// as foreign. A true result also proves that "command" is a string, which installing and
// markedKeys rely on when they dereference it unchecked.
bool isMarked(const Json& hook) {
    auto command = json::string(hook, "command");
    return command && command->ends_with(AgentHookConfig::marker);
}

// A group's hooks: its "hooks" list of objects, or the group itself (Cursor's flat form).
std::vector<const Json*> hookList(const Json& group) {
    // The pointers lead into `group` itself, so the result is usable only while that group lives
    // and is not modified.
    std::vector<const Json*> out;
    const Json* hooks = json::member(group, "hooks");
    if (hooks && json::isArrayOfObjects(*hooks)) {
        for (const Json& hook : *hooks) out.push_back(&hook);
    } else {
        out.push_back(&group);
    }
    return out;
}

// Reads a timeout for comparison only. A missing or non-numeric value gives 0, and a fraction that
// reaches the final cast is cut toward zero, so 30.9 becomes 30.
long long timeoutOf(const Json& hook) {
    const Json* value = json::member(hook, "timeout");
    if (!value || !value->is_number()) return 0;
    if (auto whole = json::asInteger(*value)) return *whole;
    double d = value->get<double>();
    // Casting a double outside the range of long long is undefined. The bound lies just below 2^63
    // (about 9.223e18), and the first test takes care of NaN and infinity.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return 0;
    return static_cast<long long>(d);
}

// One comparable string per hook: event "Stop", no matcher and timeout 30 give "Stop||30|"
// followed by the command. A missing matcher and an empty one come out the same.
std::string signature(std::string_view event, std::string_view matcher, long long timeout, std::string_view command) {
    std::string out;
    out.append(event).append("|").append(matcher).append("|").append(std::to_string(timeout)).append("|").append(command);
    return out;
}

}  // namespace

// MARK: - Hook entries

namespace AgentHookConfig {

// Builds a test, the relay call and a fallback in one line. When the executable is gone, the test
// fails and "|| exit 0" ends the hook with success, so the agent sees no error from a leftover
// entry. When it is there, exec replaces the shell and the relay's own exit status reaches the
// agent.
std::string command(std::string_view executable, CodingProvider provider, const std::optional<std::string>& vevivaHome) {
    std::string quoted = shell::quoteWithBackslashedQuotes(executable);
    std::string out = "[ -x " + quoted + " ] && ";
    if (vevivaHome) out += "VEVIVA_HOME=" + shell::quoteWithBackslashedQuotes(*vevivaHome) + " ";
    out += "exec " + quoted + " --hook ";
    out += rawValue(provider);
    out += " || exit 0 ";
    // The marker starts with "#", which the shell reads as a comment only at the start of a word,
    // hence the space that ends the previous piece.
    out += marker;
    return out;
}

// Both sides are standardized before the comparison, so two spellings of one folder match. The
// value returned is the root as given, not its standardized form.
std::optional<std::string> vevivaHome(const fs::path& root, const fs::path& accountHome) {
    // A relay finds the root by the store's own rule; with nothing but the account's home set,
    // that is ~/.config/Veviva there.
    if (paths::standardized(root) ==
        paths::standardized(ConfigStore::resolveRoot(std::nullopt, nullptr, nullptr, accountHome)))
        return std::nullopt;
    return root.string();
}

std::optional<std::string> vevivaHome(const fs::path& root) { return vevivaHome(root, paths::accountHome()); }

// Filters every event's groups down to what is not ours. Settings that are not an object, or whose
// "hooks" is not an object, come back unchanged.
Json removing(const Json& settings) {
    if (!settings.is_object() || settings.empty()) return settings;
    const Json* hooks = json::member(settings, "hooks");
    if (!hooks || !hooks->is_object()) return settings;

    // The loop walks the original while edits go into this copy, so erasing an event cannot
    // disturb the iteration.
    Json newHooks = *hooks;
    for (auto& [event, groups] : hooks->items()) {
        if (!json::isArrayOfObjects(groups) || groups.empty()) continue;
        Json kept = Json::array();
        bool changed = false;
        for (const Json& group : groups) {
            // As in hookList: a "hooks" member that is not a list of objects leaves the group
            // itself as the hook, so a marked group of that shape goes like a flat one.
            const Json* inner = json::member(group, "hooks");
            if (inner && json::isArrayOfObjects(*inner)) {
                bool hasMarked = !inner->empty() && std::any_of(inner->begin(), inner->end(), isMarked);
                // A group without a marked hook is kept whole, with its matcher and any keys
                // unknown to this code.
                if (!hasMarked) {
                    kept.push_back(group);
                    continue;
                }
                changed = true;
                Json remaining = Json::array();
                for (const Json& hook : *inner)
                    if (!isMarked(hook)) remaining.push_back(hook);
                // A group shared with foreign hooks loses just the marked ones: [foreign, marked]
                // becomes [foreign]. A group that held nothing but marked hooks goes completely,
                // so no matcher is left behind without hooks.
                if (!remaining.empty()) {
                    Json copy = group;
                    copy["hooks"] = std::move(remaining);
                    kept.push_back(std::move(copy));
                }
            } else if (isMarked(group)) {
                changed = true;
            } else {
                kept.push_back(group);
            }
        }
        // Events in which nothing was marked keep their original value, empty lists included. An
        // event that our hooks alone had filled loses its key instead of keeping an empty list.
        if (!changed) continue;
        if (kept.empty()) newHooks.erase(event);
        else newHooks[event] = std::move(kept);
    }
    Json out = settings;
    out["hooks"] = std::move(newHooks);
    return out;
}

// Compares the marked hooks found with those wanted and, on any difference, removes all of them
// and adds the full set again. Replacing everything means that a changed path, timeout or event
// needs no separate update step.
Json installing(const std::vector<Entry>& entries, std::string_view command, const Json& settings, bool flat) {
    std::set<std::string> wanted;
    for (const Entry& entry : entries)
        wanted.insert(signature(entry.event, entry.matcher.value_or(""), entry.timeout, command));

    // A list and not a set, so that duplicates show: the same marked hook twice gives size 2
    // against 1 wanted, and the settings are rebuilt.
    std::vector<std::string> present;
    if (const Json* hooks = json::object(settings, "hooks")) {
        for (auto& [event, groups] : hooks->items()) {
            if (!json::isArrayOfObjects(groups)) continue;
            for (const Json& group : groups) {
                std::string matcher = json::string(group, "matcher").value_or("");
                for (const Json* hook : hookList(group))
                    if (isMarked(*hook))
                        present.push_back(signature(event, matcher, timeoutOf(*hook), *json::string(*hook, "command")));
            }
        }
    }
    // Returning the settings untouched lets AgentHookFile::update see equal values and skip the
    // write.
    if (present.size() == wanted.size() && std::set<std::string>(present.begin(), present.end()) == wanted) return settings;

    // Old entries must go before new ones are added, or each change of command would leave another
    // generation of hooks behind.
    Json result = removing(settings.is_object() ? settings : Json::object());
    Json hooks = json::object(result, "hooks") ? result["hooks"] : Json::object();
    for (const Entry& entry : entries) {
        // The list is fetched from `hooks` again for each entry, so two entries for one event both
        // end up in it. New groups go after the foreign ones, which therefore keep their index.
        Json list = Json::array();
        if (const Json* existing = json::member(hooks, entry.event); existing && json::isArrayOfObjects(*existing))
            list = *existing;
        Json group = Json::object();
        if (flat) {
            // The flat form has no matcher; when it is compared later, the matcher of such a group
            // reads as empty.
            group["command"] = std::string(command);
            group["timeout"] = entry.timeout;
        } else {
            if (entry.matcher) group["matcher"] = *entry.matcher;
            group["hooks"] =
                Json::array({Json{{"type", "command"}, {"command", std::string(command)}, {"timeout", entry.timeout}}});
        }
        list.push_back(std::move(group));
        hooks[entry.event] = std::move(list);
    }
    result["hooks"] = std::move(hooks);
    return result;
}

// One marked hook in any event is enough, whatever its command or timeout. Whether the set is
// complete and current is decided by the comparison in installing.
bool isInstalled(const Json& settings) {
    const Json* hooks = json::object(settings, "hooks");
    if (!hooks) return false;
    for (auto& [event, groups] : hooks->items()) {
        if (!json::isArrayOfObjects(groups)) continue;
        for (const Json& group : groups)
            for (const Json* hook : hookList(group))
                if (isMarked(*hook)) return true;
    }
    return false;
}

}  // namespace AgentHookConfig

// MARK: - Careful rewrite of another program's file

namespace {

// A snapshot of the file at one moment. An existing empty file (exists, no bytes) differs from a
// missing one. The mode is left out of the comparison, so a chmod by someone else does not count
// as a changed file.
struct FileState {
    bool exists = false;
    std::string bytes;
    unsigned mode = 0;
    bool operator==(const FileState& other) const { return exists == other.exists && bytes == other.bytes; }
};

// The whole of an open file.
std::optional<std::string> readAll(int fd) { return fileio::readAt(fd, 0, std::numeric_limits<std::size_t>::max()); }

// Unlike AgentHookFile::read, this throws on everything except a missing file, because a rewrite
// must not take an unreadable file for an absent one.
FileState readState(const fs::path& file) {
    FileState state;
    // Through links (settings often live in a dotfiles folder), but a folder, a pipe or a
    // device is nothing we could rewrite, and opening or reading a pipe could hang.
    int fd = regularfile::open(file, true);
    if (fd < 0) {
        if (errno == ENOENT) return state;  // a dangling link counts as no file: we write its target
        throw std::system_error(errno, std::generic_category(), "read " + file.string());
    }
    struct stat st {};
    std::optional<std::string> bytes;
    if (::fstat(fd, &st) == 0) bytes = readAll(fd);
    // close may overwrite errno, so the value from fstat or the read is saved first for the
    // exception below.
    int error = errno;
    ::close(fd);
    if (!bytes) throw std::system_error(error, std::generic_category(), "read " + file.string());
    state.exists = true;
    // Keeps the permission, set-id and sticky bits and drops the file type that st_mode also
    // holds.
    state.mode = st.st_mode & 07777;
    state.bytes = std::move(*bytes);
    return state;
}

// Turns the file's current bytes (nothing: no file) into the bytes to write, or nothing
// when the file stays as it is. May throw to refuse the file.
using Rewrite = std::function<std::optional<std::string>(const std::optional<std::string>&)>;

constexpr int maxAttempts = 8;

// Runs read, rewrite, backup and replace as one attempt. Returns false when `rewrite` declines and
// true once the file is written. The callback may run up to maxAttempts times, so it must work
// from its argument alone and not from results of an earlier round.
bool rewriteFile(const fs::path& file, const Rewrite& rewrite) {
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
        FileState before = readState(file);
        auto bytes = rewrite(before.exists ? std::optional<std::string>(before.bytes) : std::nullopt);
        if (!bytes) return false;

        unsigned mode;
        if (before.exists) {
            // The backup comes before the replacement, so the old bytes are on disk under another
            // name before the file changes. It is made only after `rewrite` has returned, so a
            // refused or unchanged file gets no backup.
            fileio::createExclusively(AgentHookFile::backupPath(file), before.bytes, before.mode & 0777);
            mode = before.mode;
        } else {
            // The folder is that of the link's target, because a dangling link counts as no file
            // and the target is what gets created.
            fileio::createFolders(fileio::resolveLinks(file).parent_path());
            mode = fileio::defaultFileMode();
        }
        // Another writer (the agent itself) may have saved the file meanwhile: then start
        // over from its content rather than dropping its change.
        bool written = fileio::replaceThroughLinks(file, *bytes, mode, [&] { return readState(file) == before; });
        if (written) return true;
    }
    throw LauncherError::operation(file.filename().string() + " 一直在被其他程序改写，未修改。");
}

}  // namespace

namespace AgentHookFile {

fs::path backupPath(const fs::path& file) {
    fs::path out = file;
    out += ".veviva-backup";
    return out;
}

// Lets arrays through as well, so that update can tell a file that is not JSON from one that is
// JSON but not an object. A bare 42 or null counts as not JSON.
static std::optional<Json> parseSettings(std::string_view bytes) {
    auto value = json::parse(bytes);
    if (!value || !(value->is_object() || value->is_array())) return std::nullopt;
    return value;
}

std::optional<Json> read(const fs::path& file) {
    int fd = regularfile::open(file, true);
    if (fd < 0) return std::nullopt;
    auto bytes = readAll(fd);
    ::close(fd);
    auto value = bytes ? parseSettings(*bytes) : std::nullopt;
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

// Wraps `change` in a Rewrite for rewriteFile. Everything that can refuse the file throws inside
// the callback, before the backup or any write.
bool update(const fs::path& file, const std::function<Json(const Json&)>& change) {
    const std::string name = file.filename().string();
    return rewriteFile(file, [&](const std::optional<std::string>& bytes) -> std::optional<std::string> {
        Json current = Json::object();
        if (bytes) {
            auto value = parseSettings(*bytes);
            // Never treat a file we cannot understand as empty: the user's settings would be lost.
            if (!value) throw LauncherError::operation(name + " 不是有效的 JSON，未修改。");
            if (!value->is_object()) throw LauncherError::operation(name + " 不是 JSON 对象，未修改。");
            current = std::move(*value);
        }
        Json result = change(current);
        // Values are compared, not text, so different spacing or key order alone causes no write.
        // This comes before the number check: a file with numbers that cannot be kept is refused
        // only if it would really be rewritten.
        if (result == current) return std::nullopt;
        // The whole file is written out again: a number that would come back as another value is lost data.
        if (bytes && !jsontext::numbersSurviveRewriting(*bytes))
            throw LauncherError::operation(name + " 含有无法原样写回的数字（超出 64 位的整数或超出范围的数值），未修改。");
        return json::pretty(result) + "\n";
    });
}

}  // namespace AgentHookFile

// MARK: - Codex trust keys and feature flag

namespace CodexHookTrust {

// The full mapping, not the simple one: "ß" upper-cases to "SS", so it is no capital.
static bool isOwnUppercase(UChar32 cp) {
    icu::UnicodeString one(cp);
    icu::UnicodeString upper = one;
    // The root locale keeps the result independent of the user's language; Turkish rules, for
    // example, map "i" to another capital.
    upper.toUpper(icu::Locale::getRoot());
    return upper == one;
}

// Puts "_" before each capital except at the very start, then lower-cases the whole:
// "PermissionRequest" becomes "permission_request", and a run such as "ABc" becomes "a_bc".
std::string snakeCase(std::string_view text) {
    std::u32string out;
    bool first = true;
    for (char32_t c : text::codePoints(text)) {
        auto cp = static_cast<UChar32>(c);
        // The second test catches cased characters that lack the uppercase property but map to
        // themselves, such as "ª".
        bool upper =
            u_hasBinaryProperty(cp, UCHAR_UPPERCASE) || (u_hasBinaryProperty(cp, UCHAR_CASED) && isOwnUppercase(cp));
        if (upper && !first) out += U'_';
        first = false;
        out += c;
    }
    return text::lowercased(text::fromCodePoints(out));
}

// Builds "event:group:hook" keys from positions. The indexes count foreign groups and hooks too,
// so a marked hook in the second group of PermissionRequest gives "permission_request:1:0", and
// inserting a foreign group ahead of it changes the key. Flat groups have no inner list and yield
// no key.
static std::vector<std::string> markedKeys(const Json& settings, const std::optional<std::string_view>& command) {
    std::vector<std::string> keys;
    const Json* hooks = json::object(settings, "hooks");
    if (!hooks) return keys;
    for (auto& [event, groups] : hooks->items()) {  // a sorted map: events in name order
        if (!json::isArrayOfObjects(groups)) continue;
        std::string snake = snakeCase(event);
        for (std::size_t g = 0; g < groups.size(); ++g) {
            const Json* list = json::member(groups[g], "hooks");
            if (!list || !json::isArrayOfObjects(*list)) continue;
            for (std::size_t h = 0; h < list->size(); ++h) {
                const Json& hook = (*list)[h];
                if (!isMarked(hook)) continue;
                if (command && *json::string(hook, "command") != *command) continue;
                keys.push_back(snake + ":" + std::to_string(g) + ":" + std::to_string(h));
            }
        }
    }
    return keys;
}

std::vector<std::string> keys(const Json& settings) { return markedKeys(settings, std::nullopt); }

std::vector<std::string> keys(const Json& settings, std::string_view command) { return markedKeys(settings, command); }

// Searches the config as text for a table header such as [hooks.state."<hooksPath>:stop:0:0"]. A
// key is missing when its header is absent or no "trusted_hash" follows in that table; the hash
// itself is not compared with anything.
std::vector<std::string> missingTrustRecords(const Json& settings, std::string_view config, std::string_view hooksPath) {
    std::vector<std::string> missing;
    for (const std::string& key : keys(settings)) {
        std::string header = "[hooks.state.\"";
        header.append(hooksPath).append(":").append(key).append("\"]");
        auto at = config.find(header);
        if (at == std::string_view::npos) {
            missing.push_back(key);
            continue;
        }
        std::string_view body = config.substr(at + header.size());
        // Cuts at the next "[", so that a trusted_hash in a later table is not credited to this
        // one. With no further "[", the rest of the text is the body.
        body = body.substr(0, body.find('['));
        if (body.find("trusted_hash") == std::string_view::npos) missing.push_back(key);
    }
    return missing;
}

namespace {

// Text with n line feeds gives n + 1 pieces: "a\n" becomes "a" and "". The empty last piece is
// what lets enablingFeature join the lines again with the final line feed intact.
std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        auto at = text.find('\n', start);
        if (at == std::string_view::npos) {
            out.emplace_back(text.substr(start));
            return out;
        }
        out.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
}

bool isSpaceOrTab(char32_t c) { return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

// Works on code points because isSpaceOrTab accepts Unicode spaces that take several bytes, such
// as the no-break space.
std::string trimmed(std::string_view line) {
    std::u32string points = text::codePoints(line);
    std::size_t begin = 0, end = points.size();
    while (begin < end && isSpaceOrTab(points[begin])) ++begin;
    while (end > begin && isSpaceOrTab(points[end - 1])) --end;
    if (begin == 0 && end == points.size()) return std::string(line);
    return text::fromCodePoints(std::u32string_view(points).substr(begin, end - begin));
}

// Collects the trimmed lines below each header that reads exactly "[features]". Any line that
// starts with "[" ends the section, so keys of [features.other] are not included.
std::vector<std::string> featureSection(std::string_view config) {
    std::vector<std::string> out;
    bool inFeatures = false;
    for (const std::string& line : lines(config)) {
        std::string t = trimmed(line);
        if (t.starts_with("[")) {
            inFeatures = t == "[features]";
            continue;
        }
        if (inFeatures) out.push_back(std::move(t));
    }
    return out;
}

// Split at the first "=" that has something before it; empty pieces are dropped.
std::optional<std::pair<std::string, std::string>> nameAndValue(std::string_view line) {
    // `start` moves past leading "=" signs: "=a=b" gives "a" and "b". Nothing at all after the
    // separator, as in "hooks=", gives no pair.
    std::size_t start = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '=') continue;
        if (i == start) {
            start = i + 1;
            continue;
        }
        std::string_view value = line.substr(i + 1);
        if (value.empty()) return std::nullopt;
        return std::make_pair(trimmed(line.substr(start, i - start)), trimmed(value));
    }
    return std::nullopt;
}

// The first non-empty piece between "=" signs, trimmed.
std::optional<std::string> settingName(std::string_view line) {
    // More lenient than nameAndValue: "hooks" and "hooks =" also have the name "hooks". The line
    // edit can then replace an incomplete setting instead of adding a second one beside it.
    std::size_t start = 0;
    while (start < line.size()) {
        auto at = line.find('=', start);
        std::string_view piece = line.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (!piece.empty()) return trimmed(piece);
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return std::nullopt;
}

}  // namespace

bool isFeatureEnabled(std::string_view config) {
    // What Codex itself reads, when it can read the file: lines inside a multi-line string are no settings.
    if (!tomlcheck::parseError(config))
        return tomlcheck::boolean(config, "features.hooks") == true ||
               tomlcheck::boolean(config, "features.codex_hooks") == true;
    for (const std::string& line : featureSection(config)) {
        auto pair = nameAndValue(line);
        if (!pair) continue;
        auto& [name, value] = *pair;
        // Tests only the start because the value still carries the rest of its line, as in "true #
        // on".
        if ((name == "hooks" || name == "codex_hooks") && value.starts_with("true")) return true;
    }
    return false;
}

// Tries the edit based on the parsed document first and falls back to editing lines. The result is
// only a proposal; enableFeature checks it before it reaches the disk.
std::string enablingFeature(std::string_view config) {
    if (auto edited = tomlcheck::settingHooksFeature(config)) return *edited;
    // Text that is no valid TOML (or that no checked edit fits) gets the plain line edit;
    // enableFeature writes it only when it parses to the original plus the feature.
    if (isFeatureEnabled(config)) return std::string(config);
    std::vector<std::string> all = lines(config);
    std::optional<std::size_t> header;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (trimmed(all[i]) == "[features]") {
            header = i;
            break;
        }
    if (!header) {
        // Leaves a blank line before the new table: "a = 1" gets two line feeds, "a = 1\n" gets
        // one, and empty text none.
        std::string separator;
        if (config.empty() || config.ends_with("\n\n")) separator = "";
        else if (config.ends_with("\n")) separator = "\n";
        else separator = "\n\n";
        return std::string(config) + separator + "[features]\nhooks = true\n";
    }
    // `end` is the next header or the end of the text. The search stays inside this range, so a
    // "hooks" key of another table is not touched.
    std::size_t end = *header + 1;
    while (end < all.size() && !trimmed(all[end]).starts_with("[")) ++end;
    bool replaced = false;
    for (std::size_t i = *header + 1; i < end; ++i) {
        if (settingName(all[i]) == "hooks") {
            all[i] = "hooks = true";
            replaced = true;
            break;
        }
    }
    // Directly below the header is certain to be inside the table, wherever the table ends.
    if (!replaced) all.insert(all.begin() + static_cast<std::ptrdiff_t>(*header + 1), "hooks = true");
    std::string out;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (i) out += '\n';
        out += all[i];
    }
    return out;
}

// The text-based counterpart of AgentHookFile::update, sharing its retry and backup through
// rewriteFile. A missing file is handled as empty text and so receives just the new table.
bool enableFeature(const fs::path& configFile) {
    const std::string name = configFile.filename().string();
    return rewriteFile(configFile, [&](const std::optional<std::string>& bytes) -> std::optional<std::string> {
        std::string old = bytes.value_or("");
        if (!text::isValidUTF8(old)) throw LauncherError::operation(name + " 不是 UTF-8 文本，未修改。");
        std::string edited = enablingFeature(old);
        // Comes before the TOML checks, so a file in which the feature already reads as on returns
        // false even when it does not parse.
        if (edited == old) return std::nullopt;
        if (tomlcheck::parseError(edited)) throw LauncherError::operation(name + " 改动后不是有效的 TOML，未修改。");
        // Valid TOML is not enough: the line edit could take a "[features]" line inside a
        // multi-line string for the table. Comparing old and new meaning catches such an edit.
        if (!tomlcheck::addsOnlyHooksFeature(old, edited))
            throw LauncherError::operation(name + " 中的 [features] 无法可靠地改写，未修改。");
        return edited;
    });
}

}  // namespace CodexHookTrust

}  // namespace veviva
