// The failure messages, one per language, and the choice among them.
#include "build_settings.h"
#include "launcher.h"

// Each message is built at compile time from the text before the address, the
// download address with the row's suffix, and the text after it; so every text
// is complete, constant and never freed.

namespace {

// German (Germany)
const wchar_t Message_de[] =
    L"Für diese Anwendung ist eine Version von Brennix Ovra erforderlich, die nicht gefunden wurde.\nLaden Sie die neueste Version der Laufzeitumgebung herunter:\n"
    LAUNCHER_DOWNLOAD_ADDRESS L"_de"
    L"\noder wenden Sie sich an den Autor der Anwendung, um eine aktualisierte Version zu erhalten.";

// English (United States)
const wchar_t Message_en[] =
    L"This application requires a version of Brennix Ovra which cannot be found.\nPlease download the latest version of the runtime from\n"
    LAUNCHER_DOWNLOAD_ADDRESS
    L",\nor contact the application author for an updated version.";

// Spanish (Spain, modern sort)
const wchar_t Message_es[] =
    L"Esta aplicación requiere una versión de Brennix Ovra que no se puede encontrar.\nDescargue la versión más reciente del tiempo de ejecución en \n"
    LAUNCHER_DOWNLOAD_ADDRESS L"_es"
    L",\n, o bien, póngase en contacto con el autor de la aplicación para obtener una versión actualizada.";

// French (France)
const wchar_t Message_fr[] =
    L"Cette application nécessite une version d'Brennix Ovra qui est introuvable.\nVeuillez télécharger la dernière version de l'exécutable à partir de \n"
    LAUNCHER_DOWNLOAD_ADDRESS L"_fr"
    L"\nou contacter l'auteur de l'application pour obtenir une mise à jour.";

// Italian (Italy)
const wchar_t Message_it[] =
    L"Impossibile trovare la versione di Brennix Ovra richiesta da questa applicazione.\nScaricate l'ultima versione del runtime da\n"
    LAUNCHER_DOWNLOAD_ADDRESS L"_it"
    L"\noppure contattate l'autore dell'applicazione per richiedere una versione aggiornata.";

// Japanese (Japan)
const wchar_t Message_ja[] =
    L"このアプリケーションで必要な Brennix Ovra のバージョンが見つかりません。\nランタイムの最新バージョンを \n"
    LAUNCHER_DOWNLOAD_ADDRESS L"_jp"
    L" からダウンロードするか、\nアプリケーション作成者に問い合わせてアップデートバージョンを入手してください。";

// Korean (Korea)
const wchar_t Message_ko[] =
    L"이 응용 프로그램을 실행하려면 찾을 수 없는 Brennix Ovra 버전이 필요합니다.\n"
    LAUNCHER_DOWNLOAD_ADDRESS L"_kr"
    L"에서 최신 버전의 런타임을 다운로드하거나\n응용 프로그램 작성자에게 연락하여 업데이트 버전을 구하십시오.";

// Portuguese (Brazil)
const wchar_t Message_pt[] =
    L"Este aplicativo requer uma versão do Brennix Ovra que não pode ser encontrada.\nBaixe a versão mais recente do tempo de execução em\n"
    LAUNCHER_DOWNLOAD_ADDRESS L"_br"
    L"\nou entre em contato com o autor do aplicativo para obter uma versão atualizada.";

// Russian (Russia)
const wchar_t Message_ru[] =
    L"Для работы данного приложения требуется версия Brennix Ovra, которую не удается найти.\nЗагрузите последнюю версию среды выполнения\nс сайта "
    LAUNCHER_DOWNLOAD_ADDRESS L"_ru"
    L"\nили обратитесь к автору приложения за обновленной версией.";

// Chinese (Simplified, PRC)
const wchar_t Message_zh_Hans[] =
    L"无法找到此应用程序所需的 Brennix Ovra 版本。\n请从 "
    LAUNCHER_DOWNLOAD_ADDRESS L"_cn"
    L"\n下载该运行时的最新版本，\n或与应用程序作者联系，索取更新版本。";

// Chinese (Traditional, Taiwan)
const wchar_t Message_zh_Hant[] =
    L"找不到此應用程式所需的 Brennix Ovra 版本。\n請從 "
    LAUNCHER_DOWNLOAD_ADDRESS
    L"\n下載最新版本的執行階段，\n或聯絡應用程式編寫者以取得更新版本。 ";

// Czech (Czech Republic)
const wchar_t Message_cs[] =
    L"Tato aplikace vyžaduje verzi prostředí Brennix Ovra, kterou nelze nalézt.\nStáhněte si prosím nejnovější verzi z\n"
    LAUNCHER_DOWNLOAD_ADDRESS L"_cz"
    L"\nnebo požádejte autora aplikace o aktualizovanou verzi.";

// Dutch (Netherlands)
const wchar_t Message_nl[] =
    L"Deze toepassing vereist een versie van Brennix Ovra die niet is gevonden.\nDownload de meest recente versie van de runtime vanaf\n"
    LAUNCHER_DOWNLOAD_ADDRESS L"_nl"
    L"\nof neem contact op met de schrijver van de toepassing voor een bijgewerkte versie.";

// Polish (Poland)
const wchar_t Message_pl[] =
    L"Ta aplikacja wymaga wersji środowiska Brennix Ovra, której nie można znaleźć.\nPobierz najnowszą wersję środowiska uruchamiania dostępną pod adresem\n"
    LAUNCHER_DOWNLOAD_ADDRESS L"_pl"
    L"\nlub skontaktuj się z autorem aplikacji, aby uzyskać zaktualizowaną wersję aplikacji.";

// Swedish (Sweden)
const wchar_t Message_sv[] =
    L"Det här programmet kräver en version av Brennix Ovra som inte kan hittas.\nHämta den senaste versionen av Brennix Ovra från\n"
    LAUNCHER_DOWNLOAD_ADDRESS L"_se"
    L"\neller kontakta programförfattaren för en uppdaterad version.";

// Turkish (Turkey)
const wchar_t Message_tr[] =
    L"Bu uygulama Brennix Ovra’ın bulunamayan bir sürümünü gerektiriyor.\nLütfen\n"
    LAUNCHER_DOWNLOAD_ADDRESS L"_tr"
    L" adresinden çalıştırmanın en son sürümünü indirin\nveya güncellenmiş sürüm için uygulamanın geliştiricisiyle bağlantı kurun.";

}  // namespace

// The hint exists in this one wording, outside the per-language table, so GetLauncherText returns
// it whatever the row. The literals and the address join into one constant text at compile time,
// which works only while LAUNCHER_DOWNLOAD_ADDRESS is itself a string literal. A const at
// namespace scope would be private to its source file; the extern declaration in launcher.h is
// what lets other files link to it.
const wchar_t RuntimeOptionHintText[] =
    L"Brennix Ovra could not be found.\nUse "
    L"\""
    L"-runtime <dir>"
    L"\""
    L" to specify the location of the runtime.\nYou can download the latest version of the runtime\nfrom "
    LAUNCHER_DOWNLOAD_ADDRESS
    L".";

// Where two rows match a language equally well, the earlier one wins; row 16
// is the fallback.
const LauncherMessage LauncherMessageTable[LauncherMessageCount] = {
    {"de", 0x0407, Message_de, L"OK"},
    {"en", 0x0409, Message_en, L"OK"},
    {"es", 0x0C0A, Message_es, L"Aceptar"},
    {"fr", 0x040C, Message_fr, L"OK"},
    {"it", 0x0410, Message_it, L"OK"},
    {"ja", 0x0411, Message_ja, L"OK"},
    {"ko", 0x0412, Message_ko, L"확인"},
    {"pt", 0x0416, Message_pt, L"OK"},
    {"ru", 0x0419, Message_ru, L"OK"},
    {"zh-Hans", 0x0804, Message_zh_Hans, L"确定"},
    {"zh-Hant", 0x0404, Message_zh_Hant, L"確定"},
    {"cs", 0x0405, Message_cs, L"OK"},
    {"nl", 0x0413, Message_nl, L"OK"},
    {"pl", 0x0415, Message_pl, L"OK"},
    {"sv", 0x041D, Message_sv, L"OK"},
    {"tr", 0x041F, Message_tr, L"OK"},
    {"", 0x0000, Message_en, L"OK"},
};

// Turns a Windows language id into a table row in two passes: the exact id first, then the primary
// language, held in the low ten bits, with the region ignored. For example 0x0C07 equals no row's
// id; masked with 0x3FF it gives 0x007, as does 0x0407 in row 0, so the German text is chosen.
DWORD SelectMessageRow(DWORD languageId) {
    // This pass has to cover the whole table before the looser one starts: 0x0404 belongs to row
    // 10, but by primary language alone it would stop at row 9, since 0x0804 and 0x0404 both mask
    // to 0x004. An id of 0 matches the fallback row here already.
    for (DWORD row = 0; row < LauncherMessageCount; ++row)
        if (LauncherMessageTable[row].languageId == languageId) return row;
    // The fallback row takes no part in the primary-language pass.
    const DWORD primary = languageId & 0x3FF;
    // Row order decides here: 0x0C04 has no row of its own and masks to 0x004, so it gets row 9,
    // not row 10. Moving rows that share a primary language changes the result for such ids.
    for (DWORD row = 0; row + 1 < LauncherMessageCount; ++row)
        if ((LauncherMessageTable[row].languageId & 0x3FF) == primary) return row;
    // An id such as 0x041E, whose primary language 0x01E is in no row, ends here with the English
    // text. The result is therefore a valid index for any input, provided the fallback stays last
    // and LauncherMessageCount equals the number of filled rows; a larger count would leave zeroed
    // rows at the end, with null texts.
    return LauncherMessageCount - 1;
}

// The choice follows the user's display language, not the regional format settings. What comes
// back is a row for GetLauncherText, not a language id.
DWORD SelectMessageLanguage() { return SelectMessageRow(GetUserDefaultUILanguage()); }

// The texts returned are constants that live as long as the process, so the caller must not free
// or change them.
const wchar_t* GetLauncherText(int row, int kind) {
    // Answered before the row is looked at, so even a row of -1 gets the hint.
    if (kind == RuntimeOptionHint) return RuntimeOptionHintText;
    // An unknown kind, such as 3, gives null instead of a default text. Rejecting it here also
    // leaves just two kinds for the last line to tell apart.
    if (kind != MissingRuntimeText && kind != ButtonCaption) return nullptr;
    // A row outside the table reads the fallback row, never past the table.
    if (row < 0 || static_cast<DWORD>(row) >= LauncherMessageCount) row = LauncherMessageCount - 1;
    // The row is now between 0 and 16: both -1 and 17 have become 16.
    const LauncherMessage& message = LauncherMessageTable[row];
    // Anything but MissingRuntimeText counts as the caption here, so a new kind needs its own
    // branch as well as a place in the test above.
    return kind == MissingRuntimeText ? message.message : message.buttonCaption;
}
