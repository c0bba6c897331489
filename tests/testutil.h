#pragma once
// Shared test fixtures: a fresh temporary folder, environment overrides, and a console
// whose output is captured, whose input is scripted and whose waits take no time.
#include <filesystem>
#include <optional>
#include <string>

#include "clock.h"

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir();
    ~TempDir();
};

struct ScopedEnv {
    std::string name;
    std::optional<std::string> old;
    ScopedEnv(const std::string& n, const std::optional<std::string>& value);
    ~ScopedEnv();
};

// Thrown by the captured console when a command ends the run.
struct RunEnded {
    int code;
};

struct ScriptedConsole {
    std::string out;
    std::string input;
    size_t fed = 0;
    clk::Fake clock;
    explicit ScriptedConsole(std::string stdinText = "");
    ~ScriptedConsole();
};

// A link to the folder target: a symbolic link on Linux; on Windows a junction, and under
// Wine (which makes neither) a Unix symbolic link, which Wine shows as a reparse point.
// True when link is then a link.
bool makeDirLink(const fs::path& link, const fs::path& target);

// True in a Windows build run by Wine, whose system DLLs differ from Windows' in places.
bool runningUnderWine();

std::string slurp(const fs::path& p);
void spit(const fs::path& p, const std::string& s);

#ifndef _WIN32
struct Ran {
    int code;
    std::string out;
};
// Runs a shell command line and collects its standard output and exit code.
Ran capture(const std::string& cmd);
#endif
