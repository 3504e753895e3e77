// Which adapters can run the program, with which full-screen modes, vertex
// processing and depth format; and which monitors show the desktop.
#include "Internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Engine/Utils/ExactName.h"
#include "Engine/Utils/Log.h"
#include "Engine/Wallpaper/WallpaperMode.h"

// Fills the adapter and monitor tables and answers questions about them. EnumerateAdapters
// collects distinct display modes, sorts them with this comparison, tests which formats give a
// working device and depth buffer, and stores the modes whose format passed. EnumerateMonitors
// links monitors to those adapters by device name, so it has to run after EnumerateAdapters. The
// lookups then read the tables by index. The tables have a fixed size, and entries that do not fit
// are logged and left out.
int CompareDisplayModes(const void* a, const void* b)
{
    const D3DDISPLAYMODE& left = *static_cast<const D3DDISPLAYMODE*>(a);
    const D3DDISPLAYMODE& right = *static_cast<const D3DDISPLAYMODE*>(b);
    if (left.Width != right.Width)
        return left.Width < right.Width ? -1 : 1;
    if (left.Height != right.Height)
        return left.Height < right.Height ? -1 : 1;
    // Formats sort in descending order of their enum value: at equal size, D3DFMT_R5G6B5 (23)
    // comes before D3DFMT_X8R8G8B8 (22).
    if (left.Format != right.Format)
        return left.Format > right.Format ? -1 : 1;
    return 0;
}

// Appends a mode and returns true, or returns false if it is too small, already listed or beyond
// the capacity. The flag behind pFull is raised but never cleared here, so the caller has to start
// it at false; pFull may be null.
bool AddWorkingMode(D3DDISPLAYMODE* pModes, unsigned& count, const D3DDISPLAYMODE& mode, bool* pFull)
{
    // One short side is enough to reject a mode: 1024x400 fails on its height.
    if (mode.Width < 640 || mode.Height < 480)
        return false;
    // The search for duplicates comes before the capacity check, so a repeated mode in a full list
    // does not count as one left out.
    for (unsigned i = 0; i < count; ++i)
    {
        if (pModes[i].Width == mode.Width && pModes[i].Height == mode.Height &&
            pModes[i].Format == mode.Format)
            return false;
    }
    if (count >= kMaxWorkingModes)
    {
        if (pFull)
            *pFull = true;
        return false;
    }
    pModes[count] = mode;
    // The refresh rate plays no part in the comparison above, so 1920x1080 at 60 Hz and at 144 Hz
    // become one entry, and that entry must not claim either rate.
    pModes[count].RefreshRate = 0;
    ++count;
    return true;
}

// Asks about the hardware device of the default adapter, whichever adapter the program runs on.
bool IsDepthFormatSupported(IDirect3D9* pD3D, D3DFORMAT adapterFormat, D3DFORMAT depthFormat)
{
    return SUCCEEDED(pD3D->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, adapterFormat,
                                             D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, depthFormat));
}

// The usage flags narrow the question: with D3DUSAGE_RENDERTARGET, for instance, success means
// that such a texture can also be drawn into.
bool IsTextureFormatSupported(IDirect3D9* pD3D, D3DFORMAT adapterFormat, DWORD usage, D3DFORMAT textureFormat)
{
    return SUCCEEDED(pD3D->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, adapterFormat, usage,
                                             D3DRTYPE_TEXTURE, textureFormat));
}

// Takes the first format, in the order of the table, that meets the minimum depth and stencil bits
// and that the driver accepts. When none fits it returns false and leaves *pDepthFormat as it was.
bool CD3DApplication::ChooseDepthFormat(UINT ordinal, D3DDEVTYPE type, D3DFORMAT target,
                                        D3DFORMAT* pDepthFormat)
{
    const unsigned d = m_nMinDepthBits;
    const unsigned s = m_nMinStencilBits;
    struct Candidate
    {
        D3DFORMAT format;
        bool allowed;
    };
    // A format is allowed if it has at least the wanted bits. With d = 24 and s = 8 only D24S8
    // remains; with d = 16 and s = 0 all but D15S1 are tried, beginning with D32.
    const Candidate candidates[] = {
        {D3DFMT_D32, d <= 32 && s == 0},   {D3DFMT_D24X8, d <= 24 && s == 0},
        {D3DFMT_D24S8, d <= 24 && s <= 8}, {D3DFMT_D24X4S4, d <= 24 && s <= 4},
        {D3DFMT_D16, d <= 16 && s == 0},   {D3DFMT_D15S1, d <= 15 && s <= 1},
    };
    for (const Candidate& candidate : candidates)
    {
        if (!candidate.allowed)
            continue;
        // Both answers are needed: the first says that the depth surface can exist with this
        // display format, the second that it can be used together with a render target of that
        // format.
        if (SUCCEEDED(m_pD3D->CheckDeviceFormat(ordinal, type, target, D3DUSAGE_DEPTHSTENCIL,
                                                D3DRTYPE_SURFACE, candidate.format)) &&
            SUCCEEDED(m_pD3D->CheckDepthStencilMatch(ordinal, type, target, target, candidate.format)))
        {
            *pDepthFormat = candidate.format;
            return true;
        }
    }
    return false;
}

// Rebuilds the adapter table from m_pD3D, which must exist. An adapter is kept only if its
// hardware device has at least one usable mode; if none is kept, the result is
// ErrNoCompatibleDevices and no starting mode is chosen.
HRESULT CD3DApplication::EnumerateAdapters()
{
    m_nAdapterCount = 0;
    const UINT systemAdapters = m_pD3D->GetAdapterCount();
    for (UINT ordinal = 0; ordinal < systemAdapters; ++ordinal)
    {
        if (m_nAdapterCount >= kMaxAdapters)
        {
            LogPrint(&g_Log, "Warning: the adapter table holds %u adapters; adapters %u to %u are left out\n",
                     kMaxAdapters, ordinal, systemAdapters - 1);
            break;
        }
        // The count rises only for a usable adapter, so the next one reuses the slot of a rejected
        // one, and the memset removes what was left there. A record's index can therefore be lower
        // than its Direct3D ordinal.
        AdapterRecord& adapter = m_Adapters[m_nAdapterCount];
        std::memset(&adapter, 0, sizeof(adapter));
        m_pD3D->GetAdapterIdentifier(ordinal, 0, &adapter.Identifier);
        m_pD3D->GetAdapterDisplayMode(ordinal, &adapter.DesktopMode);

        // The desktop format has to stay at index 0, because confirmed[0] later decides whether
        // the device can run in a window.
        D3DFORMAT formats[kMaxCandidateFormats] = {adapter.DesktopMode.Format};
        unsigned formatCount = 1;
        D3DDISPLAYMODE modes[kMaxWorkingModes];
        unsigned modeCount = 0;
        bool modesFull = false;
        bool formatsFull = false;

        const D3DFORMAT modeFormats[] = {D3DFMT_R5G6B5, D3DFMT_X8R8G8B8};
        for (D3DFORMAT modeFormat : modeFormats)
        {
            const UINT available = m_pD3D->GetAdapterModeCount(ordinal, modeFormat);
            for (UINT m = 0; m < available; ++m)
            {
                D3DDISPLAYMODE mode = {};
                if (FAILED(m_pD3D->EnumAdapterModes(ordinal, modeFormat, m, &mode)))
                    continue;
                if (!AddWorkingMode(modes, modeCount, mode, &modesFull))
                    continue;
                // The format list must hold no duplicates: each entry is tested once below, and
                // its index links the arrays confirmed, behavior and depth.
                bool known = false;
                for (unsigned f = 0; f < formatCount; ++f)
                    known = known || formats[f] == mode.Format;
                if (known)
                    continue;
                if (formatCount < kMaxCandidateFormats)
                    formats[formatCount++] = mode.Format;
                else
                    formatsFull = true;
            }
        }
        if (modesFull)
            LogPrint(&g_Log, "Warning: adapter %u offers more than %u display modes; the rest are left out\n",
                     ordinal, kMaxWorkingModes);
        if (formatsFull)
            LogPrint(&g_Log, "Warning: adapter %u offers more than %u formats; the rest are left out\n",
                     ordinal, kMaxCandidateFormats);

        // Sorting before the records are written gives device.Modes the same order.
        std::qsort(modes, modeCount, sizeof(D3DDISPLAYMODE), CompareDisplayModes);

        DeviceRecord& device = adapter.Devices[0];
        device.DeviceType = D3DDEVTYPE_HAL;
        m_pD3D->GetDeviceCaps(ordinal, D3DDEVTYPE_HAL, &device.Caps);
        device.Description = "HAL";

        // Puts the version into one number for the comparison: 2.0 becomes 20 and 3.0 becomes 30,
        // and m_nMinPixelShaderVersion uses the same scale. A device below the minimum gets no
        // modes, which drops the adapter.
        const unsigned pixelShaderVersion = D3DSHADER_VERSION_MAJOR(device.Caps.PixelShaderVersion) * 10 +
                                            D3DSHADER_VERSION_MINOR(device.Caps.PixelShaderVersion);
        if (pixelShaderVersion >= m_nMinPixelShaderVersion)
        {
            bool confirmed[kMaxCandidateFormats] = {};
            DWORD behavior[kMaxCandidateFormats] = {};
            D3DFORMAT depth[kMaxCandidateFormats] = {};
            for (unsigned f = 0; f < formatCount; ++f)
            {
                // The last argument asks about full-screen use, with the same format for display
                // and back buffer.
                if (FAILED(m_pD3D->CheckDeviceType(ordinal, D3DDEVTYPE_HAL, formats[f], formats[f], FALSE)))
                    continue;
                // Hardware vertex processing is tried first. It needs transform and lighting in
                // hardware, a vertex shader version of at least 1 and the consent of
                // ConfirmDevice.
                if ((device.Caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) &&
                    D3DSHADER_VERSION_MAJOR(device.Caps.VertexShaderVersion) != 0 &&
                    SUCCEEDED(ConfirmDevice(device.Caps, D3DCREATE_HARDWARE_VERTEXPROCESSING, formats[f])))
                {
                    confirmed[f] = true;
                    behavior[f] = D3DCREATE_HARDWARE_VERTEXPROCESSING;
                }
                // Software processing is the fallback, reached only if the hardware path was not
                // confirmed.
                if (!confirmed[f] &&
                    SUCCEEDED(ConfirmDevice(device.Caps, D3DCREATE_SOFTWARE_VERTEXPROCESSING, formats[f])))
                {
                    confirmed[f] = true;
                    behavior[f] = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
                }
                // A format without a fitting depth buffer is withdrawn although the device
                // accepted it. If no depth buffer is wanted, depth[f] stays 0, which is
                // D3DFMT_UNKNOWN.
                if (confirmed[f] && m_bWantDepthBuffer &&
                    !ChooseDepthFormat(ordinal, D3DDEVTYPE_HAL, formats[f], &depth[f]))
                    confirmed[f] = false;
            }

            bool recordsFull = false;
            for (unsigned m = 0; m < modeCount; ++m)
            {
                for (unsigned f = 0; f < formatCount; ++f)
                {
                    if (formats[f] != modes[m].Format || !confirmed[f])
                        continue;
                    // Checked only for a mode that would be stored, so the warning appears only if
                    // a usable mode was really left out.
                    if (device.ModeCount >= kMaxModesPerDevice)
                    {
                        recordsFull = true;
                        break;
                    }
                    ModeRecord& record = device.Modes[device.ModeCount++];
                    record.Width = modes[m].Width;
                    record.Height = modes[m].Height;
                    record.Format = modes[m].Format;
                    record.BehaviorFlags = behavior[f];
                    record.DepthStencilFormat = depth[f];
                    // Formats are distinct, so no later entry can match this mode.
                    break;
                }
            }
            if (recordsFull)
                LogPrint(&g_Log, "Warning: adapter %u has more than %u usable modes; the rest are left out\n",
                         ordinal, kMaxModesPerDevice);
            if (confirmed[0])
            {
                device.CanDoWindowed = TRUE;
                device.Windowed = TRUE;
            }
            if (device.ModeCount > 0)
                adapter.DeviceCount = 1;
        }

        if (adapter.DeviceCount > 0)
            ++m_nAdapterCount;
    }

    if (m_nAdapterCount == 0)
        return ErrNoCompatibleDevices;

    // The program starts windowed on the first record, with the mode that matches the desktop's
    // size and format, or mode 0 if there is none.
    D3DDISPLAYMODE desktop = {};
    m_pD3D->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &desktop);
    m_Adapters[0].CurrentDevice = 0;
    DeviceRecord& device = m_Adapters[0].Devices[0];
    unsigned index = FindModeIndex(0, desktop.Width, desktop.Height, desktop.RefreshRate, desktop.Format);
    if (index >= device.ModeCount)
        index = 0;
    device.CurrentMode = index;
    m_bWindowed = 1;
    return S_OK;
}

// The refresh rate is ignored because AddWorkingMode sets it to 0 in the collected modes. The
// result is 0 both for a match at index 0 and for no match, so a caller cannot tell these apart.
unsigned CD3DApplication::FindModeIndex(unsigned adapter, UINT width, UINT height, UINT, D3DFORMAT format)
{
    if (adapter >= kMaxAdapters)
        return 0;
    const AdapterRecord& record = m_Adapters[adapter];
    const unsigned devices =
        record.DeviceCount < kMaxDevicesPerAdapter ? record.DeviceCount : kMaxDevicesPerAdapter;
    for (unsigned d = 0; d < devices; ++d)
    {
        const DeviceRecord& device = record.Devices[d];
        // The second limit keeps the loop inside the array even if the stored count is too large.
        for (unsigned m = 0; m < device.ModeCount && m < kMaxModesPerDevice; ++m)
        {
            const ModeRecord& mode = device.Modes[m];
            if (mode.Width == width && mode.Height == height && mode.Format == format)
                return m;
        }
    }
    return 0;
}

// The result is an index into the device's Modes; it is 0 for an adapter out of range or one
// without modes.
unsigned CD3DApplication::FindLargestMode(unsigned adapter)
{
    if (adapter >= kMaxAdapters)
        return 0;
    const AdapterRecord& record = m_Adapters[adapter];
    const unsigned devices =
        record.DeviceCount < kMaxDevicesPerAdapter ? record.DeviceCount : kMaxDevicesPerAdapter;
    UINT bestWidth = 0;
    UINT bestHeight = 0;
    unsigned best = 0;
    for (unsigned d = 0; d < devices; ++d)
    {
        const DeviceRecord& device = record.Devices[d];
        for (unsigned m = 0; m < device.ModeCount && m < kMaxModesPerDevice; ++m)
        {
            if (device.Modes[m].Width > bestWidth && device.Modes[m].Height > bestHeight)
            {
                bestWidth = device.Modes[m].Width;
                bestHeight = device.Modes[m].Height;
                best = m;
            }
        }
    }
    return best;
}

// Compares the current size with the one saved by EnumerateAdapters; a change of refresh rate or
// format alone is not passed on. Without a Direct3D object, with a bad index or after a failed
// query the answer is false.
bool CD3DApplication::HasDisplayModeChanged(unsigned adapter)
{
    if (!m_pD3D || adapter >= m_nAdapterCount || adapter >= kMaxAdapters)
        return false;
    D3DDISPLAYMODE current = {};
    if (FAILED(m_pD3D->GetAdapterDisplayMode(adapter, &current)))
        return false;
    const D3DDISPLAYMODE& stored = m_Adapters[adapter].DesktopMode;
    return DisplayModeDiffers(current.Width, current.Height, stored.Width, stored.Height);
}

// Copies the record into the next free slot. False means that the table is full, and
// EnumerateMonitors then stops searching.
bool CD3DApplication::AddMonitorRecord(const MonitorRecord& record)
{
    if (m_nMonitorCount >= kMaxMonitors)
    {
        LogPrint(&g_Log, "Warning: the monitor table holds %u monitors; monitor \"%s\" is left out\n",
                 kMaxMonitors, record.MonitorDescription);
        return false;
    }
    m_Monitors[m_nMonitorCount] = record;
    LogPrint(&g_Log, "Monitor %u found. l: %i r: %i t: %i b: %i %u Hz\n", m_nMonitorCount,
             static_cast<int>(record.Rect.left), static_cast<int>(record.Rect.right),
             static_cast<int>(record.Rect.top), static_cast<int>(record.Rect.bottom), record.RefreshRate);
    ++m_nMonitorCount;
    return true;
}

int CD3DApplication::FindAdapterByDeviceName(const std::string& deviceName) const
{
    const unsigned count = m_nAdapterCount < kMaxAdapters ? m_nAdapterCount : kMaxAdapters;
    // The identifier's name fills its buffer without a terminator at full length.
    return FindByExactName(m_Adapters, count, deviceName, [](const AdapterRecord& adapter) {
        const char* name = adapter.Identifier.DeviceName;
        return std::string(name, strnlen(name, sizeof(adapter.Identifier.DeviceName)));
    });
}

// Returns the index into m_Monitors, or -1 if no record holds the handle.
int CD3DApplication::FindMonitorIndex(HMONITOR monitor) const
{
    // A null handle names no monitor, also where a record holds none.
    if (!monitor)
        return -1;
    const unsigned count = m_nMonitorCount < kMaxMonitors ? m_nMonitorCount : kMaxMonitors;
    for (unsigned i = 0; i < count; ++i)
        if (m_Monitors[i].Monitor == monitor)
            return static_cast<int>(i);
    return -1;
}

// Rebuilds the monitor table from the system's display devices, going by number until the system
// reports no more.
void CD3DApplication::EnumerateMonitors()
{
    m_nMonitorCount = 0;
    for (DWORD number = 0;; ++number)
    {
        DISPLAY_DEVICEA device = {};
        device.cb = sizeof(device);
        if (!EnumDisplayDevicesA(nullptr, number, &device, 0))
            break;
        // Mirroring drivers are pseudo devices that copy drawing and have no monitor of their own.
        if (device.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER)
            continue;
        DISPLAY_DEVICEA monitor = {};
        monitor.cb = sizeof(monitor);
        // Only the first monitor of the device is asked for its name; if there is none, the
        // description stays empty.
        if (!EnumDisplayDevicesA(device.DeviceName, 0, &monitor, 0))
            monitor.DeviceString[0] = '\0';

        MonitorRecord record = {};
        std::snprintf(record.AdapterDescription, sizeof(record.AdapterDescription), "%s",
                      device.DeviceString);
        std::snprintf(record.MonitorDescription, sizeof(record.MonitorDescription), "%s",
                      monitor.DeviceString);
        // Stays -1 if the device's name belongs to no kept adapter, for example one that
        // EnumerateAdapters rejected.
        record.AdapterIndex = -1;
        for (unsigned i = 0; i < m_nAdapterCount; ++i)
        {
            if (std::strcmp(m_Adapters[i].Identifier.DeviceName, device.DeviceName) == 0)
            {
                record.AdapterIndex = static_cast<int>(i);
                break;
            }
        }

        if (!(device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP))
            continue;
        DEVMODEA mode = {};
        mode.dmSize = sizeof(mode);
        EnumDisplaySettingsA(device.DeviceName, ENUM_CURRENT_SETTINGS, &mode);
        // The primary monitor defines the origin of the desktop, so its corner stays at the 0, 0
        // of the cleared record. Others may lie at negative positions.
        if (!(device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE))
        {
            record.Rect.left = mode.dmPosition.x;
            record.Rect.top = mode.dmPosition.y;
        }
        // A monitor at x = -1920 with a width of 1920 gets right = 0, so it ends where the primary
        // one begins.
        record.Rect.right = record.Rect.left + static_cast<LONG>(mode.dmPelsWidth);
        record.Rect.bottom = record.Rect.top + static_cast<LONG>(mode.dmPelsHeight);
        // Gives null if the rectangle touches no monitor; CreateMainWindow skips such a record.
        record.Monitor = MonitorFromRect(&record.Rect, MONITOR_DEFAULTTONULL);
        record.RefreshRate = mode.dmDisplayFrequency;
        if (!AddMonitorRecord(record))
            break;
    }
}
