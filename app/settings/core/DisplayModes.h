// The display list of the settings dialog: per Direct3D adapter its full-screen modes,
// and one monitor record per adapter that has a usable mode. Built from what Direct3D
// reports; the rules (which modes count, their order, the bounds) live here so that
// they can be checked without the hardware.
#pragma once

#include <d3d9.h>
#include <windows.h>

#include <string>
#include <vector>

struct DisplayModeInfo
{
    UINT width = 0;
    UINT height = 0;
    int format = 0;             // Direct3D 9 format number
    DWORD vertexProcessing = 0; // 0x40 hardware, 0x20 software
    int depthStencilFormat = 0;
};

struct AdapterInfo
{
    UINT ordinal = 0; // the Direct3D adapter number this record describes
    std::string description;
    std::string deviceName;
    D3DDISPLAYMODE desktopMode = {};
    bool windowed = false;
    std::vector<DisplayModeInfo> modes; // sorted, usable formats only
    int rememberedMode = 0;
};

struct MonitorInfo
{
    std::string adapterDescription;
    std::string monitorName;
    HMONITOR monitor = nullptr;
    RECT rect = {};
    UINT adapterOrdinal = 0; // the Direct3D adapter the record belongs to
    // The display list's index of the adapter, for records made from the system's display
    // devices (EnumerateDisplayDevices); -1 when none or not known.
    int adapterIndex = -1;
};

// Bounds of the lists: surplus is dropped with a log line.
constexpr std::size_t kMaxAdapters = 10;
constexpr std::size_t kMaxCollectedModes = 100;
constexpr std::size_t kMaxKeptModes = 150;
constexpr std::size_t kMaxMonitors = 9;
constexpr UINT kMinModeWidth = 640;
constexpr UINT kMinModeHeight = 480;

// Adds the enumerated modes of one format: smaller than 640 x 480 and repeats of a
// width, height and format already collected (whatever the refresh rate) are skipped;
// past kMaxCollectedModes the rest is dropped with one log line. Returns how many
// modes this call added.
std::size_t CollectModes(const std::vector<D3DDISPLAYMODE>& enumerated,
                         std::vector<DisplayModeInfo>& collected);
// The candidate formats in order, 22 and then 23 only when 22 gave no mode.
std::vector<DisplayModeInfo> CollectAdapterModes(const std::vector<D3DDISPLAYMODE>& modes22,
                                                 const std::vector<D3DDISPLAYMODE>& modes23);
// Width descending, then height descending, then format ascending.
bool CompareDisplayModes(const DisplayModeInfo& a, const DisplayModeInfo& b);
void SortDisplayModes(std::vector<DisplayModeInfo>& modes);
// Position of the first mode with this width, height and format; 0 when none.
int FindVideoMode(const std::vector<DisplayModeInfo>& modes, UINT width, UINT height, int format);
int BitsPerPixelOfFormat(int format);

// The display list with its bounds: adding past kMaxAdapters or kMaxMonitors drops the
// record with a log line and returns false.
struct DisplayList
{
    std::vector<AdapterInfo> adapters;
    std::vector<MonitorInfo> monitors; // monitors[i] belongs to adapters[i]
    bool Add(AdapterInfo adapter, MonitorInfo monitor);
    // The adapter record of monitor record `index`, null when there is none.
    const AdapterInfo* AdapterOfMonitor(int index) const;
    AdapterInfo* AdapterOfMonitor(int index);
};

// The monitor list of the settings dialog, built from the display list.
constexpr int kMultiMonitorData = 1000;

struct MonitorEntry
{
    std::string text;
    int data = 0; // the monitor record's index, plus kMultiMonitorData for a multi-monitor entry
};

struct MonitorList
{
    std::vector<MonitorEntry> entries; // in the order they are added to the list
    int selected = -1;                 // the entry shown chosen; -1 for none
    bool enabled = false;              // the list and "Show a blank screen on all monitors"
    bool blankScreensEnabled = false;
};

// One entry per monitor record whose adapter has a mode; when there are several records
// and the adapter group holds more than one adapter, then one entry filled from
// `multiMonitorFormat` ("Multi-monitor: %s master") for each of them, chosen instead of
// the plain entry (and the blank-screen box disabled) when the multi-monitor mode is on
// for the current monitor.
MonitorList BuildMonitorList(const DisplayList& display, unsigned adaptersInGroup, int currentMonitor,
                             bool multiMonitorMode, const std::string& multiMonitorFormat);

// What choosing an entry stores: "EnableMultiMonitorMode" and "CurMonitor".
struct MonitorChoice
{
    bool multiMonitor = false;
    int monitor = 0;
};
MonitorChoice ChooseMonitor(int entryData);

// One display device as the system lists it, with its first monitor and current mode.
struct DisplayDeviceRecord
{
    std::string deviceName; // "\\.\DISPLAY1"
    std::string description;
    std::string monitorDescription;
    DWORD stateFlags = 0; // DISPLAY_DEVICE_*
    POINT position = {};  // of the current settings; zero when they cannot be read

    DWORD width = 0;
    DWORD height = 0;
};

// Index of the adapter whose identifier has exactly this device name, or -1.
int FindAdapterByDeviceName(const std::vector<AdapterInfo>& adapters, const std::string& deviceName);

// Monitor records from display devices: mirroring drivers are skipped, and a record is
// kept only for a device attached to the desktop, with its rectangle (at 0, 0 for the
// primary device, else at the device's position; sized by the current settings) and the monitor that covers
// it
// (`monitorOf`). At most kMaxMonitors; the surplus is logged.
std::vector<MonitorInfo> MonitorsFromDisplayDevices(const std::vector<DisplayDeviceRecord>& devices,
                                                    const std::vector<AdapterInfo>& adapters,
                                                    HMONITOR (*monitorOf)(const RECT&));
// The same over the system's display devices.
std::vector<MonitorInfo> EnumerateDisplayDevices(const std::vector<AdapterInfo>& adapters);

// The second token of a path split at backslashes (empty tokens are skipped).
std::wstring GetSecondPathToken(const std::wstring& path);
