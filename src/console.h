#pragma once
// The console dialogue: one writer for all output, one reader `in` for all input.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "clock.h"
#include "error.h"

namespace console {
// Where every byte of output goes (standard output by default).
void setOutput(std::function<void(std::string_view)> out);
void write(std::string_view text);

// How a run ends; tests replace it so fail() can be observed.
using ExitFn = std::function<void(int)>;
void setExit(ExitFn fn);
[[noreturn]] void exitProcess(int code);
}  // namespace console

// The one buffered reader on standard input.
struct LineReader {
    // Reads up to n bytes; 0 or less means end of input.
    std::function<long(char*, size_t)> source;
    char buf[4096];
    size_t pos = 0, len = 0;
    bool ended = false;
    // One line including its line feed, or what was read before the input ended.
    std::string readLine();
    void reset(std::function<long(char*, size_t)> src);
};
extern LineReader in;

void say(const std::string& line = "");
void header();
std::string ask(const std::string& prompt);
void pause(const std::string& message);
// A yes/no question: y or yes, n or no in any case; Enter (or the end of input) gives def;
// anything else is asked again.
bool askYesNo(const std::string& prompt, bool def);
[[noreturn]] void fail(const Error& err);

// Outside text made safe for the terminal: control characters (C0, DEL and the C1 range
// U+0080-U+009F, which terminals also obey) become "?".
std::string plainText(const std::string& s);

std::string gb(int64_t bytes);
std::string orUnknown(const std::string& s);
// 3725 seconds give "1h2m5s".
std::string compactDuration(int64_t secs);

// Progress meter; every chunk of a transfer is written here after it reached its file.
struct progress {
    std::string label;
    int64_t total = 0;
    int64_t done = 0;
    clk::Instant start{};
    int64_t startAt = 0;
    clk::Instant last = clk::Instant::min();

    // Always takes every byte and never fails, so it can never stop a transfer.
    size_t Write(size_t n);
};
