#pragma once
// An installation drive: the "Sunmere-Files" folder beside the running program.
#include <filesystem>
#include <string>

#include "catalog.h"
#include "error.h"

// Empty when there is no drive folder; looks again on every call.
std::filesystem::path driveRoot();
// The asset's file on the drive (size matches), or empty.
std::filesystem::path driveFile(const asset& a);
bool onDrive(const asset& a);
Error copyFromDrive(const asset& a, const std::filesystem::path& src,
                    const std::filesystem::path& part, const std::string& label);
// The model to preselect, given the recommended index.
size_t pickFromDrive(size_t rec);

// Stands in for the running program's path (tests); empty: the real one.
extern std::filesystem::path driveProgramOverride;
