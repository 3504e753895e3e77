// Text lists read through the main storage.
#pragma once

#include <string>
#include <vector>

// Reads `fileName` through the main storage and appends its lines (split at every CR
// and LF; empty pieces are kept) to `lines`. A missing or empty file is logged and
// leaves `lines` unchanged.
void LoadStringsFile(const std::string& fileName, std::vector<std::string>& lines);
