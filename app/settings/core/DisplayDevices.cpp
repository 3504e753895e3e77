// Monitor records made from the system's display devices rather than from Direct3D.
#include <windows.h>

#include "DisplayModes.h"
#include "Engine/Utils/ExactName.h"
#include "Engine/Utils/Log.h"

namespace
{
// More display devices than this are not asked for: a system lists a handful.
constexpr DWORD kMaxDisplayDevices = 64;

// With MONITOR_DEFAULTTONULL a rectangle that touches no monitor gives null instead of the nearest
// or primary one.
HMONITOR MonitorOfRect(const RECT& rect)
{
    return MonitorFromRect(&rect, MONITOR_DEFAULTTONULL);
}

// The length is bounded by the array size, so a fixed field filled to its last character is not
// read past its end.
std::string Text(const char* text, std::size_t size)
{
    return std::string(text, strnlen(text, size));
}
} // namespace

int FindAdapterByDeviceName(const std::vector<AdapterInfo>& adapters, const std::string& deviceName)
{
    return FindByExactName(
        adapters.data(), adapters.size(), deviceName,
        [](const AdapterInfo& adapter) -> const std::string& { return adapter.deviceName; });
}

std::vector<MonitorInfo> MonitorsFromDisplayDevices(const std::vector<DisplayDeviceRecord>& devices,
                                                    const std::vector<AdapterInfo>& adapters,
                                                    HMONITOR (*monitorOf)(const RECT&))
{
    std::vector<MonitorInfo> monitors;
    std::size_t dropped = 0;
    for (const DisplayDeviceRecord& device : devices)
    {
        if ((device.stateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER) ||
            !(device.stateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP))
            continue;
        // Tested after the filter above, so the dropped count holds only devices that would
        // otherwise have been listed.
        if (monitors.size() == kMaxMonitors)
        {
            ++dropped;
            continue;
        }
        MonitorInfo monitor;
        monitor.adapterDescription = device.description;
        monitor.monitorName = device.monitorDescription;
        monitor.adapterIndex = FindAdapterByDeviceName(adapters, device.deviceName);
        const bool primary = (device.stateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) != 0;
        // The primary device defines the origin of the desktop, so its recorded position is not
        // consulted. Others may lie at negative coordinates: a 1280 wide device at x = -1280 gets
        // left -1280 and right 0.
        monitor.rect.left = primary ? 0 : device.position.x;
        monitor.rect.top = primary ? 0 : device.position.y;
        monitor.rect.right = monitor.rect.left + static_cast<LONG>(device.width);
        monitor.rect.bottom = monitor.rect.top + static_cast<LONG>(device.height);
        // Needs the finished rectangle, so it follows the four edges. Without a callback the
        // handle stays null and the rest of the record is still filled.
        monitor.monitor = monitorOf ? monitorOf(monitor.rect) : nullptr;
        monitors.push_back(monitor);
    }
    if (dropped > 0)
        LogPrint(&g_Log, "Settings: %u more display devices are not listed (at most %u)\n",
                 static_cast<unsigned>(dropped), static_cast<unsigned>(kMaxMonitors));
    return monitors;
}

// Gathers plain records from the system first, without judging them; MonitorsFromDisplayDevices
// then does the filtering and the limiting.
std::vector<MonitorInfo> EnumerateDisplayDevices(const std::vector<AdapterInfo>& adapters)
{
    std::vector<DisplayDeviceRecord> devices;
    for (DWORD index = 0; index < kMaxDisplayDevices; ++index)
    {
        DISPLAY_DEVICEA display = {};
        // The system requires the structure size to be set before the call; the same goes for the
        // monitor query and for dmSize below.
        display.cb = sizeof(display);
        // Device indexes run without gaps, so the first failure marks the end of the list.
        if (!EnumDisplayDevicesA(nullptr, index, &display, 0))
            break;
        DisplayDeviceRecord record;
        record.deviceName = Text(display.DeviceName, sizeof(display.DeviceName));
        record.description = Text(display.DeviceString, sizeof(display.DeviceString));
        record.stateFlags = display.StateFlags;
        DISPLAY_DEVICEA monitor = {};
        monitor.cb = sizeof(monitor);
        // Given a device name, the call lists that device's monitors, and index 0 is its first. On
        // failure the description stays empty and the device is still recorded.
        if (EnumDisplayDevicesA(display.DeviceName, 0, &monitor, 0))
            record.monitorDescription = Text(monitor.DeviceString, sizeof(monitor.DeviceString));
        DEVMODEA mode = {};
        mode.dmSize = sizeof(mode);
        // Fails for a device without current settings; position and size then stay zero, which
        // would make an empty rectangle.
        if (EnumDisplaySettingsA(display.DeviceName, ENUM_CURRENT_SETTINGS, &mode))
        {
            record.position = {mode.dmPosition.x, mode.dmPosition.y};
            record.width = mode.dmPelsWidth;
            record.height = mode.dmPelsHeight;
        }
        devices.push_back(record);
    }
    return MonitorsFromDisplayDevices(devices, adapters, &MonitorOfRect);
}
