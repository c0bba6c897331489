#pragma once
// What the page reads about phone access: lan.json and the local addresses it lists.
// Below both the launch (which writes lan.json) and the phone-access switch.
#include <string>
#include <vector>

#include "config.h"
#include "sys.h"

void writeLanInfo(const fs::path& dir, const config& c);
std::string lanInfoJSON(const config& c, const std::vector<std::string>& ips);

std::vector<std::string> localIPs();
// The ranking on its own, over a given interface list.
std::vector<std::string> rankAddresses(const std::vector<sys::NetInterface>& ifs);
