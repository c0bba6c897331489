#pragma once
// Preparing an installation drive: the program and, beside it, "Sunmere-Files" filled with
// the engine archive, the chosen models and, when asked, the maker's add-ons, in the layout
// Setup and the drive add-ons read.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "addonpkg.h"
#include "catalog.h"
#include "error.h"

namespace fs = std::filesystem;

// The largest file FAT32 holds: 4 GiB less one byte.
inline constexpr int64_t fat32MaxFile = 4294967295LL;

// The largest file a file system (by the name the platform reports) holds; 0: no limit known.
int64_t fileLimit(const std::string& fsName);

// The model Setup recommends on an average computer: 16 GiB of memory, no graphics card with
// enough video memory. With the carried catalogue that is Qwen3 4B.
size_t averageRecommendation(const std::vector<model>& list = models());

// Reads the model answer: empty picks def; numbers 1..n pick models and n + 1 all of them,
// separated by commas or spaces. None when the answer is not that.
std::optional<std::vector<size_t>> driveModelChoice(const std::string& answer, size_t n, size_t def);

// Everything the preparation needs to know about this computer and the target.
struct driveTarget {
    fs::path folder;     // where the program and Sunmere-Files go
    fs::path program;    // the running program, copied in
    fs::path installed;  // this computer's install folder, whose models are copied when they match
    std::string fsName;  // the target's file system, as the platform names it
    std::optional<uint64_t> freeBytes;
    std::vector<asset> engines;
    std::vector<model> models;
};

// The dialogue once the target is known: menu, add-on question, then the steps below. An
// error ends it; whatever was verified so far stays on the drive.
Error makeDrive(const driveTarget& t);

// One file the drive must carry.
struct driveItem {
    asset a;
    fs::path dest;
    std::string label;  // for the meter and the download's messages
    fs::path local;     // the same file in this computer's installation, when its size matches
    bool kept = false;  // already on the drive and verified
    bool damaged = false;
};

// What the drive should hold: the engines, the chosen models and the add-ons, each with its
// place on the drive and where this computer's installation keeps it.
std::vector<driveItem> driveItems(const driveTarget& t, const std::vector<size_t>& picked,
                                  const std::vector<catalogEntry>& addons);

// What the drive holds: each file already there is verified and marked kept or damaged; a
// copy on this computer of the wrong size is forgotten. An error when something that isn't a
// file is in the way.
Error checkDrive(std::vector<driveItem>& items);

// The room the missing files need, in bytes: beside the damaged files, and once they are
// deleted (never below zero). programBytes: what the program's copy adds.
struct driveRoom {
    int64_t beside = 0;
    int64_t onceDeleted = 0;
};
driveRoom roomNeeded(const std::vector<driveItem>& items, int64_t programBytes);
// Whether the damaged files must go first to make room; an error when even that is too little.
Result<bool> planRoom(const driveRoom& r, std::optional<uint64_t> freeBytes);
// Deletes the damaged files, saying so.
Error makeRoom(const std::vector<driveItem>& items);

// Each file not kept: copied from this computer when it has it, else downloaded, into its side
// file and, once verified, under its name. A drive that can't be written stops it.
Error fetchItems(const std::vector<driveItem>& items);

// The closing list and the next step. addons: the carried list, or none.
void driveReport(const driveTarget& t, const std::vector<driveItem>& items, const std::vector<catalogEntry>* addons,
                 bool sameProgram, bool runnable);

// The folder as typed or given: surrounding quotes go, a stray closing quote (Windows' split
// of a quoted trailing backslash) is the separator it stood for, a bare drive letter its root.
std::string driveFolderText(std::string s);
// That text as an absolute, cleaned folder without a trailing separator (a root keeps its own).
fs::path driveFolderPath(const std::string& text, std::error_code& ec);

// One argument for this system's shell, quoted where it needs to be.
std::string shellArg(const std::string& s);
// The line that starts Setup from a copy of the program with the drive's folder after it.
std::string setupCommand(const fs::path& folder);

// The command: asks for the folder when folderArg is empty, looks at the target, runs makeDrive.
void runMakeDrive(const std::string& folderArg);
