#pragma once

#include <QtGlobal>

// The relay's well-known ports, the defaults of every program that listens
// on them or connects to them.
namespace vek {

constexpr quint16 kDefaultViewerPort = 38960;
constexpr quint16 kDefaultSenderPort = 38961;
constexpr quint16 kDefaultHttpPort = 38962;

}  // namespace vek
