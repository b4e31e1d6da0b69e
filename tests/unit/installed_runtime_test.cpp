// The Installer lookup of the installed runtime and the strategy around it,
// with the Installer's answers set through the fault seam.
#include "fault_seam.h"
#include "installed_runtime.h"
#include "launcher.h"
#include "runtime_search.h"

#include <gtest/gtest.h>
#include <msi.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

// "\Versions\1.0\Brennix Ovra.dll" with its terminator, as the strategy passes it.
constexpr DWORD Reserve = 31;
const std::wstring Suffix = L"\\Versions\\1.0\\Brennix Ovra.dll";

// Stands in the out path before a call, to show that the call wrote it.
wchar_t* const Untouched = reinterpret_cast<wchar_t*>(static_cast<ULONG_PTR>(0x10));

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::vector<std::string> Calls(const char* name) {
    std::vector<std::string> found;
    std::istringstream lines(FaultSeam::Trace());
    std::string prefix = std::string(name) + " ";
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
    return found;
}

// Sizes in bytes that the launch routines asked the heap for.
std::vector<unsigned long long> Allocations() {
    std::vector<unsigned long long> sizes;
    for (const auto& line : Calls("HeapAlloc")) sizes.push_back(std::strtoull(line.c_str() + 10, nullptr, 10));
    return sizes;
}

// Paths handed to LoadLibraryW.
std::vector<std::wstring> Loads() {
    std::vector<std::wstring> paths;
    for (const auto& line : Calls("LoadLibraryW")) {
        size_t end = line.rfind("\" -> ");
        paths.push_back(Wide(line.substr(14, end - 14)));
    }
    return paths;
}

// Bytes of the buffer for a key path of length characters.
unsigned long long BufferBytes(unsigned long long length) { return 2 * (length + Reserve + 1); }

struct Lookup {
    int result;
    wchar_t* path;
    std::wstring text() const { return path ? std::wstring(path) : L"<null>"; }
};

class InstalledRuntimeTest : public testing::Test {
protected:
    void TearDown() override { FaultSeam::Configure(L""); }

    // LocateInstalledRuntime with the Installer answering as settings say.
    static Lookup Locate(const std::wstring& settings) {
        FaultSeam::Configure(settings);
        Lookup lookup{0, Untouched};
        lookup.result = LocateInstalledRuntime(&lookup.path, Reserve);
        return lookup;
    }

    static void Release(const Lookup& lookup) {
        if (lookup.path != nullptr && lookup.path != Untouched) FreeCandidate(lookup.path);
    }

    // The whole search with SearchInstalled alone.
    static LaunchStatus Search(const std::wstring& settings) {
        FaultSeam::Configure(settings);
        RuntimeEntryFunction entry = nullptr;
        HMODULE module = nullptr;
        return LocateAndLoadRuntime(RuntimeEntryName, SearchInstalled, &entry, &module);
    }
};

TEST_F(InstalledRuntimeTest, StatesOtherThanLocalAndAbsentGiveNoPath) {
    const struct {
        const char* name;
        int state;
    } rows[] = {
        {"SOURCE", INSTALLSTATE_SOURCE},         {"UNKNOWN", INSTALLSTATE_UNKNOWN},
        {"ADVERTISED", INSTALLSTATE_ADVERTISED}, {"BROKEN", INSTALLSTATE_BROKEN},
        {"DEFAULT", INSTALLSTATE_DEFAULT},       {"INVALIDARG", INSTALLSTATE_INVALIDARG},
        {"MOREDATA", INSTALLSTATE_MOREDATA},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::wstring settings = L"Msi.state1=" + std::to_wstring(row.state) + L";Msi.path1=D:\\R\\Key.dll";
        Lookup lookup = Locate(settings);
        EXPECT_EQ(lookup.result, 0);
        EXPECT_EQ(lookup.path, nullptr);
        EXPECT_EQ(Calls("MsiLocateComponentW").size(), 1u);
        EXPECT_TRUE(Allocations().empty());

        EXPECT_EQ(Search(settings), RuntimeNotFound);
        EXPECT_EQ(Calls("MsiLocateComponentW").size(), 1u);
        EXPECT_TRUE(Allocations().empty());
        EXPECT_TRUE(Loads().empty());
    }
}

TEST_F(InstalledRuntimeTest, AbsentIsTakenAsLocal) {
    for (int state : {INSTALLSTATE_LOCAL, INSTALLSTATE_ABSENT}) {
        SCOPED_TRACE(testing::Message() << "state " << state);
        std::wstring settings = L"Msi.state1=" + std::to_wstring(state) + L";Msi.path1=D:\\R\\Key.dll";
        Lookup lookup = Locate(settings);
        EXPECT_EQ(lookup.result, 0);
        EXPECT_EQ(lookup.text(), L"D:\\R");
        EXPECT_EQ(Calls("MsiLocateComponentW").size(), 2u);
        Release(lookup);

        EXPECT_EQ(Search(settings), RuntimeUnusable);  // nothing on drive D: to load
        EXPECT_EQ(Loads(), std::vector<std::wstring>{L"D:\\R" + Suffix});
    }
}

TEST_F(InstalledRuntimeTest, NoBufferFromTheHeap) {
    const std::wstring settings = L"HeapAlloc.fail=1;Msi.state1=3;Msi.path1=D:\\R\\Key.dll";
    Lookup lookup = Locate(settings);
    EXPECT_EQ(lookup.result, InstalledLookupNoBuffer);
    EXPECT_EQ(lookup.path, nullptr);
    EXPECT_EQ(Calls("MsiLocateComponentW").size(), 1u);
    EXPECT_EQ(Allocations(), std::vector<unsigned long long>{BufferBytes(12)});

    EXPECT_EQ(Search(settings), RuntimeUnusable);
    EXPECT_EQ(Calls("MsiLocateComponentW").size(), 1u);
    EXPECT_TRUE(Loads().empty());
}

TEST_F(InstalledRuntimeTest, FolderOfTheKeyPathAndItsCandidate) {
    const struct {
        const wchar_t* keyPath;
        const wchar_t* folder;
        const wchar_t* candidate;
    } rows[] = {
        {L"D:\\R\\Key.dll", L"D:\\R", L"D:\\R\\Versions\\1.0\\Brennix Ovra.dll"},
        {L"D:\\R\\", L"D:\\R", L"D:\\R\\Versions\\1.0\\Brennix Ovra.dll"},
        {L"D:\\Key.dll", L"D:\\", L"D:\\Versions\\1.0\\Brennix Ovra.dll"},
        {L"\\\\srv\\share\\R\\Key.dll", L"\\\\srv\\share\\R", L"\\\\srv\\share\\R\\Versions\\1.0\\Brennix Ovra.dll"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "key path " << row.keyPath);
        std::wstring settings = std::wstring(L"Msi.state1=3;Msi.path1=") + row.keyPath;
        Lookup lookup = Locate(settings);
        EXPECT_EQ(lookup.result, 0);
        EXPECT_EQ(lookup.text(), row.folder);
        Release(lookup);

        EXPECT_EQ(Search(settings), RuntimeUnusable);  // nothing there to load
        EXPECT_EQ(Loads(), std::vector<std::wstring>{row.candidate});
    }
}

TEST_F(InstalledRuntimeTest, BufferAlwaysHasAPlaceToSpare) {
    // The longest folder that the append still takes: 229 + 31 = MAX_PATH.
    const std::wstring longest = L"D:\\" + std::wstring(226, L'f');
    const std::wstring keyPaths[] = {
        L"Key.dll",  // no folder at all
        L"D:",
        L"D:\\",
        L"D:\\Key.dll",
        L"D:\\R\\",
        L"D:\\R\\Key.dll",
        L"\\\\srv\\share\\R\\Key.dll",
        longest + L"\\k",
        longest + L"\\",
        longest + L"\\" + std::wstring(200, L'k'),
    };
    for (const auto& keyPath : keyPaths) {
        SCOPED_TRACE(testing::Message() << "key path of " << keyPath.size() << ": " << keyPath);
        EXPECT_EQ(Search(L"Msi.state1=3;Msi.path1=" + keyPath), RuntimeUnusable);
        auto sizes = Allocations();
        auto loads = Loads();
        ASSERT_EQ(sizes.size(), 1u);
        ASSERT_EQ(loads.size(), 1u);
        EXPECT_EQ(sizes[0], BufferBytes(keyPath.size()));
        // The candidate and its terminator leave at least one place free.
        EXPECT_LT(2 * (loads[0].size() + 1), sizes[0]) << "candidate " << loads[0];
    }
}

TEST_F(InstalledRuntimeTest, OnlyASizeThatDoesntWrapIsAskedFor) {
    // The buffer is (length + Reserve + 1) characters of two bytes, and both
    // counts, characters and bytes, must fit 32 bits on every architecture.
    // Past the largest length nothing at all is asked for; the largest itself
    // is asked for in full.
    // The heap is made to refuse, so that no row depends on whether it has
    // 4 GiB to give (a 64-bit one may).
    const unsigned long long largest = 0x7FFFFFFFull - Reserve - 1;
    const struct {
        unsigned long long length;
        const char* name;
        std::vector<unsigned long long> asked;  // bytes of each HeapAlloc
    } rows[] = {
        {0xFFFFFFFFull, "the count itself wraps", {}},
        {0xFFFFFFFFull - Reserve, "the count wraps to 0", {}},
        {0xFFFFFFFFull - Reserve - 1, "the count is MAXDWORD, the bytes wrap", {}},
        {largest + 1, "the bytes wrap to 0", {}},
        {largest, "the largest that doesn't wrap", {0xFFFFFFFEull}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "reported length " << row.length << ": " << row.name);
        std::wstring settings =
            L"HeapAlloc.fail=1;Msi.state1=3;Msi.path1=D:\\R\\Key.dll;Msi.length1=" + std::to_wstring(row.length);
        Lookup lookup = Locate(settings);
        EXPECT_EQ(lookup.result, -3);
        EXPECT_EQ(lookup.path, nullptr);
        EXPECT_EQ(Calls("MsiLocateComponentW").size(), 1u);
        EXPECT_EQ(Allocations(), row.asked);

        EXPECT_EQ(Search(settings), RuntimeUnusable);
        EXPECT_EQ(Allocations(), row.asked);
        EXPECT_TRUE(Loads().empty());
    }
}

TEST_F(InstalledRuntimeTest, ComponentChangedBetweenLookups) {
    const std::wstring first = L"Msi.state1=3;Msi.path1=D:\\R\\Key.dll;";
    const struct {
        const char* name;
        std::wstring second;
        const wchar_t* folder;  // null: no path
    } rows[] = {
        {"second state SOURCE", L"Msi.state2=4", nullptr},
        {"second state UNKNOWN", L"Msi.state2=-1", nullptr},
        {"longer key path within the buffer", L"Msi.path2=D:\\R\\Key.dllx", nullptr},
        {"key path longer than the buffer", L"Msi.path2=D:\\R\\" + std::wstring(100, L'k'), nullptr},
        {"buffer left unwritten", L"Msi.write2=0", nullptr},
        {"empty key path", L"Msi.path2=", nullptr},
        {"shorter key path", L"Msi.path2=D:\\Q\\K", L"D:\\Q"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Lookup lookup = Locate(first + row.second);
        EXPECT_EQ(Calls("MsiLocateComponentW").size(), 2u);
        if (row.folder) {
            EXPECT_EQ(lookup.result, 0);
            EXPECT_EQ(lookup.text(), row.folder);
            Release(lookup);
            continue;
        }
        EXPECT_NE(lookup.result, 0);
        EXPECT_EQ(lookup.path, nullptr);

        EXPECT_EQ(Search(first + row.second), RuntimeUnusable);
        EXPECT_TRUE(Loads().empty());
    }
}

TEST_F(InstalledRuntimeTest, KeyPathTooLongForTheAppend) {
    // The platform's append takes a MAX_PATH buffer, and the candidate's may be
    // shorter: it is asked only for a finished path that fits MAX_PATH, and
    // past that nothing is loaded.
    const struct {
        DWORD folderLength;
        bool appended;
    } rows[] = {{229, true}, {230, false}, {400, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "folder of " << row.folderLength);
        std::wstring folder = L"D:\\" + std::wstring(row.folderLength - 3, L'f');
        EXPECT_EQ(Search(L"Msi.state1=3;Msi.path1=" + folder + L"\\Key.dll"), RuntimeUnusable);
        EXPECT_EQ(Calls("PathAppendW").size(), row.appended ? 1u : 0u);
        if (row.appended) {
            EXPECT_EQ(Loads(), std::vector<std::wstring>{folder + Suffix});
        } else {
            EXPECT_TRUE(Loads().empty());
        }
    }
}

}  // namespace
