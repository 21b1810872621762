#pragma once
// File names as both platforms' upload forms must carry them. A multipart file name is a
// protocol field, not text shown to a person: only what could end its quotes or its header
// line changes (a double quote becomes an apostrophe, each line break a blank), and a name
// that is not UTF-8 is made so; brackets, addresses and hidden characters pass as they are.
#include <string>
#include <vector>

namespace uploadnames {

struct Case {
    std::string given;
    std::string sent;
};

inline const std::vector<Case>& cases() {
    static const std::vector<Case> list{
        {"a\"b\r\nc.png", "a'b  c.png"},
        {"one\ntwo\rthree.txt", "one two three.txt"},
        {"\"quoted\".md", "'quoted'.md"},
        {"a'b.png", "a'b.png"},
        {"[v2] https://x.example/报告 <b>&amp;.pdf", "[v2] https://x.example/报告 <b>&amp;.pdf"},
        {"t\u202Eexe.txt\t\u200B", "t\u202Eexe.txt\t\u200B"},
        {"bad\xFF.bin", "bad\uFFFD.bin"},
    };
    return list;
}

// The file name of the form's file part.
inline std::string filenameIn(const std::string& body) {
    const std::string key = "; filename=\"";
    const auto start = body.find(key);
    if (start == std::string::npos) return "(no file name)";
    const auto from = start + key.size();
    return body.substr(from, body.find("\"\r\n", from) - from);
}

}  // namespace uploadnames
