// The failure messages and the choice of their language.
#include "build_settings.h"
#include "launcher.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The expected texts are built round this setting instead of a spelled-out address, so that they
// follow it when it changes.
const std::wstring Address = LAUNCHER_DOWNLOAD_ADDRESS;

// GetLauncherText returns null for a kind it doesn't know, and a std::wstring can't be built from
// null, so null becomes "<null>". The result is a copy: a check of which pointer came back must
// call GetLauncherText itself, as Kinds does for the messages.
std::wstring Text(int row, int kind) {
    const wchar_t* text = GetLauncherText(row, kind);
    return text ? text : L"<null>";
}

// A language id has the primary language in its low 10 bits and the region above them. Regions
// share a message: 0x0C07 and 0x0407 both have primary language 7 and give row 0. Chinese is the
// exception: 0x0804 and 0x0404 both have primary language 4, yet give rows 9 and 10.
TEST(SelectMessageRow, LanguageTable) {
    // Of the Chinese ids only 0x0404 expects row 10; 0x0C04, 0x1004, 0x1404 and 0x0804 expect row
    // 9. Ids of a language without a message, such as 0x0408, and the neutral 0x0000 and 0x0400
    // expect the fallback, row 16.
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

// Feeds each table id back through the selection, so that a row hidden by another shows up, as
// could happen to rows 9 and 10 with their common primary language. Row 16 has id 0 and must come
// back as the fallback.
TEST(SelectMessageRow, EveryRowFindsItself) {
    for (DWORD row = 0; row < LauncherMessageCount; ++row)
        EXPECT_EQ(SelectMessageRow(LauncherMessageTable[row].languageId), row) << "row " << row;
}

// Kind and row go wrong differently: an unknown kind, 3 or -1, gives null whatever the row, while
// an unknown row still gives a text.
TEST(GetLauncherText, Kinds) {
    EXPECT_EQ(Text(16, MissingRuntimeText), Text(1, MissingRuntimeText));
    EXPECT_EQ(Text(16, ButtonCaption), L"OK");
    for (int row : {0, 7, 16, 17, -1, 1000}) {
        SCOPED_TRACE(testing::Message() << "row " << row);
        // The hint isn't translated: one text serves all these rows, even those outside the table.
        EXPECT_EQ(Text(row, RuntimeOptionHint), RuntimeOptionHintText);
        EXPECT_EQ(Text(row, 3), L"<null>");
        EXPECT_EQ(Text(row, -1), L"<null>");
    }
    // Rows outside the table read the fallback row.
    for (int row : {17, -1, 1000}) {
        EXPECT_EQ(Text(row, MissingRuntimeText), Text(16, MissingRuntimeText)) << "row " << row;
        EXPECT_EQ(Text(row, ButtonCaption), L"OK") << "row " << row;
    }
    // Rows 2, 6, 9 and 10 have a caption of their own; the others, Japanese in row 5 among them,
    // have "OK".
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

// Pins the table's order, which the other tests rely on when they name a row by number. Both
// arrays have 17 entries indexed by row, so a row added to the table needs an entry in each.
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
    // The suffixes aren't the tags: row 5 is tagged "ja" and row 11 "cs", but their addresses end
    // in "_jp" and "_cz". Rows 1, 10 and 16 have the bare address.
    const wchar_t* suffixes[] = {L"_de", L"",   L"_es", L"_fr", L"_it", L"_jp", L"_kr", L"_br", L"_ru",
                                 L"_cn", L"",   L"_cz", L"_nl", L"_pl", L"_se", L"_tr", L""};
    for (int row = 0; row < 17; ++row) {
        std::wstring message = Text(row, MissingRuntimeText);
        std::wstring address = Address + suffixes[row];
        size_t at = message.find(Address);
        // Has to stop the test here: with npos in at, the compare below would throw
        // std::out_of_range instead of naming the row.
        ASSERT_NE(at, std::wstring::npos) << "row " << row;
        EXPECT_EQ(message.find(Address, at + 1), std::wstring::npos) << "row " << row << ": address twice";
        // Compares only as many characters as address has, so an empty suffix would match even
        // with "_xx" coming next; hence the check after it.
        EXPECT_EQ(message.compare(at, address.size(), address), 0) << "row " << row;
        // Without a suffix the address is followed by the row's own text, not "_".
        EXPECT_NE(message[at + address.size()], L'_') << "row " << row;
    }
}

// What follows the suffix depends on the language: Korean attaches its particle directly, "_kr에서",
// while Turkish needs a blank after "_tr".
TEST(LauncherMessages, WhatFollowsTheAddress) {
    const struct {
        int row;
        std::wstring after;
    } rows[] = {
        {0, L"_de\n"}, {6, L"_kr에서"}, {15, L"_tr "}, {1, L","}, {16, L","}, {10, L"\n"},
    };
    for (const auto& row : rows) {
        std::wstring message = Text(row.row, MissingRuntimeText);
        // The end of the address without its suffix, so each expected text starts with the suffix
        // where the row has one.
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
    // The commas on both sides of the line feed belong to the expected Spanish text, which
    // EveryRowInFull spells the same way.
    EXPECT_NE(message(2).find(L",\n, o bien, póngase"), std::wstring::npos);
    EXPECT_EQ(message(10).substr(message(10).size() - 2), L"。 ");
    // Turkish has the typographic apostrophe U+2019 and no plain one, while French, two lines on,
    // has the plain one, so one style of quote applied to all rows would fail here.
    EXPECT_NE(message(15).find(L"Brennix Ovra\u2019ın"), std::wstring::npos);
    EXPECT_EQ(message(15).find(L'\''), std::wstring::npos);
    EXPECT_NE(message(3).find(L"version d'Brennix Ovra qui"), std::wstring::npos);
}

TEST(LauncherMessages, EveryRowInFull) {
    // The text before the address, the address with the row's suffix, the text
    // after it: a blank lost beside the address glues it to a word, which only
    // the whole text shows.
    const wchar_t EnglishBefore[] =
        L"This application requires a version of Brennix Ovra which cannot be found.\n"
        L"Please download the latest version of the runtime from\n";
    const wchar_t EnglishAfter[] =
        L",\n"
        L"or contact the application author for an updated version.";
    // before, Address, suffix and after are joined in that order into the whole message: row 8 is
    // the text up to "с сайта " with its blank, the address, "_ru", then a line feed and the rest.
    const struct {
        int row;
        const wchar_t* before;
        const wchar_t* suffix;
        const wchar_t* after;
    } rows[] = {
        {0,  // German (Germany)
         L"Für diese Anwendung ist eine Version von Brennix Ovra erforderlich, die nicht gefunden wurde.\n"
         L"Laden Sie die neueste Version der Laufzeitumgebung herunter:\n",
         L"_de",
         L"\n"
         L"oder wenden Sie sich an den Autor der Anwendung, um eine aktualisierte Version zu erhalten."},
        {1, EnglishBefore, L"", EnglishAfter},  // English (United States)
        {2,  // Spanish (Spain, modern sort)
         L"Esta aplicación requiere una versión de Brennix Ovra que no se puede encontrar.\n"
         L"Descargue la versión más reciente del tiempo de ejecución en \n",
         L"_es",
         L",\n"
         L", o bien, póngase en contacto con el autor de la aplicación para obtener una versión actualizada."},
        {3,  // French (France)
         L"Cette application nécessite une version d'Brennix Ovra qui est introuvable.\n"
         L"Veuillez télécharger la dernière version de l'exécutable à partir de \n",
         L"_fr",
         L"\n"
         L"ou contacter l'auteur de l'application pour obtenir une mise à jour."},
        {4,  // Italian (Italy)
         L"Impossibile trovare la versione di Brennix Ovra richiesta da questa applicazione.\n"
         L"Scaricate l'ultima versione del runtime da\n",
         L"_it",
         L"\n"
         L"oppure contattate l'autore dell'applicazione per richiedere una versione aggiornata."},
        {5,  // Japanese (Japan)
         L"このアプリケーションで必要な Brennix Ovra のバージョンが見つかりません。\n"
         L"ランタイムの最新バージョンを \n",
         L"_jp",
         L" からダウンロードするか、\n"
         L"アプリケーション作成者に問い合わせてアップデートバージョンを入手してください。"},
        {6,  // Korean (Korea)
         L"이 응용 프로그램을 실행하려면 찾을 수 없는 Brennix Ovra 버전이 필요합니다.\n",
         L"_kr",
         L"에서 최신 버전의 런타임을 다운로드하거나\n"
         L"응용 프로그램 작성자에게 연락하여 업데이트 버전을 구하십시오."},
        {7,  // Portuguese (Brazil)
         L"Este aplicativo requer uma versão do Brennix Ovra que não pode ser encontrada.\n"
         L"Baixe a versão mais recente do tempo de execução em\n",
         L"_br",
         L"\n"
         L"ou entre em contato com o autor do aplicativo para obter uma versão atualizada."},
        {8,  // Russian (Russia)
         L"Для работы данного приложения требуется версия Brennix Ovra, которую не удается найти.\n"
         L"Загрузите последнюю версию среды выполнения\n"
         L"с сайта ",
         L"_ru",
         L"\n"
         L"или обратитесь к автору приложения за обновленной версией."},
        {9,  // Chinese (Simplified, People's Republic of China)
         L"无法找到此应用程序所需的 Brennix Ovra 版本。\n"
         L"请从 ",
         L"_cn",
         L"\n"
         L"下载该运行时的最新版本，\n"
         L"或与应用程序作者联系，索取更新版本。"},
        {10,  // Chinese (Traditional, Taiwan)
         L"找不到此應用程式所需的 Brennix Ovra 版本。\n"
         L"請從 ",
         L"",
         L"\n"
         L"下載最新版本的執行階段，\n"
         L"或聯絡應用程式編寫者以取得更新版本。 "},
        {11,  // Czech (Czech Republic)
         L"Tato aplikace vyžaduje verzi prostředí Brennix Ovra, kterou nelze nalézt.\n"
         L"Stáhněte si prosím nejnovější verzi z\n",
         L"_cz",
         L"\n"
         L"nebo požádejte autora aplikace o aktualizovanou verzi."},
        {12,  // Dutch (Netherlands)
         L"Deze toepassing vereist een versie van Brennix Ovra die niet is gevonden.\n"
         L"Download de meest recente versie van de runtime vanaf\n",
         L"_nl",
         L"\n"
         L"of neem contact op met de schrijver van de toepassing voor een bijgewerkte versie."},
        {13,  // Polish (Poland)
         L"Ta aplikacja wymaga wersji środowiska Brennix Ovra, której nie można znaleźć.\n"
         L"Pobierz najnowszą wersję środowiska uruchamiania dostępną pod adresem\n",
         L"_pl",
         L"\n"
         L"lub skontaktuj się z autorem aplikacji, aby uzyskać zaktualizowaną wersję aplikacji."},
        {14,  // Swedish (Sweden)
         L"Det här programmet kräver en version av Brennix Ovra som inte kan hittas.\n"
         L"Hämta den senaste versionen av Brennix Ovra från\n",
         L"_se",
         L"\n"
         L"eller kontakta programförfattaren för en uppdaterad version."},
        {15,  // Turkish (Turkey)
         L"Bu uygulama Brennix Ovra\u2019ın bulunamayan bir sürümünü gerektiriyor.\n"
         L"Lütfen\n",
         L"_tr",
         L" adresinden çalıştırmanın en son sürümünü indirin\n"
         L"veya güncellenmiş sürüm için uygulamanın geliştiricisiyle bağlantı kurun."},
        {16, EnglishBefore, L"", EnglishAfter},  // the fallback: English, no suffix
    };
    // A row added to the table without its text here stops the test, and the loop below can't read
    // past the end of rows.
    ASSERT_EQ(sizeof rows / sizeof rows[0], LauncherMessageCount);
    for (DWORD index = 0; index < LauncherMessageCount; ++index) {
        const auto& row = rows[index];
        // The number written beside each text must match its place, so a text inserted or moved
        // stops the test at that entry.
        ASSERT_EQ(row.row, static_cast<int>(index));
        EXPECT_EQ(Text(row.row, MissingRuntimeText), row.before + Address + row.suffix + row.after)
            << "row " << row.row;
    }
}

// Spells out the English message without the pieces that rows 1 and 16 share above, and checks the
// whole hint, which EveryRowInFull leaves out because it belongs to no row.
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
