#pragma once
// Fetching the add-on catalogue from the maker's site.
#include "addonpkg.h"

// The whole exchange of a catalogue fetch; tests shorten it.
extern int catalogLimitMs;
Result<addonCatalog> fetchCatalog();
