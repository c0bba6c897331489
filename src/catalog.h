#pragma once
// What Setup fetches: the file records, the fixed catalogue and the recommendation.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct hardware;

// One file that Setup fetches; every download, drive copy and check is driven by one.
struct asset {
    std::string Name;    // plain file name, also its name on an installation drive
    std::string URL;
    int64_t Size = 0;    // exact size in bytes
    std::string SHA256;  // 64 hex digits
};

struct model : asset {
    std::string Label;
    std::string Short;
    double MinVRAM = 0;  // 2^30-byte units; 0 = never by video memory
    double MinRAM = 0;
    std::string Explains;
};

// The model catalogue, largest first.
const std::vector<model>& models();
// The engine archive for this platform.
const asset& engine();
// The graphics build of the engine archive where the platform has one (Linux), else null.
const asset* engineVariant();
// The port a test catalogue sets for the installation; 0 means the edition's own.
int catalogPort();

// The engine archive Setup fetches for this computer: on Linux the graphics build when a
// graphics card was found and the system can load libvulkan.so.1.
const asset& engineFor(const hardware& h);

// Index into list of the entry recommended for the computer.
size_t recommend(const hardware& h, const std::vector<model>& list = models());
std::string installedFitLine(const std::string& installed, const std::string& best);

// What the model menu needs to know about an installation drive.
struct driveView {
    bool present = false;
    std::function<bool(const asset&)> holds;     // the entry's file is on the drive
    std::function<size_t(size_t)> pick;          // the recommendation moved to the drive
};
// Reads a menu answer: a decimal 1..n (optional sign) picks that entry, anything else rec.
size_t menuChoice(const std::string& answer, size_t n, size_t rec);
// Prints the model menu, asks, and gives the chosen index.
size_t modelMenu(const hardware& h, const driveView& drive, const std::vector<model>& list = models());
