/*
 * Assembles a form body in one growing string: each part opens with the boundary line and ends
 * with a line break, and finish adds the closing boundary and moves the string out, so it comes
 * last.
 */
#include "VevivaCore/Net/Multipart.h"

#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/Uuid.h"

namespace veviva::net {

Multipart::Multipart(std::optional<std::string> boundary, std::size_t expectedSize)
    : boundary_(boundary ? std::move(*boundary) : "veviva-" + uuid::make()) {
    body_.reserve(expectedSize + 512);
}

void Multipart::field(std::string_view name, std::string_view value) {
    body_ += "--" + boundary_ + "\r\n";
    body_ += "Content-Disposition: form-data; name=\"" + std::string(name) + "\"\r\n\r\n";
    body_ += value;
    body_ += "\r\n";
}

void Multipart::file(std::string_view name, std::string_view fileName, std::string_view data) {
    body_ += "--" + boundary_ + "\r\n";
    body_ += "Content-Disposition: form-data; name=\"" + std::string(name) + "\"; filename=\"" + quotedFileName(fileName) +
             "\"\r\n";
    body_ += "Content-Type: application/octet-stream\r\n\r\n";
    body_ += data;
    body_ += "\r\n";
}

std::string Multipart::finish() && {
    body_ += "--" + boundary_ + "--\r\n";
    return std::move(body_);
}

std::string Multipart::quotedFileName(std::string_view name) {
    std::string quoted = text::validUTF8(name);
    // Replacing byte by byte cannot damage a multi-byte character, whose bytes are all above the
    // ASCII range. A CR LF pair becomes two blanks.
    for (char& c : quoted) c = c == '"' ? '\'' : (c == '\r' || c == '\n') ? ' ' : c;
    return quoted;
}

}  // namespace veviva::net
