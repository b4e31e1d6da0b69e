// Composing candidate paths from the executable's path.
#include "fault_seam.h"
#include "runtime_search.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Tests for joining a suffix to the folder of a module path, in place, inside a buffer of fixed
// capacity. The first group passes the module path in directly through Compose or a hand-filled
// buffer, and covers dropped folder levels, the length limit and writes past the end. The second
// group calls BuildPathBesideModule, which obtains the path itself, so each row first sets the
// GetModuleFileNameW result through FaultSeam. Failure is compared as the text "<false>", which
// lets one table hold both outcomes.
const std::wstring LibrarySuffix = L"\\Brennix Ovra\\Versions\\1.0\\Brennix Ovra.dll";

// Runs the composer on module in a buffer of capacity places; "" means false.
std::wstring Compose(const std::wstring& module, const std::wstring& suffix, DWORD levels,
                     DWORD capacity = RuntimePathCapacity, bool* result = nullptr) {
    std::wstring buffer(capacity, L'?');
    // Copies the terminator too. Module must be shorter than capacity, or the replace would
    // lengthen the buffer beyond the capacity reported to the composer.
    buffer.replace(0, module.size() + 1, module.c_str(), module.size() + 1);
    bool ok = ComposePathBesideModule(&buffer[0], capacity, static_cast<DWORD>(module.size()),
                                      suffix.c_str(), levels);
    if (result) *result = ok;
    return ok ? std::wstring(buffer.c_str()) : std::wstring(L"<false>");
}

TEST(ComposePathBesideModule, DropsFoldersAndJoinsTheSuffix) {
    // Backslashes sit at positions 0, 1, 5 and 11. Levels 0 cuts after 11, levels 1 after 5 and
    // levels 2 after 1. The rows keep only a pointer into this string, so it must outlive them.
    const std::wstring unc = L"\\\\srv\\share\\App.exe";
    const struct {
        const wchar_t* module;
        DWORD levels;
        std::wstring suffix;
        const wchar_t* expected;
    } rows[] = {
        {L"D:\\A\\B\\App.exe", 0, LibrarySuffix,
         L"D:\\A\\B\\\\Brennix Ovra\\Versions\\1.0\\Brennix Ovra.dll"},
        {L"D:\\A\\B\\App.exe", 0, L"", L"D:\\A\\B\\"},
        {L"D:\\A\\B\\App.exe", 1, L"", L"D:\\A\\"},
        {L"D:\\A\\B\\App.exe", 2, L"", L"D:\\"},
        {L"D:\\A\\B\\App.exe", 3, L"", L"<false>"},
        {L"D:\\A\\B\\App.exe", 3, LibrarySuffix, L"<false>"},
        {L"D:\\App.exe", 0, LibrarySuffix, L"D:\\\\Brennix Ovra\\Versions\\1.0\\Brennix Ovra.dll"},
        {unc.c_str(), 1, L"", L"\\\\srv\\"},
        {unc.c_str(), 2, L"", L"\\\\"},  // the backslash in position 1 counts
        {unc.c_str(), 3, L"", L"<false>"},  // the one in position 0 never does
        {unc.c_str(), 3, LibrarySuffix, L"<false>"},
        {L"D:/A/B/App.exe", 0, L"", L"<false>"},  // forward slashes are no separators
        {L"\\App.exe", 0, L"", L"<false>"},
        {L"App.exe", 0, L"", L"<false>"},
        {L"D:\\A\\B\\App.exe", 1, L"runtimeSDK\\x.dll", L"D:\\A\\runtimeSDK\\x.dll"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "module " << row.module << " levels " << row.levels);
        EXPECT_EQ(Compose(row.module, row.suffix, row.levels), row.expected);
    }
}

TEST(ComposePathBesideModule, TerminatorNeedsTheLastPlace) {
    // Kept part "D:\A\" (5 characters) and suffixes that bring it to 260 and 261.
    const std::wstring module = L"D:\\A\\App.exe";
    for (DWORD total : {259u, 260u, 261u}) {
        SCOPED_TRACE(testing::Message() << "composed length " << total);
        // For a total of 260 the suffix has 255 characters; with the terminator the result takes
        // 261 places.
        std::wstring suffix(total - 5, L's');
        bool ok = false;
        std::wstring got = Compose(module, suffix, 0, RuntimePathCapacity, &ok);
        EXPECT_EQ(ok, total <= 260);
        if (ok) {
            EXPECT_EQ(got, L"D:\\A\\" + suffix);
        }
    }
}

TEST(ComposePathBesideModule, NeverWritesPastTheCapacity) {
    const DWORD capacity = 20;
    // The composer is told of 20 places, and the 8 beyond them hold a marker that must survive.
    // The module path takes 13 places with its terminator, so it fits and only the joined path is
    // too long.
    std::wstring buffer(capacity + 8, L'#');
    const std::wstring module = L"D:\\A\\App.exe";
    buffer.replace(0, module.size() + 1, module.c_str(), module.size() + 1);
    EXPECT_FALSE(ComposePathBesideModule(&buffer[0], capacity, static_cast<DWORD>(module.size()),
                                         LibrarySuffix.c_str(), 0));
    EXPECT_EQ(buffer.substr(capacity), std::wstring(8, L'#'));
}

// The executable's path as GetModuleFileNameW gives it, through the fault seam.
class BuildPathBesideModuleTest : public testing::Test {
protected:
    // Runs even after a failed assertion, so the last row's seam setting does not carry over into
    // later tests.
    void TearDown() override { FaultSeam::Configure(L""); }
};

TEST_F(BuildPathBesideModuleTest, ModulePathRoads) {
    // 3 + 245 + 1 characters, so a file name of 11 gives a path of 260 and one of 12 gives 261.
    const std::wstring folder = L"D:\\" + std::wstring(245, L'f') + L"\\";  // 249 characters
    const struct {
        const char* name;
        std::wstring moduleFileName;
        std::wstring suffix;
        const wchar_t* expected;
    } rows[] = {
        {"real path works", L"D:\\A\\B\\App.exe", LibrarySuffix,
         L"D:\\A\\B\\\\Brennix Ovra\\Versions\\1.0\\Brennix Ovra.dll"},
        {"GetModuleFileNameW fails", L"fail", L"", L"<false>"},
        {"path fills the buffer", L"fill", L"", L"<false>"},
        {"path of 261 characters", folder + std::wstring(12, L'a'), L"", L"<false>"},
        // 260 characters: the suffix may replace the file name, not outgrow it.
        {"260, suffix as long as the file name", folder + std::wstring(11, L'a'),
         std::wstring(11, L'b'), nullptr},
        {"260, suffix longer than the file name", folder + std::wstring(11, L'a'),
         std::wstring(12, L'b'), L"<false>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FaultSeam::Configure(L"GetModuleFileNameW=" + row.moduleFileName);
        std::wstring buffer(RuntimePathCapacity, L'?');
        bool ok = BuildPathBesideModule(&buffer[0], RuntimePathCapacity, row.suffix.c_str(), 0);
        std::wstring got = ok ? std::wstring(buffer.c_str()) : L"<false>";
        // A null expected value stands for folder plus suffix, which is built at run time and so
        // cannot be a literal in the table.
        std::wstring expected = row.expected ? row.expected : folder + row.suffix;
        EXPECT_EQ(got, expected);
    }
}

}  // namespace
