// Looking an entry up by a name that must match exactly (a display device's
// "\\.\DISPLAY1", say): case and every character count, and an empty name matches
// only an entry whose name is empty.
#pragma once

#include <cstddef>
#include <string>

// Index of the first of the `count` entries whose name (`nameOf(entry)`, anything a
// std::string compares with) equals `name`; -1 when none does.
template <class Entry, class NameOf>
int FindByExactName(const Entry* entries, std::size_t count, const std::string& name, NameOf nameOf)
{
    for (std::size_t i = 0; i < count; ++i)
        if (nameOf(entries[i]) == name)
            return static_cast<int>(i);
    return -1;
}
