/*
 * Turns a comma-separated list of IPv4 and IPv6 addresses and CIDR blocks into network-order bytes
 * with a prefix length. It then answers whether a peer's address text lies in any block. One bad
 * item rejects the whole list. IPv4-mapped IPv6 is folded to IPv4 both when blocks are parsed and
 * when addresses are checked, so the two forms match each other.
 */
#include "relay/address_allow_list.h"

#include <QStringList>
#include <cstring>

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>

namespace vek {

#endif

namespace {

// An address as text: IPv4 (v6 false, 4 bytes) or IPv6 (16 bytes).
bool ParseAddress(const QString& text, bool& v6, std::array<uint8_t, 16>& bytes) {
    const QByteArray latin = text.toLatin1();
    // Zeroed first, so an IPv4 address leaves bytes 4 to 15 at zero, as Block describes.
    bytes.fill(0);
    if (text.contains(QLatin1Char(':'))) {
        in6_addr address{};
        if (inet_pton(AF_INET6, latin.constData(), &address) != 1) return false;
        std::memcpy(bytes.data(), &address, 16);
        v6 = true;
        // An IPv4 address seen through an IPv6 socket: the IPv4 address.
        static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::memcmp(bytes.data(), mapped, 12) == 0) {
            std::memmove(bytes.data(), bytes.data() + 12, 4);
            std::memset(bytes.data() + 4, 0, 12);
            v6 = false;
        }
        return true;
    }
    in_addr address{};
    if (inet_pton(AF_INET, latin.constData(), &address) != 1) return false;
    std::memcpy(bytes.data(), &address, 4);
    v6 = false;
    return true;
}

}  // namespace

std::optional<AddressAllowList> AddressAllowList::Parse(const QString& text) {
    AddressAllowList list;
    QStringList items;
    // An empty text or a stray comma gives an empty item, which ParseBlock refuses, so no list
    // results.
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QString item = part.trimmed();
        const std::optional<Block> block = ParseBlock(item);
        if (!block) return std::nullopt;
        list.blocks_.push_back(*block);
        items << item;
    }
    list.text_ = items.join(QLatin1Char(','));
    return list;
}

AddressAllowList AddressAllowList::Default() {
    // Relies on kDefaultText always parsing.
    return *Parse(kDefaultText);
}

std::optional<AddressAllowList::Block> AddressAllowList::ParseBlock(const QString& item) {
    if (item.isEmpty()) return std::nullopt;
    const qsizetype slash = item.indexOf(QLatin1Char('/'));
    Block block;
    if (!ParseAddress(slash < 0 ? item : item.left(slash), block.v6, block.bytes)) {
        return std::nullopt;
    }
    const int bits = block.v6 ? 128 : 32;
    block.prefix = bits;
    if (slash >= 0) {
        const QString prefix = item.mid(slash + 1);
        bool ok = prefix.size() <= 3 && !prefix.isEmpty();
        for (const QChar c : prefix) ok = ok && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        const int value = ok ? prefix.toInt() : -1;
        if (value < 0 || value > bits) return std::nullopt;
        block.prefix = value;
    }
    return block;
}

bool AddressAllowList::Matches(const Block& block, bool v6, const std::array<uint8_t, 16>& bytes) {
    if (block.v6 != v6) return false;
    // For prefix 20, whole is 2 and rest is 4. Bytes 0 and 1 must be equal, and the mask 0xFF00 >>
    // 4, cut to 8 bits, is 0xF0, which compares the top four bits of byte 2.
    const int whole = block.prefix / 8;
    if (std::memcmp(block.bytes.data(), bytes.data(), static_cast<size_t>(whole)) != 0) {
        return false;
    }
    const int rest = block.prefix % 8;
    if (rest == 0) return true;
    const uint8_t mask = static_cast<uint8_t>(0xFF00 >> rest);
    return (block.bytes[static_cast<size_t>(whole)] & mask) ==
           (bytes[static_cast<size_t>(whole)] & mask);
}

bool AddressAllowList::Allows(const QString& address) const {
    bool v6 = false;
    std::array<uint8_t, 16> bytes{};
    // A link-local IPv6 address may carry its interface ("fe80::1%eth0").
    const qsizetype percent = address.indexOf(QLatin1Char('%'));
    // Text after '%' is dropped before parsing, and text that does not parse is never allowed.
    if (!ParseAddress(percent < 0 ? address : address.left(percent), v6, bytes)) return false;
    for (const Block& block : blocks_) {
        if (Matches(block, v6, bytes)) return true;
    }
    return false;
}

}  // namespace vek
