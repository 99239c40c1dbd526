#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include "demo/quake2_protocol.h"

// The configstrings and the commands of a Quake II demo. Configstrings are
// kMaxConfigstrings slots of kConfigstringSize bytes each (a list of the
// slots' bytes up to their first zero); a longer string runs on into the
// slots after its own, as the client's string copy leaves it.
namespace vek::demo::quake2 {

// The configstring at index as the client reads it from the slots in
// strings: from its slot on up to the first zero, running on through full
// slots.
QByteArray Configstring(const QList<QByteArray>& strings, int index);
// Stores a configstring in the slots in strings (kMaxConfigstrings of them)
// as the client's string copy does: the string and its zero from the slot
// on. Throws DemoError when it runs past the last slot.
void SetConfigstring(QList<QByteArray>& strings, int index, QByteArrayView text);

// Whether a command the server stuffs into the client's console is the
// "precache" that ends a demo's opening.
bool IsPrecacheCommand(QByteArrayView text);

}  // namespace vek::demo::quake2
