/*
 * Gives the program its time and its waits through two replaceable functions; while these are
 * empty, now() and sleep() use the steady clock and a real thread sleep.
 */
#include "clock.h"

#include <thread>

namespace clk {
namespace {
std::function<Instant()> nowFn;
std::function<void(Millis)> sleepFn;
}  // namespace

Instant now() {
    if (nowFn) return nowFn();
    return std::chrono::duration_cast<Instant>(std::chrono::steady_clock::now().time_since_epoch());
}

void sleep(Millis d) {
    if (sleepFn) return sleepFn(d);
    std::this_thread::sleep_for(d);
}

void install(std::function<Instant()> n, std::function<void(Millis)> s) {
    nowFn = std::move(n);
    sleepFn = std::move(s);
}

// The lambdas hold a reference to f, so f must outlive the installation: call uninstall() before
// it goes away.
void installFake(Fake& f) {
    install([&f] { return f.t; },
            [&f](Millis d) {
                f.t += d;
                f.slept += d;
                if (f.realShare > 0)
                    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(d.count() * f.realShare));
            });
}

// With share 0.02, a 1 s wait really takes 20 ms, and those 20 ms read as 20 / 0.02 = 1000 ms on
// this clock. share is a divisor, so it must be above zero.
void installScaled(double share) {
    const auto origin = std::chrono::steady_clock::now();
    install(
        [origin, share] {
            auto real = std::chrono::steady_clock::now() - origin;
            return std::chrono::duration_cast<Instant>(origin.time_since_epoch()) +
                   std::chrono::duration_cast<Instant>(std::chrono::duration<double, std::nano>(real.count() / share));
        },
        [share](Millis d) { std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(d.count() * share)); });
}

void uninstall() { install(nullptr, nullptr); }
}  // namespace clk
