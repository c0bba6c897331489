// Built as cmd.exe for the Windows tests: writes whether it was given a console (the
// programs cmd starts share it instead of opening windows), its current
// folder and its whole command line to the file named by STANDIN_RECORD. With STANDIN_REFUSE set
// it then ends at once, as a cmd disabled by policy; otherwise, when its input is a pipe, it
// reads to the pipe's end.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {
std::string utf8(const wchar_t* w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n : 1, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    s.resize(s.size() - 1);
    return s;
}

// Written under another name and renamed, so a reader never sees half a record.
void record(const std::wstring& to, const std::string& text) {
    std::wstring part = to + L".part";
    if (FILE* f = _wfopen(part.c_str(), L"wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        MoveFileExW(part.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
}
}  // namespace

int main() {
    wchar_t name[MAX_PATH * 4];
    if (!GetEnvironmentVariableW(L"STANDIN_RECORD", name, MAX_PATH * 4)) return 1;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    // Its input may be a pipe; a console of its own still has an output buffer.
    HANDLE con = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    bool console = con != INVALID_HANDLE_VALUE;
    if (console) CloseHandle(con);
    wchar_t cwd[MAX_PATH * 4] = L"";
    GetCurrentDirectoryW(MAX_PATH * 4, cwd);
    record(name, std::string(console ? "console" : "no console") + "\n" + utf8(cwd) + "\n" + utf8(GetCommandLineW()));
    // As cmd does where a policy disables the command prompt.
    if (GetEnvironmentVariableW(L"STANDIN_REFUSE", nullptr, 0)) {
        std::puts("The command prompt has been disabled by your administrator.");
        return 1;
    }
    if (GetFileType(in) == FILE_TYPE_PIPE) {
        char buf[64];
        DWORD n = 0;
        while (ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) {
        }
    }
    return 0;
}
