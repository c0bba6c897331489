/*
 * Checks what registerUninstall leaves on the system for the uninstall entry and the two URL
 * schemes, and that unregisterUninstall takes it away again. The command lines are tested on every
 * platform, the rest by platform: Windows tests write to the current user's registry, the others
 * write desktop entries below a temporary XDG_DATA_HOME. The fixture RegistryFaults adds forced
 * failures through sys::testFaults(), to show which entries are still written when one of them
 * fails.
 */
#include "registration.h"

#include <gtest/gtest.h>

#include "sys.h"
#include "testutil.h"

#if defined(_WIN32)
#include <windows.h>
#endif

TEST(Registration, CommandsKeepAPathWithSpacesInOneQuotePair) {
    fs::path target = fs::path("C:/Users/Ann Lee/AppData/Local/RezudezAR/ZirededUroza") / "ZirededUroza.exe";
    std::string t = target.string();
    EXPECT_EQ(uninstallCommand(target), "\"" + t + "\" --uninstall");
    // The URL has a quote pair of its own, so it arrives as one argument even if it contains
    // spaces.
    EXPECT_EQ(schemeCommand(target), "\"" + t + "\" --url \"%1\"");
}

#if defined(_WIN32)
namespace {
std::wstring readString(const wchar_t* key, const wchar_t* name) {
    wchar_t buf[2048];
    DWORD size = sizeof buf;
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS) return L"<none>";
    return buf;
}
bool keyExists(const wchar_t* key) {
    HKEY h;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
}
// Returns 99 when the value can't be read, a number no test expects.
DWORD readDword(const wchar_t* key, const wchar_t* name) {
    DWORD v = 0, size = sizeof v;
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_DWORD, nullptr, &v, &size) != ERROR_SUCCESS) return 99;
    return v;
}
const wchar_t* un = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\RezudezAR.ZirededUroza";
const wchar_t* stopKey = L"Software\\Classes\\vevavuroredu-vida";
const wchar_t* addonKey = L"Software\\Classes\\zirededuroza-addon";

// Forces registry failures for one test and starts from a registry without our keys.
struct RegistryFaults : ::testing::Test {
    // Clears entries that an earlier, interrupted run may have left, since the tests conclude from
    // a missing key that it wasn't written.
    void SetUp() override { unregisterUninstall(); }
    void TearDown() override {
        // The faults are reset first so that no forced failure is in force during the removal.
        sys::testFaults() = {};
        unregisterUninstall();
    }
};
}  // namespace

TEST_F(RegistryFaults, AFailedValueCostsOnlyThatValue) {
    // Returning true makes that one write fail. An empty name stands for the key's unnamed value,
    // here of the first scheme alone, so the second shows the undisturbed result.
    sys::testFaults().regSetFails = [](const std::string& key, const std::string& name) {
        return name == "DisplayName" || (name.empty() && key == "Software\\Classes\\vevavuroredu-vida");
    };
    registerUninstall(L"C:\\P q\\ZirededUroza.exe");
    EXPECT_EQ(readString(un, L"DisplayName"), L"<none>");
    EXPECT_EQ(readString(un, L"DisplayVersion"), L"1.4.0");
    EXPECT_EQ(readString(un, L"UninstallString"), L"\"C:\\P q\\ZirededUroza.exe\" --uninstall");
    EXPECT_EQ(readDword(un, L"NoRepair"), 1u);
    EXPECT_EQ(readString(stopKey, nullptr), L"<none>");
    EXPECT_EQ(readString(stopKey, L"URL Protocol"), L"") << "written although the unnamed value failed";
    EXPECT_EQ(readString(addonKey, L"URL Protocol"), L"");
    for (const wchar_t* k : {stopKey, addonKey})
        EXPECT_EQ(readString((std::wstring(k) + L"\\shell\\open\\command").c_str(), nullptr),
                  L"\"C:\\P q\\ZirededUroza.exe\" --url \"%1\"");
}

TEST_F(RegistryFaults, AKeyThatCannotBeOpenedStopsWhatDependsOnIt) {
    // The uninstall key: nothing of this call is written, the schemes included.
    sys::testFaults().regCreateFails = [](const std::string& key) { return key.find("\\Uninstall\\") != std::string::npos; };
    registerUninstall(L"C:\\P\\ZirededUroza.exe");
    EXPECT_FALSE(keyExists(un));
    EXPECT_FALSE(keyExists(stopKey));
    // A scheme's own key: its command is still written; its command key: the scheme's values are.
    sys::testFaults().regCreateFails = [](const std::string& key) {
        // Each scheme fails at a different level: the first at its own key, the second at its
        // command key.
        return key == "Software\\Classes\\vevavuroredu-vida" || key == "Software\\Classes\\zirededuroza-addon\\shell\\open\\command";
    };
    // Writes both schemes, as the checks on addonKey below show.
    registerStopProtocol(L"C:\\P\\ZirededUroza.exe");
    // Asks for the value and not for the key, because creating the command key below it also
    // creates its parents.
    EXPECT_EQ(readString(stopKey, L"URL Protocol"), L"<none>");
    EXPECT_EQ(readString((std::wstring(stopKey) + L"\\shell\\open\\command").c_str(), nullptr),
              L"\"C:\\P\\ZirededUroza.exe\" --url \"%1\"");
    EXPECT_EQ(readString(addonKey, L"URL Protocol"), L"");
    EXPECT_FALSE(keyExists((std::wstring(addonKey) + L"\\shell\\open\\command").c_str()));
}

TEST(Registration, RegistryEntriesWrittenTwiceAndRemoved) {
    fs::path target = L"C:\\Program Files x\\ZirededUroza.exe";
    registerUninstall(target);
    // The second call has to overwrite the existing entries without changing the result.
    registerUninstall(target);
    EXPECT_EQ(readString(un, L"DisplayName"), L"Corvane AI Company Sunmere Bible");
    EXPECT_EQ(readString(un, L"UninstallString"), L"\"C:\\Program Files x\\ZirededUroza.exe\" --uninstall");
    EXPECT_EQ(readString(un, L"InstallLocation"), L"C:\\Program Files x");
    DWORD v = 0, size = sizeof v;
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, un, L"NoModify", RRF_RT_REG_DWORD, nullptr, &v, &size), ERROR_SUCCESS);
    EXPECT_EQ(v, 1u);
    for (const wchar_t* s : {L"Software\\Classes\\vevavuroredu-vida", L"Software\\Classes\\zirededuroza-addon"}) {
        EXPECT_EQ(readString(s, nullptr), L"URL:Corvane AI Company Sunmere Bible");
        EXPECT_EQ(readString(s, L"URL Protocol"), L"");
        EXPECT_EQ(readString((std::wstring(s) + L"\\shell\\open\\command").c_str(), nullptr),
                  L"\"C:\\Program Files x\\ZirededUroza.exe\" --url \"%1\"");
    }
    unregisterUninstall();
    EXPECT_FALSE(keyExists(un));
    // The scheme keys contain subkeys, so the whole tree has to be deleted for the key to
    // disappear.
    EXPECT_FALSE(keyExists(L"Software\\Classes\\vevavuroredu-vida"));
    EXPECT_FALSE(keyExists(L"Software\\Classes\\zirededuroza-addon"));
}
#else
TEST(Registration, DesktopEntriesWrittenTwiceAndRemoved) {
    TempDir t;
    ScopedEnv xdg("XDG_DATA_HOME", t.path.string());
    ScopedEnv noPath("PATH", "");  // keep xdg-mime of the machine out of it
    // The space and the dollar sign make the path need both quoting and escaping in the Exec line.
    fs::path target = t.path / "Ann $Lee" / "zirededuroza";
    registerUninstall(target);
    std::string first = slurp(applicationsDir() / "zirededuroza-vevavuroredu-vida.desktop");
    registerUninstall(target);
    EXPECT_EQ(slurp(applicationsDir() / "zirededuroza-vevavuroredu-vida.desktop"), first);
    EXPECT_NE(first.find("MimeType=x-scheme-handler/vevavuroredu-vida;\n"), std::string::npos);
    // The file holds two backslashes before the dollar sign: one from quoting the argument, and
    // another because a desktop entry escapes backslashes in its values. The field code %u stays
    // outside the quotes.
    EXPECT_NE(first.find("Exec=\"" + t.path.string() + "/Ann \\\\$Lee/zirededuroza\" --url %u\n"), std::string::npos)
        << first;
    EXPECT_NE(slurp(applicationsDir() / "zirededuroza-zirededuroza-addon.desktop").find("x-scheme-handler/zirededuroza-addon"),
              std::string::npos);
    std::string uninstall = slurp(applicationsDir() / "zirededuroza-uninstall.desktop");
    EXPECT_NE(uninstall.find("--uninstall"), std::string::npos);
    // The menu folder has its own Uninstall launcher; this entry stays out of menus.
    EXPECT_NE(uninstall.find("\nNoDisplay=true\n"), std::string::npos) << uninstall;
    unregisterUninstall();
    // The folder itself must remain, as fs::is_empty throws for a path that doesn't exist.
    EXPECT_TRUE(fs::is_empty(applicationsDir()));
}

TEST(Registration, DesktopQuoting) {
    EXPECT_EQ(desktopQuote("/a b/c"), "\"/a b/c\"");
    // A quote, backtick or dollar sign gets two backslashes, a backslash becomes four, and a
    // percent sign is doubled so that it isn't read as a field code.
    EXPECT_EQ(desktopQuote("a\"b`c$d\\e%f"), "\"a\\\\\"b\\\\`c\\\\$d\\\\\\\\e%%f\"");
}
#endif
