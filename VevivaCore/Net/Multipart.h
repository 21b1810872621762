#pragma once
// A multipart/form-data body as the chat platforms' upload endpoints take it: text fields,
// then one file part, then the closing boundary.
#include <optional>
#include <string>
#include <string_view>

namespace veviva::net {

class Multipart {
public:
    // A fresh random boundary unless one is given (tests fix it).
    explicit Multipart(std::optional<std::string> boundary = std::nullopt, std::size_t expectedSize = 0);

    std::string contentType() const { return "multipart/form-data; boundary=" + boundary_; }
    void field(std::string_view name, std::string_view value);
    // The file's name can never break out of its quotes or its header line.
    void file(std::string_view name, std::string_view fileName, std::string_view data);
    // The body, closed.
    std::string finish() &&;

    // The name as the form carries it: UTF-8, `"` as `'`, each line break a blank, the
    // rest as it is (a protocol field, not text shown to a person).
    static std::string quotedFileName(std::string_view name);

private:
    std::string boundary_;
    std::string body_;
};

}  // namespace veviva::net
