/*
 * Hands out short typed codes for keys, one code per holder, and keeps a code from passing to
 * another holder until its last one has been gone for reuseAfter. Two maps owned by the caller
 * hold the pairing in both directions and must stay inverse; a third holds when each absent holder
 * was first missed. A request for a code first records who is live, then returns the known code or
 * searches single letters, pairs and triples in turn. Changes are written to the user defaults at
 * once, and a new code counts only if that save succeeds.
 */
#include "VevivaCore/Remote/Model/RemoteLetters.h"

#include "Platform/Log.h"
#include "VevivaCore/Remote/Chat/RemoteCommand.h"

#include <algorithm>

namespace veviva {

RemoteLetters::RemoteLetters(std::map<std::string, std::string>& codes, std::map<std::string, std::string>& keys,
                             std::shared_ptr<UserDefaults> defaults)
    : codes_(codes), keys_(keys), defaults_(std::move(defaults)) {
    // The code table must be filled before construction: a gone time whose code is not in it is
    // dropped. A time that cannot be read is left out too, so the next observe() starts that rest
    // again.
    if (auto stored = defaults_->objectValue(goneKey))
        for (const auto& [code, seconds] : stored->items()) {
            if (!seconds.is_number() || !codes_.contains(code)) continue;
            if (auto at = checkedDate(seconds.get<double>())) goneAt_[code] = *at;
        }
}

const std::vector<std::string>& RemoteLetters::letters() {
    static const std::vector<std::string> made = [] {
        std::vector<std::string> list;
        for (char c = 'a'; c <= 'z'; ++c)
            if (RemoteCommand::isCode(std::string(1, c))) list.emplace_back(1, c);
        return list;
    }();
    return made;
}

const std::vector<std::string>& RemoteLetters::pairs() {
    static const std::vector<std::string> made = [] {
        std::vector<std::string> list;
        for (const auto& first : letters())
            for (const auto& second : letters())
                if (RemoteCommand::isCode(first + second)) list.push_back(first + second);
        return list;
    }();
    return made;
}

// Repeated passes keep the first time a holder was missed, since try_emplace leaves an existing
// entry alone; a holder that is live again loses its entry.
void RemoteLetters::observe(const std::optional<std::set<std::string>>& live, Date now) {
    if (!live) return;  // nothing known: no holder is seen either way
    bool changed = false;
    for (const auto& [code, holder] : codes_) {
        // The map call stands left of the || so that it still runs once `changed` is true.
        if (live->contains(holder)) changed = goneAt_.erase(code) > 0 || changed;
        else changed = goneAt_.try_emplace(code, now).second || changed;
    }
    if (changed) storeGone();
}

// Forgets the gone time, so a holder that is still absent starts its full rest again at the next
// observe().
void RemoteLetters::shown(const std::string& key) {
    auto known = keys_.find(key);
    if (known != keys_.end() && goneAt_.erase(known->second) > 0) storeGone();
}

// A held code is refused when liveness is unknown or no gone time is recorded, so missing
// knowledge never frees one.
bool RemoteLetters::available(const std::string& code, const std::optional<std::set<std::string>>& live, Date now) const {
    auto held = codes_.find(code);
    if (held == codes_.end()) return true;
    if (!live || live->contains(held->second)) return false;
    auto gone = goneAt_.find(code);
    return gone != goneAt_.end() && secondsBetween(gone->second, now) >= reuseAfter;
}

std::string RemoteLetters::code(const std::string& key, const std::optional<std::set<std::string>>& live, Date now) {
    observe(live, now);
    if (auto known = keys_.find(key); known != keys_.end()) return known->second;
    // Taken after observe(), so a rollback undoes the new code but keeps the departures just seen.
    const auto codesBefore = codes_;
    const auto keysBefore = keys_;
    const auto goneBefore = goneAt_;
    const int letterBefore = nextLetter;

    const auto& singles = letters();
    const int count = static_cast<int>(singles.size());
    std::optional<std::string> chosen;
    for (int i = 0; i < count && !chosen; ++i) {
        // The search starts at nextLetter and wraps: with 5 letters and nextLetter 3 it tries
        // indexes 3, 4, 0, 1, 2.
        const std::string& candidate = singles[static_cast<std::size_t>((nextLetter + i) % count)];
        if (available(candidate, live, now)) chosen = candidate;
    }
    for (std::size_t i = 0; i < pairs().size() && !chosen; ++i)
        if (available(pairs()[i], live, now)) chosen = pairs()[i];
    if (!chosen) {
        // Every short code is held: three letters that are no command word.
        const auto& words = RemoteCommand::reserved();
        for (char a = 'a'; a <= 'z' && !chosen; ++a)
            for (char b = 'a'; b <= 'z' && !chosen; ++b)
                for (char c = 'a'; c <= 'z' && !chosen; ++c) {
                    const std::string candidate{a, b, c};
                    if (!words.contains(candidate) && available(candidate, live, now)) chosen = candidate;
                }
    }
    if (!chosen) chosen = pairs().back();  // 17,000 live holders: nothing left to keep apart

    // The former holder must leave the inverse map before its entry in codes_ is overwritten, or
    // two keys would name one code.
    if (auto held = codes_.find(*chosen); held != codes_.end()) keys_.erase(held->second);
    // A leftover time would count against the new holder, because observe() does not replace it.
    goneAt_.erase(*chosen);
    codes_[*chosen] = key;
    keys_[key] = *chosen;
    if (chosen->size() == 1) {
        const auto at = std::find(singles.begin(), singles.end(), *chosen) - singles.begin();
        nextLetter = static_cast<int>((at + 1) % count);
    }
    // Three-letter codes whose holders rested out their day are dropped, so the table stays small.
    for (auto it = codes_.begin(); it != codes_.end();) {
        // The key is erased before the iterator that holds it.
        if (it->first.size() == 3 && it->first != *chosen && available(it->first, live, now)) {
            goneAt_.erase(it->first);
            keys_.erase(it->second);
            it = codes_.erase(it);
            continue;
        }
        ++it;
    }
    store();
    if (const auto failure = defaults_->lastSaveError()) {
        // Not on disk, the code could go to another request after a restart while the owner
        // still reads it as this one: nobody gets one until the table can be written.
        codes_ = codesBefore;
        keys_ = keysBefore;
        goneAt_ = goneBefore;
        nextLetter = letterBefore;
        // Writes the restored maps over the ones stored above, so a later save does not bring the
        // withdrawn code back.
        store();
        Log::error("remote", "no letter code while the table cannot be saved: " + *failure);
        return "?";  // no code: nothing typed names this holder
    }
    return *chosen;
}

std::set<std::string> RemoteLetters::triples() const {
    std::set<std::string> found;
    for (const auto& [code, key] : codes_)
        if (code.size() == 3) found.insert(code);
    return found;
}

void RemoteLetters::store() {
    nlohmann::json stored = nlohmann::json::object();
    for (const auto& [code, key] : codes_) stored[code] = key;
    defaults_->set(defaultsKey, stored);
    storeGone();
}

void RemoteLetters::storeGone() {
    nlohmann::json gone = nlohmann::json::object();
    // Seconds since the clock's epoch, the form the constructor reads back.
    for (const auto& [code, at] : goneAt_) gone[code] = std::chrono::duration_cast<Seconds>(at.time_since_epoch()).count();
    defaults_->set(goneKey, gone);
}

}  // namespace veviva
