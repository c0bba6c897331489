/*
 * Picks what Setup should fetch for a computer and lets the user overrule the choice of model.
 * recommend chooses by hardware, an installation drive may shift that choice, and modelMenu shows
 * the result before menuChoice reads the answer. Indexes are zero-based, while the menu shows and
 * reads numbers from 1.
 */
#include "catalog.h"

#include <algorithm>

#include "console.h"
#include "hardware.h"

const asset& engineFor(const hardware& h) {
#if !defined(_WIN32)
    // The plain engine is used unless a variant exists, a card was found by memory or by name, and
    // the Vulkan loader is present.
    if (const asset* v = engineVariant(); v && (h.VRAMGB > 0 || !h.GPU.empty()) && sys::libraryPresent("libvulkan.so.1")) return *v;
#endif
    (void)h;
    return engine();
}

// Relies on the list running from largest to smallest, so the first fit is the biggest. Without
// video memory, entries with MinVRAM set and MinRAM 32, 16 and 8 give index 1 for 64 GB of RAM;
// for 8 GB nothing fits and the last is taken. An empty list gives 0, which is no valid index.
size_t recommend(const hardware& h, const std::vector<model>& list) {
    if (list.empty()) return 0;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].MinVRAM > 0 && list[i].MinVRAM <= h.VRAMGB) return i;
    // Memory alone never earns the first (largest) entry.
    for (size_t i = 1; i < list.size(); ++i)
        if (list[i].MinVRAM > 0 && list[i].MinRAM >= 12 && list[i].MinRAM <= h.RAMGB) return i;
    return list.size() - 1;
}

std::string installedFitLine(const std::string& installed, const std::string& best) {
    if (installed == best) return "    Best for this computer: " + best + " - that's the one you have.";
    return "    Best for this computer: " + best + ". You have " + installed + ".\n    Choose 2 to switch.";
}

size_t menuChoice(const std::string& answer, size_t n, size_t rec) {
    std::string s = answer;
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.erase(0, 1);
    }
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return rec;
    // Leading zeros add nothing to the number ("0000000003" is 3).
    s.erase(0, std::min(s.find_first_not_of('0'), s.size() - 1));
    // Nine digits, at most 999999999, fit a 32-bit long, so stol can't overflow.
    if (s.size() > 9) return rec;
    long v = std::stol(s);
    if (neg || v < 1 || static_cast<size_t>(v) > n) return rec;
    return static_cast<size_t>(v - 1);
}

size_t modelMenu(const hardware& h, const driveView& drive, const std::vector<model>& list) {
    size_t best = recommend(h, list);
    // best is kept beside rec so the note below can tell when the drive changed the pick.
    size_t rec = drive.pick ? drive.pick(best) : best;
    for (size_t i = 0; i < list.size(); ++i) {
        std::string tag;
        if (drive.present && drive.holds && drive.holds(list[i])) tag = "  [on this drive]";
        if (i == rec) tag += "   <-- recommended for this computer";
        say(strf("    %d) %-11s %7s  %s%s", static_cast<int>(i + 1), list[i].Label.c_str(), gb(list[i].Size).c_str(),
                 list[i].Explains.c_str(), tag.c_str()));
    }
    if (drive.present) {
        say();
        say("    Installing from this drive: no internet needed for models marked [on this drive].");
        if (best != rec)
            say(strf("    (%s would fit this computer best, but it isn't on this drive.)", list[best].Label.c_str()));
    }
    say();
    say("    The pick goes by your graphics card's video memory first; system memory");
    say("    only decides when there's no card big enough. A bigger model gives");
    say("    smarter but slower answers.");
    std::string answer = ask(strf("\n  Press Enter for the recommended one, or type 1-%d: ", static_cast<int>(list.size())));
    return menuChoice(answer, list.size(), rec);
}
