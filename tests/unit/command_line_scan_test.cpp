// Finding the folder argument after "-runtime".
#include "runtime_search.h"

#include <gtest/gtest.h>

#include <vector>

// The result is an index into argv, where the program's name holds 0, so an option at position 1
// gives 2. In these rows only positions 1 and 3 count, matched by exact case, with 3 preferred,
// and an option with nothing after it gives -1.
TEST(FindRuntimeFolderArgument, Positions) {
    const struct {
        const char* name;
        std::vector<const wchar_t*> arguments;  // after the program's name
        int expected;
    } rows[] = {
        {"no arguments", {}, -1},
        {"option alone", {L"-runtime"}, -1},
        {"option and folder", {L"-runtime", L"D"}, 2},
        {"option in capitals", {L"-RUNTIME", L"D"}, -1},
        {"option with another lead", {L"/runtime", L"D"}, -1},
        {"option at position 2", {L"X", L"-runtime", L"D"}, -1},
        {"option at 1 and 3, the later wins", {L"-runtime", L"D", L"-runtime", L"E"}, 4},
        {"after -stdio and its file", {L"-stdio", L"F", L"-runtime", L"D"}, 4},
        {"option at 3 as the last argument", {L"-stdio", L"F", L"-runtime"}, -1},
        {"further arguments ignored", {L"-runtime", L"D", L"X", L"Y"}, 2},
        {"option at position 5", {L"A", L"B", L"C", L"D", L"-runtime", L"E"}, -1},
        {"prefix is not the option", {L"-runtimes", L"D"}, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // argv.data() is a wchar_t**, hence the casts here and below; the literals must not be
        // written to through it.
        std::vector<wchar_t*> argv{const_cast<wchar_t*>(L"App.exe")};
        for (auto* argument : row.arguments) argv.push_back(const_cast<wchar_t*>(argument));
        EXPECT_EQ(FindRuntimeFolderArgument(static_cast<int>(argv.size()), argv.data()), row.expected);
    }
}
