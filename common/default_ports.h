#pragma once

#include <QtGlobal>

// The relay's well-known ports, the defaults of every program that listens
// on them or connects to them. The HTTP port lies below Linux's ephemeral
// range (32768 to 60999), so an outgoing connection of the machine never
// holds it, and apart from the ports the games of the game table use by
// default (Quake II 27910, Quake III Arena and OpenArena 27960, their master
// servers 27900 and 27950).
namespace vek {

constexpr quint16 kDefaultViewerPort = 38960;
constexpr quint16 kDefaultSenderPort = 38961;
constexpr quint16 kDefaultHttpPort = 28962;

}  // namespace vek
