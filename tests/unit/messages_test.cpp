// The failure messages and the choice of their language.
#include "build_settings.h"
#include "launcher.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::wstring Address = LAUNCHER_DOWNLOAD_ADDRESS;

std::wstring Text(int row, int kind) {
    const wchar_t* text = GetLauncherText(row, kind);
    return text ? text : L"<null>";
}

TEST(SelectMessageRow, LanguageTable) {
    const struct {
        DWORD languageId;
        DWORD row;
    } rows[] = {
        {0x0409, 1},  {0x0809, 1},  {0x080A, 2},  {0x040A, 2},  {0x0C0A, 2},  {0x0816, 7},
        {0x0416, 7},  {0x0C04, 9},  {0x1004, 9},  {0x1404, 9},  {0x0804, 9},  {0x0404, 10},
        {0x0C07, 0},  {0x0407, 0},  {0x0412, 6},  {0x0408, 16}, {0x0000, 16}, {0x0400, 16},
        {0x041F, 15}, {0x041D, 14}, {0x081D, 14}, {0x0411, 5},  {0x0419, 8},  {0x0405, 11},
        {0x0413, 12}, {0x0813, 12}, {0x0415, 13}, {0x040C, 3},  {0x080C, 3},  {0x0410, 4},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "language 0x" << std::hex << row.languageId);
        EXPECT_EQ(SelectMessageRow(row.languageId), row.row);
    }
}

TEST(SelectMessageRow, EveryRowFindsItself) {
    for (DWORD row = 0; row < LauncherMessageCount; ++row)
        EXPECT_EQ(SelectMessageRow(LauncherMessageTable[row].languageId), row) << "row " << row;
}

TEST(GetLauncherText, Kinds) {
    EXPECT_EQ(Text(16, MissingRuntimeText), Text(1, MissingRuntimeText));
    EXPECT_EQ(Text(16, ButtonCaption), L"OK");
    for (int row : {0, 7, 16, 17, -1, 1000}) {
        SCOPED_TRACE(testing::Message() << "row " << row);
        EXPECT_EQ(Text(row, RuntimeOptionHint), RuntimeOptionHintText);
        EXPECT_EQ(Text(row, 3), L"<null>");
        EXPECT_EQ(Text(row, -1), L"<null>");
    }
    // Rows outside the table read the fallback row.
    for (int row : {17, -1, 1000}) {
        EXPECT_EQ(Text(row, MissingRuntimeText), Text(16, MissingRuntimeText)) << "row " << row;
        EXPECT_EQ(Text(row, ButtonCaption), L"OK") << "row " << row;
    }
    for (int row = 0; row < 17; ++row) {
        const wchar_t* expected = L"OK";
        if (row == 2) expected = L"Aceptar";
        if (row == 6) expected = L"확인";
        if (row == 9) expected = L"确定";
        if (row == 10) expected = L"確定";
        EXPECT_EQ(Text(row, ButtonCaption), expected) << "row " << row;
        // The row's own constant text, never a copy that could be freed.
        EXPECT_EQ(GetLauncherText(row, MissingRuntimeText), LauncherMessageTable[row].message) << "row " << row;
    }
    // Every language has a text of its own; only the fallback repeats English.
    for (int row = 0; row < 16; ++row)
        for (int other = row + 1; other < 17; ++other)
            if (other != 16 || row != 1)
                EXPECT_NE(Text(row, MissingRuntimeText), Text(other, MissingRuntimeText))
                    << "rows " << row << " and " << other;
}

TEST(LauncherMessageTable, TagsAndLanguageIds) {
    const char* tags[] = {"de", "en", "es", "fr", "it", "ja", "ko", "pt", "ru",
                          "zh-Hans", "zh-Hant", "cs", "nl", "pl", "sv", "tr", ""};
    const DWORD ids[] = {0x0407, 0x0409, 0x0C0A, 0x040C, 0x0410, 0x0411, 0x0412, 0x0416, 0x0419,
                         0x0804, 0x0404, 0x0405, 0x0413, 0x0415, 0x041D, 0x041F, 0x0000};
    for (DWORD row = 0; row < LauncherMessageCount; ++row) {
        EXPECT_STREQ(LauncherMessageTable[row].tag, tags[row]) << "row " << row;
        EXPECT_EQ(LauncherMessageTable[row].languageId, ids[row]) << "row " << row;
    }
}

TEST(LauncherMessages, AddressWithSuffixInEveryRow) {
    const wchar_t* suffixes[] = {L"_de", L"",   L"_es", L"_fr", L"_it", L"_jp", L"_kr", L"_br", L"_ru",
                                 L"_cn", L"",   L"_cz", L"_nl", L"_pl", L"_se", L"_tr", L""};
    for (int row = 0; row < 17; ++row) {
        std::wstring message = Text(row, MissingRuntimeText);
        std::wstring address = Address + suffixes[row];
        size_t at = message.find(Address);
        ASSERT_NE(at, std::wstring::npos) << "row " << row;
        EXPECT_EQ(message.find(Address, at + 1), std::wstring::npos) << "row " << row << ": address twice";
        EXPECT_EQ(message.compare(at, address.size(), address), 0) << "row " << row;
        // Without a suffix the address is followed by the row's own text, not "_".
        EXPECT_NE(message[at + address.size()], L'_') << "row " << row;
    }
}

TEST(LauncherMessages, WhatFollowsTheAddress) {
    const struct {
        int row;
        std::wstring after;
    } rows[] = {
        {0, L"_de\n"}, {6, L"_kr에서"}, {15, L"_tr "}, {1, L","}, {16, L","}, {10, L"\n"},
    };
    for (const auto& row : rows) {
        std::wstring message = Text(row.row, MissingRuntimeText);
        size_t at = message.find(Address) + Address.size();
        EXPECT_EQ(message.substr(at, row.after.size()), row.after) << "row " << row.row;
    }
    std::wstring hint = RuntimeOptionHintText;
    EXPECT_EQ(hint.substr(hint.find(Address) + Address.size()), L".");
}

TEST(LauncherMessages, BlanksLineBreaksAndQuotes) {
    auto message = [](int row) { return Text(row, MissingRuntimeText); };
    for (int row = 0; row < 17; ++row) {
        std::wstring text = message(row);
        EXPECT_EQ(text.find(L'\r'), std::wstring::npos) << "row " << row;
        EXPECT_EQ(text.find(L'\t'), std::wstring::npos) << "row " << row;
        EXPECT_NE(text.back(), L'\n') << "row " << row;
        EXPECT_NE(text.find(L"Brennix Ovra"), std::wstring::npos) << "row " << row;
    }
    // A blank before the line feed that precedes the address.
    for (int row : {2, 3, 5}) {
        std::wstring text = message(row);
        EXPECT_EQ(text.substr(text.find(Address) - 2, 2), L" \n") << "row " << row;
    }
    EXPECT_NE(message(2).find(L",\n, o bien, póngase"), std::wstring::npos);
    EXPECT_EQ(message(10).substr(message(10).size() - 2), L"。 ");
    EXPECT_NE(message(15).find(L"Brennix Ovra\u2019ın"), std::wstring::npos);
    EXPECT_EQ(message(15).find(L'\''), std::wstring::npos);
    EXPECT_NE(message(3).find(L"version d'Brennix Ovra qui"), std::wstring::npos);
}

TEST(LauncherMessages, EnglishTextsInFull) {
    EXPECT_EQ(Text(1, MissingRuntimeText),
              L"This application requires a version of Brennix Ovra which cannot be found.\n"
              L"Please download the latest version of the runtime from\n" +
                  Address + L",\nor contact the application author for an updated version.");
    EXPECT_EQ(std::wstring(RuntimeOptionHintText),
              L"Brennix Ovra could not be found.\nUse \"-runtime <dir>\" to specify the location of the "
              L"runtime.\nYou can download the latest version of the runtime\nfrom " +
                  Address + L".");
}

}  // namespace
