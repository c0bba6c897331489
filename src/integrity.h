#pragma once
// Checks that a file is byte for byte the file its catalogue record names.
#include <filesystem>
#include <string>

#include "catalog.h"
#include "error.h"

Error validateAsset(const asset& a);
Error verifyAssetFile(const asset& a, const std::filesystem::path& path);
// Lower-case hex digest, streamed through the platform's hash.
Result<std::string> fileSHA256(const std::filesystem::path& path);
