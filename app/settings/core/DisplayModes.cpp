/*
 * Turns raw Direct3D modes and monitor records into the lists the settings dialog shows. Modes are
 * filtered, freed of repeats and sorted, then stored with their adapter in a DisplayList, where
 * one index serves both the adapter and its monitor record. BuildMonitorList makes the selectable
 * entries from that list and packs the index and the multi-monitor flag into one number, which
 * ChooseMonitor unpacks again.
 */
#include "DisplayModes.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "Engine/Utils/Log.h"
#include "SettingsValues.h"

std::size_t CollectModes(const std::vector<D3DDISPLAYMODE>& enumerated,
                         std::vector<DisplayModeInfo>& collected)
{
    // An index of what is collected, so a driver that reports thousands of modes
    // costs no more than a lookup each.
    std::set<std::tuple<UINT, UINT, int>> seen;
    // Modes from earlier calls count as seen too, so repeated calls on one list add no duplicates.
    for (const DisplayModeInfo& mode : collected)
        seen.emplace(mode.width, mode.height, mode.format);
    std::size_t added = 0;
    std::size_t dropped = 0;
    for (const D3DDISPLAYMODE& mode : enumerated)
    {
        if (mode.Width < kMinModeWidth || mode.Height < kMinModeHeight)
            continue;
        // The mode enters the index before the limit is checked, so a dropped mode that comes
        // again at another refresh rate is counted as dropped just once.
        if (!seen.emplace(mode.Width, mode.Height, static_cast<int>(mode.Format)).second)
            continue;
        if (collected.size() >= kMaxCollectedModes)
        {
            ++dropped;
            continue;
        }
        DisplayModeInfo info;
        info.width = mode.Width;
        info.height = mode.Height;
        info.format = static_cast<int>(mode.Format);
        collected.push_back(info);
        ++added;
    }
    if (dropped > 0)
        LogPrint(&g_Log, "Settings: the adapter reports more than %u distinct modes; %u are not listed\n",
                 static_cast<unsigned>(kMaxCollectedModes), static_cast<unsigned>(dropped));
    return added;
}

std::vector<DisplayModeInfo> CollectAdapterModes(const std::vector<D3DDISPLAYMODE>& modes22,
                                                 const std::vector<D3DDISPLAYMODE>& modes23)
{
    std::vector<DisplayModeInfo> collected;
    // Zero also results when format 22 offers nothing but modes below the minimum size, so format
    // 23 gets its turn then as well.
    if (CollectModes(modes22, collected) == 0)
        CollectModes(modes23, collected);
    SortDisplayModes(collected);
    return collected;
}

bool CompareDisplayModes(const DisplayModeInfo& a, const DisplayModeInfo& b)
{
    // Puts 1920 x 1080 before 1280 x 1024, and that before 1280 x 720. Equal modes compare false
    // both ways, as the sort requires.
    if (a.width != b.width)
        return a.width > b.width;
    if (a.height != b.height)
        return a.height > b.height;
    return a.format < b.format;
}

void SortDisplayModes(std::vector<DisplayModeInfo>& modes)
{
    std::stable_sort(modes.begin(), modes.end(), CompareDisplayModes);
}

int FindVideoMode(const std::vector<DisplayModeInfo>& modes, UINT width, UINT height, int format)
{
    for (std::size_t i = 0; i < modes.size(); ++i)
        if (modes[i].width == width && modes[i].height == height && modes[i].format == format)
            return static_cast<int>(i);
    // The result 0 stands for the first mode as well as for no match, and it is no valid index
    // when the list is empty.
    return 0;
}

int BitsPerPixelOfFormat(int format)
{
    switch (format)
    {
    case 21:
    // Counts storage bits, so the unused bits of formats 22 and 24 are included.
    case 22:
        return 32;
    case 23:
    case 24:
        return 16;
    default:
        return 0;
    }
}

bool DisplayList::Add(AdapterInfo adapter, MonitorInfo monitor)
{
    // Both limits are checked before either list grows, so the two stay equal in length and
    // monitors[i] keeps matching adapters[i].
    if (adapters.size() >= kMaxAdapters || monitors.size() >= kMaxMonitors)
    {
        LogPrint(&g_Log, "Settings: more than %u monitors; adapter %u (%.128s) is not listed\n",
                 static_cast<unsigned>(std::min(kMaxAdapters, kMaxMonitors)), adapter.ordinal,
                 adapter.description.c_str());
        return false;
    }
    if (adapter.modes.size() > kMaxKeptModes)
    {
        LogPrint(&g_Log, "Settings: adapter %u keeps its first %u modes of %u\n", adapter.ordinal,
                 static_cast<unsigned>(kMaxKeptModes), static_cast<unsigned>(adapter.modes.size()));
        // Cuts from the end; with modes sorted largest first, the smallest are the ones lost.
        adapter.modes.resize(kMaxKeptModes);
    }
    // Read before the adapter is moved from in the next step.
    monitor.adapterOrdinal = adapter.ordinal;
    adapters.push_back(std::move(adapter));
    monitors.push_back(std::move(monitor));
    return true;
}

const AdapterInfo* DisplayList::AdapterOfMonitor(int index) const
{
    return index >= 0 && static_cast<std::size_t>(index) < adapters.size() ? &adapters[index] : nullptr;
}

AdapterInfo* DisplayList::AdapterOfMonitor(int index)
{
    return index >= 0 && static_cast<std::size_t>(index) < adapters.size() ? &adapters[index] : nullptr;
}

// Runs of backslashes count as one separator: "\\a\b\c" has the tokens a, b and c and gives "b".
// With fewer than two tokens the result is empty.
std::wstring GetSecondPathToken(const std::wstring& path)
{
    int token = 0;
    std::size_t at = 0;
    while (at < path.size())
    {
        while (at < path.size() && path[at] == L'\\')
            ++at;
        if (at >= path.size())
            break;
        // Without a further backslash find returns npos, which min turns into the end of the path.
        const std::size_t end = std::min(path.find(L'\\', at), path.size());
        if (++token == 2)
            return path.substr(at, end - at);
        at = end;
    }
    return std::wstring();
}

MonitorList BuildMonitorList(const DisplayList& display, unsigned adaptersInGroup, int currentMonitor,
                             bool multiMonitorMode, const std::string& multiMonitorFormat)
{
    MonitorList list;
    list.enabled = display.monitors.size() > 1;
    list.blankScreensEnabled = list.enabled;
    std::vector<int> added;
    for (std::size_t i = 0; i < display.monitors.size(); ++i)
    {
        const AdapterInfo* adapter = display.AdapterOfMonitor(static_cast<int>(i));
        // Skipped records make entry positions differ from record indexes, which is why each entry
        // carries its index as data.
        if (!adapter || adapter->modes.empty())
            continue;
        // Taken before the push, so the current size is the position the new entry is about to
        // get.
        if (static_cast<int>(i) == currentMonitor)
            list.selected = static_cast<int>(list.entries.size());
        list.entries.push_back({display.monitors[i].monitorName, static_cast<int>(i)});
        added.push_back(static_cast<int>(i));
    }
    if (!list.enabled || adaptersInGroup <= 1)
        return list;
    for (int i : added)
    {
        // Replaces the plain selection made above. With two usable records, monitor 1 current and
        // the mode on, the entries hold 0, 1, 1000 and 1001, and selected moves from 1 to 3.
        if (multiMonitorMode && currentMonitor == i)
        {
            list.selected = static_cast<int>(list.entries.size());
            list.blankScreensEnabled = false;
        }
        list.entries.push_back(
            {FillTexts(multiMonitorFormat, display.monitors[i].monitorName), i + kMultiMonitorData});
    }
    return list;
}

MonitorChoice ChooseMonitor(int entryData)
{
    MonitorChoice choice;
    // Plain indexes stay far below 1000 because the list holds at most nine records, so the ranges
    // cannot overlap: 1001 gives multi-monitor with monitor 1, while 1 gives monitor 1 alone.
    choice.multiMonitor = entryData >= kMultiMonitorData;
    choice.monitor = choice.multiMonitor ? entryData - kMultiMonitorData : entryData;
    return choice;
}
