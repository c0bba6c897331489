#pragma once
// Unpacking archives into a folder; nothing is ever written outside it.
#include <filesystem>

#include "error.h"

Error unzip(const std::filesystem::path& src, const std::filesystem::path& dest);
// A .tar.gz (the Linux engine release): the one top folder is stripped, and a link is kept
// only when its target is a plain file name in the same folder.
Error untarGz(const std::filesystem::path& src, const std::filesystem::path& dest);
