#pragma once
// Every wait of the program goes through here, so tests can run them in no time.
#include <chrono>
#include <functional>

namespace clk {
using Instant = std::chrono::nanoseconds;  // since an arbitrary fixed epoch
using Millis = std::chrono::milliseconds;

Instant now();
void sleep(Millis d);

// Replaces the clock; empty functions restore the real one.
void install(std::function<Instant()> now, std::function<void(Millis)> sleep);

// A clock for tests: time moves only when something sleeps or the test advances it.
struct Fake {
    Instant t{std::chrono::seconds(1000)};
    Millis slept{0};
    // When above zero, each sleep also waits this share of its time for real, so real
    // child processes get on while the run's own waits shrink (0.02: 1 s becomes 20 ms).
    double realShare = 0;
    void advance(Millis d) { t += d; }
};
void installFake(Fake& f);
// A clock whose every wait lasts share of its time and whose time runs 1/share as fast,
// for end-to-end tests that run the built program (ZIREDEDUROZA_TIME_SHARE).
void installScaled(double share);
void uninstall();
}  // namespace clk
