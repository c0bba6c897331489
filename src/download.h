#pragma once
// Brings an asset to its final place: reuse, drive copy, or a resumable download into
// dest + ".part", checked before it gets its final name.
#include <filesystem>
#include <string>

#include "catalog.h"
#include "error.h"

Error download(const asset& a, const std::filesystem::path& dest, const std::string& label);
// The retried download into part and its check; a part that fails the check is deleted.
// Whatever holds the final name is never touched. again: what a rejection advises.
Error fetchVerified(const asset& a, const std::filesystem::path& part, const std::string& label,
                    const std::string& again);
Error downloadOnce(const asset& a, const std::filesystem::path& part, const std::string& label);
// "404 Not Found": the code with the server's reason phrase, or the standard one when it
// sent none.
std::string httpStatusText(int code, const std::string& reason);

// Limits of one transfer attempt: connecting, and a transfer that receives nothing. A
// transfer as a whole has no limit. Tests shorten them.
struct transferLimits {
    int connectMs = 30000;
    int idleMs = 60000;
};
extern transferLimits downloadLimits;
