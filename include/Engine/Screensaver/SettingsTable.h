// The settings with a default, and the range of values their readers use.
#pragma once

#include <vector>

struct SettingDefault
{
    const char* name;
    int value;
    int lowest;
    int highest;
};

// In the order ApplySettings puts them in.
const std::vector<SettingDefault>& GetSettingDefaults();
