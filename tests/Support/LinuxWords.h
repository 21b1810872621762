#pragma once
// The words a text shown on Linux must not hold: names of things only a Mac has (its
// programs among them), and the Mac's key symbols. "Terminal" counts as the name of the Mac's terminal application, not
// inside a longer word (StatusNotifier…, x-terminal-emulator).
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// The Mac words found in `text`, in the order of the list; empty when it reads true on Linux.
inline std::vector<std::string> macWordsIn(std::string_view text) {
    static const std::vector<std::string> words{"Mac",     "访达",     "应用程序", "屏幕录制", "辅助功能", "iTerm",
                                                "Ghostty", "Terminal", "Alfred",   "⌘",        "⌥",        "系统设置"};
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    std::vector<std::string> found;
    for (const std::string& word : words) {
        for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
            const bool ascii = letter(word.front());
            const bool before = at > 0 && letter(text[at - 1]);
            const bool after = at + word.size() < text.size() && letter(text[at + word.size()]);
            // A Latin name only as a word of its own ("macOS" aside, which names the Mac too).
            if (ascii && (before || (after && word != "Mac"))) continue;
            found.push_back(word);
            break;
        }
    }
    return found;
}

}  // namespace testsupport
