// The fault seam's own refusals: settings it can't apply end the process,
// since a test reading its record would otherwise pass on calls never hooked.
// This image lacks the console mode's and the launch sequence's imports.
#include "fault_seam.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

// The executable's path as the image's own calls of GetModuleFileNameW see it.
std::wstring ModulePathSeen() {
    std::wstring buffer(8192, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
    return buffer.substr(0, length);
}

class FaultSeamTest : public testing::Test {
protected:
    void TearDown() override {
        SetEnvironmentVariableW(L"LAUNCHER_FAULTS", nullptr);
        FaultSeam::Configure(L"");
    }
};

using FaultSeamDeathTest = FaultSeamTest;

TEST_F(FaultSeamDeathTest, SettingsItCantApplyEndTheProcess) {
    const struct {
        const wchar_t* settings;
        const char* message;
    } rows[] = {
        {L"SetStdHandle.fail=1",
         "fault seam: kernel32.dll!SetStdHandle is not in this image's import table, "
         "and setting SetStdHandle.fail works through it"},
        // The record file is written through the real CreateFileW.
        {L"HeapAlloc.fail=1;trace=C:\\trace.txt",
         "fault seam: kernel32.dll!CreateFileW is not in this image's import table, "
         "and setting trace works through it"},
        {L"HeapAlloc.fial=1", "fault seam: unknown setting HeapAlloc.fial"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "settings " << row.settings);
        EXPECT_EXIT(FaultSeam::Configure(row.settings), testing::ExitedWithCode(FaultSeam::SeamFailed),
                    row.message);
    }
}

TEST_F(FaultSeamDeathTest, HookMissingFromTheImageEndsTheProcessUnlessOptional) {
    EXPECT_EXIT(
        {
            FaultSeam::OptionalHooks({"CreateFileW", "ExitProcess", "MessageBoxExW"});
            FaultSeam::Configure(L"");
        },
        testing::ExitedWithCode(FaultSeam::SeamFailed),
        "fault seam: kernel32.dll!SetStdHandle is not in this image's import table, "
        "and its hook isn't optional here");
}

TEST_F(FaultSeamDeathTest, SettingsOfUpTo4095CharactersAreReadInFull) {
    const std::wstring key = L"GetModuleFileNameW=";
    for (size_t length : {4095u, 4096u, 5000u}) {
        SCOPED_TRACE(testing::Message() << "settings of " << length << " characters");
        const std::wstring path = L"D:\\" + std::wstring(length - key.size() - 3, L'p');
        SetEnvironmentVariableW(L"LAUNCHER_FAULTS", (key + path).c_str());
        if (length < 4096) {
            FaultSeam::ConfigureFromEnvironment();
            EXPECT_EQ(ModulePathSeen(), path);
        } else {
            std::string message = "fault seam: LAUNCHER_FAULTS has " + std::to_string(length) + " characters";
            EXPECT_EXIT(FaultSeam::ConfigureFromEnvironment(), testing::ExitedWithCode(FaultSeam::SeamFailed),
                        message);
        }
    }
}

}  // namespace
