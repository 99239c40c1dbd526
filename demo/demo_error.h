#pragma once

#include <stdexcept>

namespace vek::demo {

// Data a demo reader cannot take: garbage, a protocol it does not know, a
// record or message that breaks the format. what() says what was wrong.
class DemoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace vek::demo
