#pragma once

#include "common/engine_error.h"

namespace vek::demo {

// Data a demo reader cannot take: garbage, a protocol it does not know, a
// record or message that breaks the format. what() says what was wrong.
class DemoError : public vek::DataError {
public:
    using vek::DataError::DataError;
};

}  // namespace vek::demo
