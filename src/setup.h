#pragma once
// Setup: the already-installed menu, the update in place, and the four steps.
#include <cstdint>
#include <filesystem>

#include "error.h"

void runSetup();
// The free space (10^9-byte units) that installing a model of that size needs with the
// engine archive; 0 for free space means unknown, and then nothing is short.
double neededGB(int64_t modelSize, int64_t engineSize);
bool enoughSpace(double freeGB, double need);
// Unpacks the engine archive beside dir/engine and swaps it in only when the engine
// program is there; otherwise dir/engine stays as it was.
Error installEngine(const std::filesystem::path& archive, const std::filesystem::path& dir);
