#pragma once
// The letter codes that name sessions and waiting requests on the phone: one or two letters,
// handed out in rotation, kept while their holder lives, given to nobody else for a day after
// it is gone, counted from its last leaving (three letters when nothing shorter is free), so a
// typed code never reaches another request than the one the owner saw. The whole table,
// requests' codes and when each holder was seen gone included, is stored, so a restart
// changes no code's meaning.
//
// Main thread only.
#include "Platform/Date.h"
#include "Platform/Files/UserDefaults.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace veviva {

class RemoteLetters {
public:
    static constexpr double reuseAfter = 86400;  // a gone holder's code rests this long
    static constexpr const char* defaultsKey = "remote.letters";
    static constexpr const char* goneKey = "remote.letters.gone";  // code → seconds since 1970
    static constexpr const char* sessionPrefix = "task:";

    // `codes` (code → key) and `keys` (its inverse) are the assistant's own tables.
    RemoteLetters(std::map<std::string, std::string>& codes, std::map<std::string, std::string>& keys,
                  std::shared_ptr<UserDefaults> defaults);

    // a…z without the command words: 23 letters.
    static const std::vector<std::string>& letters();
    // Two of those in order, without the command words: 526 pairs, "aa" to "zz".
    static const std::vector<std::string>& pairs();

    // The code of `key`, allocated on first use. `live`: the keys that exist now; nothing
    // when that cannot be known, and then no held code is given again. Every call is also a
    // look at the holders (see observe).
    std::string code(const std::string& key, const std::optional<std::set<std::string>>& live, Date now);
    // A look at who holds a code: a holder alive now starts its day of rest afresh when it
    // next goes, one missing now counts as gone from the first look that missed it. The
    // assistant looks at every change of the monitor, so a holder that comes back and leaves
    // again rests from its last leaving, whatever was shown of it meanwhile.
    void observe(const std::optional<std::set<std::string>>& live, Date now);
    // `key` is shown under its code now: it is alive, whatever the last look said.
    void shown(const std::string& key);
    // The three-letter codes held now (the grammar reads them only while they are).
    std::set<std::string> triples() const;

private:
    friend class RemoteLettersProbe;  // the tests set where the rotation stands
    int nextLetter = 0;
    bool available(const std::string& code, const std::optional<std::set<std::string>>& live, Date now) const;
    void store();
    void storeGone();

    std::map<std::string, std::string>& codes_;
    std::map<std::string, std::string>& keys_;
    std::shared_ptr<UserDefaults> defaults_;
    std::map<std::string, Date> goneAt_;  // code → the first look that missed its holder since it was last seen
};

}  // namespace veviva
