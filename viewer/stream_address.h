#pragma once

#include <QString>
#include <cstdint>

#include "common/default_ports.h"

namespace vek {

// A stream address as a spectator gives it: on the command line, in the
// window's address field, or from a "Watch" link a browser hands on.
//
//   vek://HOST[:PORT][/]             the relay's TCP viewer port (default
//                                    kDefaultViewerPort, 38960); an IPv6
//                                    host in brackets:
//                                    vek://[::1]:38960
//   http://HOST[:PORT][/PATH]        a stream followed over HTTP, its
//   https://...                      stream.json and frames relative to PATH
//                                    (e.g. http://relay:8080/streams/cup1/)
//   HOST                             anything without "://": a host on the
//                                    viewer port given beside it, as typed
//                                    into the address field
struct StreamAddress {
    enum class Kind {
        Invalid,  // Error says why
        Plain,    // Host as typed (untrimmed), Port the viewer port given
        Vek,      // Host (IPv6 without brackets) and Port
        Http,     // Url, the address as given (trimmed)
    };
    Kind AddressKind = Kind::Invalid;
    QString Host;
    uint16_t Port = 0;
    // An http:// or https:// address as given (trimmed), also when it is
    // Invalid: the HTTP follower has its own word on such an address.
    QString Url;
    QString Error;  // a sentence without the final full stop
};

// Reads an address; no I/O (no name lookup). viewerPort: the port of a Plain
// address.
StreamAddress ParseStreamAddress(const QString& text, uint16_t viewerPort);

}  // namespace vek
