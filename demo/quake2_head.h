#pragma once

#include <QByteArray>

#include "demo/quake2_session.h"

namespace vek::demo::quake2 {

// The demo records that bring a client to `state` (which must be able to be
// entered): the opening as the client's recorder writes it (svc_serverdata
// with the attract-loop flag set, the configstrings and baselines as they
// stand, in messages of at most kHeadMessageLimit bytes, the layout and
// inventory when set, then "precache"), then every frame the client keeps,
// in the order they were read, with their own numbers: the first not delta'd,
// each next delta'd from the one before. A later message of the original may
// then take any of them as its base and decodes as it did there. Throws
// DemoError when a part does not fit in one message.
QByteArray BuildEntryHead(const DemoState& state);

}  // namespace vek::demo::quake2
