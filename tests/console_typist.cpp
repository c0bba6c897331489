// For the Windows console test: types its second argument into its own console as key
// presses, then Enter, and writes the bytes the launcher's stdin reader gives for that line
// to the file named by its first argument.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sys.h"

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 3) return 2;
    sys::initConsole();  // the code pages the launcher itself runs with
    // Under Wine the child of a pseudo console keeps its parent's standard handles.
    DWORD mode = 0;
    if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) {
        HANDLE con = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
        if (con == INVALID_HANDLE_VALUE) return 3;
        SetStdHandle(STD_INPUT_HANDLE, con);
    }
    std::wstring typed = std::wstring(argv[2]) + L"\r";
    std::vector<INPUT_RECORD> keys;
    for (wchar_t c : typed)
        for (BOOL down : {TRUE, FALSE}) {
            INPUT_RECORD r{};
            r.EventType = KEY_EVENT;
            r.Event.KeyEvent.bKeyDown = down;
            r.Event.KeyEvent.wRepeatCount = 1;
            r.Event.KeyEvent.wVirtualKeyCode = c == L'\r' ? VK_RETURN : 0;
            r.Event.KeyEvent.uChar.UnicodeChar = c;
            keys.push_back(r);
        }
    DWORD wrote = 0;
    if (!WriteConsoleInputW(GetStdHandle(STD_INPUT_HANDLE), keys.data(), static_cast<DWORD>(keys.size()), &wrote) ||
        wrote != keys.size())
        return 4;
    // Small reads, as the line reader makes them, until the line's end.
    std::string line;
    char buf[100];
    long n;
    while (line.find('\n') == std::string::npos && (n = sys::readStdin(buf, sizeof buf)) > 0) line.append(buf, n);
    FILE* f = _wfopen(argv[1], L"wb");
    if (!f) return 5;
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
    return 0;
}
