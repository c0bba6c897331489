#pragma once
// Removing the product: engine, shortcuts, registration, then the folder itself.
#include <filesystem>

void runUninstall();
// Deletes the folder three seconds from now, from a detached process, so that our own
// file in it is no longer in use.
void scheduleDelete(const std::filesystem::path& dir);
