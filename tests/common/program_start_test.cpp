/*
 * Checks which command lines need a window from RunNeedsWindow. A window is needed unless an
 * option passed to it, or a help or version option, appears as a whole argument or as NAME=value.
 */
#include "common/program_start.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds a conventional argv from the by-value copies. Their data() pointers stay valid for the
// call, and the array ends with a null pointer as argv does.
bool NeedsWindow(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return vek::RunNeedsWindow(static_cast<int>(arguments.size()), argv.data(),
                               {"--headless", "--events"});
}

}  // namespace

TEST(ProgramStart, WindowUnlessAWindowlessOptionIsGiven) {
    struct Case {
        std::vector<std::string> arguments;
        bool window;
    };
    const std::vector<Case> cases = {
        {{"prog"}, true},
        {{"prog", "--relay", "host"}, true},
        {{"prog", "--headless"}, false},
        {{"prog", "--relay", "host", "--headless"}, false},
        {{"prog", "--events=3"}, false},
        {{"prog", "--events", "3"}, false},
        {{"prog", "--help"}, false},
        {{"prog", "-h"}, false},
        {{"prog", "--help-all"}, false},
        {{"prog", "--version"}, false},
        // Only the whole option counts, not a longer one or a value.
        {{"prog", "--headlessly"}, true},
        {{"prog", "--eventsx=3"}, true},
        {{"prog", "headless"}, true},
    };
    for (const Case& c : cases) {
        std::string line;
        // Joins the arguments so a failure shows which command line caused it.
        for (const std::string& argument : c.arguments) line += argument + " ";
        EXPECT_EQ(NeedsWindow(c.arguments), c.window) << line;
    }
}
