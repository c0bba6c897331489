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
// The side file couldn't be written (its disk full or gone): no other source would fare
// better. Recognised by identity.
extern const Error errWriteFailed;
// where: where src lies, in a failure ("the drive", "this computer").
Error copyFromDrive(const asset& a, const std::filesystem::path& src,
                    const std::filesystem::path& part, const std::string& label,
                    const std::string& where = "the drive");
// The model to preselect, given the recommended index.
size_t pickFromDrive(size_t rec);

// Stands in for the running program's path (tests); empty: the real one.
extern std::filesystem::path driveProgramOverride;
// The drive's folder given to Setup on its command line (where the program can't run from
// the drive); when set, the program's own folder isn't looked at.
extern std::filesystem::path driveFolderArg;
