#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace vek {

// Addresses allowed on a port: IPv4 and IPv6 addresses and CIDR blocks
// ("127.0.0.1", "10.0.0.0/8", "::1/128", "2001:db8::/32"), written as a
// comma-separated list. Plain C++ and Qt Core: the relay engine uses it.
class AddressAllowList {
public:
    static inline const QString kDefaultText = QStringLiteral("127.0.0.1/32,::1/128");

    // The list of the text; nothing when an item is not an address or block
    // (blanks around items are allowed, empty items are not).
    static std::optional<AddressAllowList> Parse(const QString& text);
    // This machine only: 127.0.0.1/32 and ::1/128.
    static AddressAllowList Default();

    // Whether the address (dotted IPv4 or IPv6 text, as a peer's address is
    // shown) lies in one of the blocks. An IPv4 address seen as IPv6
    // (::ffff:a.b.c.d) counts as the IPv4 address.
    bool Allows(const QString& address) const;
    // The list as parsed, items separated by ",".
    const QString& Text() const { return text_; }

private:
    struct Block {
        bool v6 = false;
        std::array<uint8_t, 16> bytes{};  // IPv4: the first 4
        int prefix = 0;                   // bits that must match
    };
    static std::optional<Block> ParseBlock(const QString& item);
    static bool Matches(const Block& block, bool v6, const std::array<uint8_t, 16>& bytes);

    std::vector<Block> blocks_;
    QString text_;
};

}  // namespace vek
