// Stream addresses as any web page may write them into a vek:// link: the
// reader names a kind or says why not, and what it names is whole (a host,
// a port from 1 to 65535, the address itself for HTTP).
#include <QString>

#include "fuzz_input.h"
#include "viewer/stream_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const vek::StreamAddress address = vek::ParseStreamAddress(text, 38960);
    switch (address.AddressKind) {
        case vek::StreamAddress::Kind::Invalid:
            FUZZ_CHECK(address.Error.startsWith(QStringLiteral("Not a stream address: ")));
            break;
        case vek::StreamAddress::Kind::Plain:
            FUZZ_CHECK(address.Host == text && address.Port == 38960);
            break;
        case vek::StreamAddress::Kind::Vek:
            FUZZ_CHECK(!address.Host.isEmpty() && address.Port > 0);
            FUZZ_CHECK(!address.Host.contains(QLatin1Char('/')) &&
                       !address.Host.contains(QLatin1Char('@')));
            break;
        case vek::StreamAddress::Kind::Http:
            FUZZ_CHECK(address.Url == text.trimmed() && address.Error.isEmpty());
            break;
    }
    return 0;
}
