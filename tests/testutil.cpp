#include "testutil.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "console.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

TempDir::TempDir() {
    std::random_device rd;
    path = fs::temp_directory_path() / ("sunmere-test-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path);
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}

static void setEnv(const std::string& n, const std::optional<std::string>& v) {
#if defined(_WIN32)
    _putenv_s(n.c_str(), v ? v->c_str() : "");
#else
    if (v) setenv(n.c_str(), v->c_str(), 1);
    else unsetenv(n.c_str());
#endif
}

ScopedEnv::ScopedEnv(const std::string& n, const std::optional<std::string>& value) : name(n) {
    if (const char* o = std::getenv(n.c_str())) old = o;
    setEnv(n, value);
}

ScopedEnv::~ScopedEnv() { setEnv(name, old); }

ScriptedConsole::ScriptedConsole(std::string stdinText) : input(std::move(stdinText)) {
    console::setOutput([this](std::string_view s) { out += s; });
    console::setExit([](int code) { throw RunEnded{code}; });
    in.reset([this](char* buf, size_t n) -> long {
        // Hand out a few bytes at a time so the reader's buffering is exercised.
        size_t k = std::min<size_t>({n, input.size() - fed, 7});
        input.copy(buf, k, fed);
        fed += k;
        return static_cast<long>(k);
    });
    clk::installFake(clock);
}

ScriptedConsole::~ScriptedConsole() {
    console::setOutput(nullptr);
    console::setExit(nullptr);
    in.reset(nullptr);
    clk::uninstall();
}

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void spit(const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f << s;
}

#ifndef _WIN32
Ran capture(const std::string& cmd) {
    FILE* p = popen(cmd.c_str(), "r");
    Ran r{-1, {}};
    if (!p) return r;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
    int st = pclose(p);
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}
#endif
