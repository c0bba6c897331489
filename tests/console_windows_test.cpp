// The launcher's reader on a real console (under Wine, a pseudo console, which needs no
// display): letters beyond ASCII and beyond the 16-bit range arrive as UTF-8.
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#define NTDDI_VERSION 0x0A000006  // the pseudo console's declarations
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "sys.h"
#include "testutil.h"

namespace {
// Starts the typist on a console of its own and returns the bytes it read, or why it failed.
std::string typeLine(const std::wstring& text) {
    TempDir t;
    HANDLE inRead, inWrite, outRead, outWrite;
    if (!CreatePipe(&inRead, &inWrite, nullptr, 0) || !CreatePipe(&outRead, &outWrite, nullptr, 0)) return "no pipes";
    HPCON pc;
    HRESULT hr = CreatePseudoConsole(COORD{80, 25}, inRead, outWrite, 0, &pc);
    CloseHandle(inRead);
    CloseHandle(outWrite);
    if (FAILED(hr)) return "no pseudo console";
    // What the console shows is drained, or the typist could block on a full pipe.
    HANDLE drain = CreateThread(
        nullptr, 0,
        [](LPVOID h) -> DWORD {
            char b[4096];
            DWORD n;
            while (ReadFile(static_cast<HANDLE>(h), b, sizeof b, &n, nullptr) && n) {
            }
            return 0;
        },
        outRead, 0, nullptr);
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::string attrs(size, '\0');
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.data());
    InitializeProcThreadAttributeList(list, 1, 0, &size);
    UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, pc, sizeof pc, nullptr, nullptr);
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.lpAttributeList = list;
    fs::path result = t.path / "line";
    std::wstring cmd = L"\"" + sys::pathFromText(std::string("Z:") + CONSOLE_TYPIST).wstring() + L"\" \"" + result.wstring() + L"\" \"" +
                       text + L"\"";
    PROCESS_INFORMATION pi{};
    std::string out;
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &si.StartupInfo, &pi)) {
        out = "typist not started";
    } else {
        DWORD code = 1;
        if (WaitForSingleObject(pi.hProcess, 20000) != WAIT_OBJECT_0) {
            TerminateProcess(pi.hProcess, 1);
            out = "typist timed out";
        } else if (GetExitCodeProcess(pi.hProcess, &code) && code != 0) {
            out = "typist failed: " + std::to_string(code);
        } else {
            out = slurp(result);
        }
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    ClosePseudoConsole(pc);
    WaitForSingleObject(drain, 5000);
    CloseHandle(drain);
    CloseHandle(outRead);
    CloseHandle(inWrite);
    DeleteProcThreadAttributeList(list);
    return out;
}
}  // namespace

TEST(WindowsConsole, ATypedLineArrivesAsUtf8) {
    struct Case {
        std::wstring typed;
        std::string line;
    } cases[] = {
        // A folder with an umlaut, and a letter outside the 16-bit range (a surrogate pair).
        {L"E:\\M\u00fcll \U0001D504", "E:\\M\xc3\xbcll \xf0\x9d\x94\x84\r\n"},
        // 1023 letters put the pair's first half last in the reader's 1024 units.
        {std::wstring(1023, L'a') + L"\U0001D504", std::string(1023, 'a') + "\xf0\x9d\x94\x84\r\n"},
        // Ctrl+Z ends the input: nothing is read.
        {L"\x1a", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(typeLine(c.typed), c.line) << c.typed.size() << " units typed";
}
