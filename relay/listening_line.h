#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The line a headless relay writes once every port listens (on standard
// error, and as the service manager's status): where it listens, the ports
// it got (port 0 asks the system for a free one) and how many viewers it
// serves. Its one description: the relay writes it with ListeningLineText,
// tests and load tools read it with FindListeningLine. Plain C++, so that
// tools without Qt read it too.
namespace vek {

struct ListeningLine {
    std::string address;
    uint16_t senderPort = 0;
    uint16_t viewerPort = 0;
    int maxViewers = 0;
    uint16_t httpPort = 0;  // 0: off
    // The stream's name on a relay with streams configured; empty otherwise.
    std::string stream = std::string();
};

// "Listening on ADDRESS, sender port N, viewer port M, up to V viewers, HTTP
// port H", H being "off" for an HTTP port of 0; a stream's line has
// ", stream NAME" after the address.
inline std::string ListeningLineText(const ListeningLine& line) {
    return "Listening on " + line.address +
           (line.stream.empty() ? std::string() : ", stream " + line.stream) + ", sender port " +
           std::to_string(line.senderPort) + ", viewer port " + std::to_string(line.viewerPort) +
           ", up to " + std::to_string(line.maxViewers) + " viewers, HTTP port " +
           (line.httpPort == 0 ? std::string("off") : std::to_string(line.httpPort));
}

namespace listening_line_detail {

// Takes word from the front of text; false when text does not start with it.
inline bool Take(std::string_view& text, std::string_view word) {
    if (text.substr(0, word.size()) != word) return false;
    text.remove_prefix(word.size());
    return true;
}

// Takes a decimal number (at most 10 digits, below 2^32) from the front of text.
inline bool TakeNumber(std::string_view& text, uint32_t& number) {
    size_t digits = 0;
    uint64_t value = 0;
    while (digits < text.size() && digits <= 10 && text[digits] >= '0' && text[digits] <= '9') {
        value = value * 10 + static_cast<uint64_t>(text[digits] - '0');
        ++digits;
    }
    if (digits == 0 || digits > 10 || value > 0xFFFFFFFFu) return false;
    number = static_cast<uint32_t>(value);
    text.remove_prefix(digits);
    return true;
}

inline bool TakePort(std::string_view& text, uint16_t& port) {
    uint32_t number = 0;
    if (!TakeNumber(text, number) || number > 65535) return false;
    port = static_cast<uint16_t>(number);
    return true;
}

// The listening line in one line of text (it may start after a time stamp).
inline std::optional<ListeningLine> Parse(std::string_view text) {
    const size_t at = text.find("Listening on ");
    if (at == std::string_view::npos) return std::nullopt;
    text.remove_prefix(at + std::string_view("Listening on ").size());
    const size_t comma = text.find(',');
    if (comma == 0 || comma == std::string_view::npos ||
        text.substr(0, comma).find(' ') != std::string_view::npos) {
        return std::nullopt;
    }
    ListeningLine line;
    line.address = std::string(text.substr(0, comma));
    text.remove_prefix(comma);
    if (Take(text, ", stream ")) {
        const size_t end = text.find(',');
        if (end == 0 || end == std::string_view::npos) return std::nullopt;
        line.stream = std::string(text.substr(0, end));
        text.remove_prefix(end);
    }
    uint32_t viewers = 0;
    if (!Take(text, ", sender port ") || !TakePort(text, line.senderPort) ||
        !Take(text, ", viewer port ") || !TakePort(text, line.viewerPort) ||
        !Take(text, ", up to ") || !TakeNumber(text, viewers) ||
        !Take(text, " viewers, HTTP port ")) {
        return std::nullopt;
    }
    if (viewers > 0x7FFFFFFFu) return std::nullopt;
    line.maxViewers = static_cast<int>(viewers);
    if (Take(text, "off")) {
        line.httpPort = 0;
    } else if (!TakePort(text, line.httpPort)) {
        return std::nullopt;
    }
    if (!text.empty()) return std::nullopt;
    return line;
}

}  // namespace listening_line_detail

// The first whole line (ended by a line feed) of text that is a listening
// line; nothing when there is none yet.
inline std::optional<ListeningLine> FindListeningLine(std::string_view text) {
    for (size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
        if (auto line = listening_line_detail::Parse(text.substr(0, end))) return line;
        text.remove_prefix(end + 1);
    }
    return std::nullopt;
}

// Every whole line of text that is a listening line, in order (a relay with
// streams writes one per stream).
inline std::vector<ListeningLine> FindListeningLines(std::string_view text) {
    std::vector<ListeningLine> lines;
    for (size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
        if (auto line = listening_line_detail::Parse(text.substr(0, end))) lines.push_back(*line);
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace vek
