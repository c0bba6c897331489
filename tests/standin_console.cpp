// Built as cmd.exe for the Windows tests: writes whether it was given a console (what cmd's
// timeout needs to wait) and its whole command line to the file named by STANDIN_RECORD.
#include <windows.h>

#include <cstdio>

int main() {
    wchar_t record[MAX_PATH * 4];
    if (!GetEnvironmentVariableW(L"STANDIN_RECORD", record, MAX_PATH * 4)) return 1;
    DWORD mode = 0;
    bool console = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
    const wchar_t* line = GetCommandLineW();
    int n = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
    char* text = new char[n > 0 ? n : 1]();
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, line, -1, text, n, nullptr, nullptr);
    // Written under another name and renamed, so a reader never sees half a record.
    wchar_t part[MAX_PATH * 4 + 8];
    swprintf(part, MAX_PATH * 4 + 8, L"%ls.part", record);
    if (FILE* f = _wfopen(part, L"wb")) {
        std::fprintf(f, "%s\n%s", console ? "console" : "no console", text);
        std::fclose(f);
        MoveFileExW(part, record, MOVEFILE_REPLACE_EXISTING);
    }
    delete[] text;
    return 0;
}
