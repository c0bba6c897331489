/*
 * Carries the text dialogue with the user: output goes through console::write, and questions read
 * their answers through the shared reader `in`. say, ask and the progress meter build on these
 * two, and askYesNo and pause build on ask. Output, input source and exit can each be replaced, so
 * a whole dialogue can run without a terminal. fail() ends a run by printing the error, waiting
 * for Enter and leaving through exitProcess.
 */
#include "console.h"

#include <cstdio>
#include <cstdlib>

#include "edition.h"
#include "sys.h"

namespace console {
namespace {
std::function<void(std::string_view)> outFn;
ExitFn exitFn;
}  // namespace

void setOutput(std::function<void(std::string_view)> out) { outFn = std::move(out); }

void write(std::string_view text) {
    if (outFn) return outFn(text);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void setExit(ExitFn fn) { exitFn = std::move(fn); }

void exitProcess(int code) {
    // If the replacement returns, the process still exits below, since this function is declared
    // noreturn. A test that wants to go on must leave it by throwing.
    if (exitFn) exitFn(code);
    std::fflush(stdout);
    std::exit(code);
}
}  // namespace console

LineReader in;

void LineReader::reset(std::function<long(char*, size_t)> src) {
    // An empty function switches back to standard input. Bytes still in the buffer are dropped
    // along with the old source.
    source = std::move(src);
    pos = len = 0;
    ended = false;
}

std::string LineReader::readLine() {
    std::string line;
    for (;;) {
        if (pos == len) {
            // The end of input is remembered until reset(), so later calls return an empty line at
            // once without reading. A final line without a line feed is still handed out first.
            if (ended) return line;
            long n = source ? source(buf, sizeof buf) : sys::readStdin(buf, sizeof buf);
            if (n <= 0) {
                ended = true;
                return line;
            }
            pos = 0;
            len = static_cast<size_t>(n);
        }
        char c = buf[pos++];
        line += c;
        if (c == '\n') return line;
    }
}

void say(const std::string& line) { console::write(line + "\n"); }

void header() {
    const std::string rule = "  " + std::string(50, '=');
    say();
    say(rule);
    say("    " + std::string(edition::productName));
    say(strf("    Private AI on this computer  -  version %s", std::string(edition::productVersion).c_str()));
    say("    Questions? " + std::string(edition::supportAddress) + "  |  " + edition::makerHost());
    say(rule);
    say();
}

bool askYesNo(const std::string& prompt, bool def) {
    for (;;) {
        std::string a = toLower(ask(prompt));
        // ask() trims the answer, so blanks count as Enter. The empty line at the end of input
        // lands here too, which keeps this loop from asking forever.
        if (a.empty()) return def;
        if (a == "y" || a == "yes") return true;
        if (a == "n" || a == "no") return false;
        say("    Please type y or n, or just press Enter.");
    }
}

std::string ask(const std::string& prompt) {
    for (;;) {
        console::write(prompt);
        std::string line = in.readLine();
        // No name or answer holds a NUL; cut there, the text would mean something else.
        if (line.find('\0') == std::string::npos) return trimSpace(line);
        say("  That text holds a NUL character, which no name or answer can contain. Please type it again.");
    }
}

void pause(const std::string& message) { ask("\n  " + message); }

void fail(const Error& err) {
    say();
    say("  Something went wrong:");
    say("    " + err.message());
    say();
    say(strf("  Nothing on your computer was changed outside the %s folder.",
             std::string(edition::productName).c_str()));
    say("  You can run Setup again; finished downloads are kept.");
    pause("Press Enter to close this window...");
    console::exitProcess(1);
}

// Decimal gigabytes: 5027783488 bytes print as "5.0 GB".
std::string gb(int64_t bytes) { return strf("%.1f GB", static_cast<double>(bytes) / 1e9); }

std::string orUnknown(const std::string& s) { return s.empty() ? "unknown" : s; }

std::string compactDuration(int64_t secs) {
    int64_t h = secs / 3600, m = secs % 3600 / 60, s = secs % 60;
    if (h > 0) return strf("%lldh%lldm%llds", (long long)h, (long long)m, (long long)s);
    if (m > 0) return strf("%lldm%llds", (long long)m, (long long)s);
    return strf("%llds", (long long)s);
}

size_t progress::Write(size_t n) {
    done += static_cast<int64_t>(n);
    clk::Instant now = clk::now();
    // The comparison with min() must come first: it marks a meter not yet drawn, and subtracting
    // min() from the current time would overflow.
    bool due = last == clk::Instant::min() || now - last > std::chrono::milliseconds(300);
    // The chunk that completes the total is drawn even within the 300 ms, so the bar ends at 100%.
    if (!due && done != total) return n;
    last = now;
    double pct = total > 0 ? static_cast<double>(done) / static_cast<double>(total) * 100 : 0;
    double elapsed = std::chrono::duration<double>(now - start).count();
    // Only bytes from this run count towards the speed. Resumed at 400 MB and now at 500 of 1000
    // MB after 10 s, it shows 10.0 MB/s and "about 50s left"; the bar has 12 marks and 13 dots.
    double speed = elapsed > 0 ? static_cast<double>(done - startAt) / elapsed / 1e6 : 0;
    std::string eta;
    if (speed > 0) {
        double secs = static_cast<double>(total - done) / (1e6 * speed);
        if (secs < 0) secs = 0;
        eta = "  about " + compactDuration(static_cast<int64_t>(secs)) + " left";
    }
    // More bytes than announced keep counting; the bar just stays full.
    int filled = static_cast<int>(pct * 0.25);
    if (filled < 0) filled = 0;
    if (filled > 25) filled = 25;
    int dots = filled < 25 ? 25 - filled : 0;
    console::write(strf("\r  %s [%s%s] %5.1f%%  %.1f MB/s%s      ", label.c_str(),
                        std::string(static_cast<size_t>(filled), '#').c_str(),
                        std::string(static_cast<size_t>(dots), '.').c_str(), pct, speed, eta.c_str()));
    return n;
}

std::string plainText(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        // At the end of the text this is 0, so a lone 0xC2 there is copied as it is.
        auto next = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
        if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {  // U+0080-U+009F in UTF-8
            out += '?';
            // Skips the second byte, so the pair becomes a single "?". Other multi-byte characters
            // pass unchanged, while line feeds and tabs are replaced like the rest of the control
            // characters.
            ++i;
        } else {
            out += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
        }
    }
    return out;
}
