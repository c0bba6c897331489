// Built as powershell.exe for the Windows tests (Wine has no working one): writes each of its
// arguments on a line of the file named by STANDIN_RECORD, prints a line, and ends with the
// exit code named by STANDIN_EXIT (0 when unset).
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

static std::string utf8(const wchar_t* w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    wchar_t record[MAX_PATH * 4], code[32];
    if (argv && GetEnvironmentVariableW(L"STANDIN_RECORD", record, MAX_PATH * 4)) {
        if (FILE* f = _wfopen(record, L"wb")) {
            for (int i = 1; i < argc; ++i) {
                std::string a = utf8(argv[i]);
                fwrite(a.data(), 1, a.size(), f);
                fputc('\n', f);
            }
            fclose(f);
        }
    }
    std::puts("  stand-in says no  ");
    return GetEnvironmentVariableW(L"STANDIN_EXIT", code, 32) ? _wtoi(code) : 0;
}
