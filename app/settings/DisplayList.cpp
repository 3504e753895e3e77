// The settings dialog's display list: Direct3D adapters, their modes and monitors, and
// the monitor and mode combo boxes.
// windows.h comes before the headers that build on it.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <wbemidl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Engine/Language/Language.h"
#include "Engine/Utils/Log.h"
#include "Resource.h"
#include "SettingsDialog.h"

namespace
{
// Cap on both texts that can become a monitor's listed name: MonitorName cuts its result to this
// length, and BuildDisplayList cuts the adapter description to it.
constexpr std::size_t kMonitorNameLength = 127;
constexpr std::size_t kFriendlyNameLength = 64;

// Asks for the modes of one format by index. A mode whose query fails is skipped, so the result
// can be shorter than the count Direct3D reported, and it is empty when the adapter has no mode in
// that format.
std::vector<D3DDISPLAYMODE> EnumerateModes(IDirect3D9* d3d, UINT adapter, D3DFORMAT format)
{
    std::vector<D3DDISPLAYMODE> modes;
    const UINT count = d3d->GetAdapterModeCount(adapter, format);
    modes.reserve(count);
    for (UINT i = 0; i < count; ++i)
    {
        D3DDISPLAYMODE mode = {};
        if (SUCCEEDED(d3d->EnumAdapterModes(adapter, format, i, &mode)))
            modes.push_back(mode);
    }
    return modes;
}

// Tries the depth formats in the listed order and takes the first that the adapter supports as a
// depth surface and that matches the back buffer. The display and render target formats are the
// same here, hence backBuffer twice in the match test. On false, *depthStencil keeps the caller's
// value.
bool FindDepthStencilFormat(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, D3DFORMAT backBuffer,
                            D3DFORMAT* depthStencil)
{
    for (D3DFORMAT format : {D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D16})
    {
        if (SUCCEEDED(d3d->CheckDeviceFormat(adapter, type, backBuffer, D3DUSAGE_DEPTHSTENCIL,
                                             D3DRTYPE_SURFACE, format)) &&
            SUCCEEDED(d3d->CheckDepthStencilMatch(adapter, type, backBuffer, backBuffer, format)))
        {
            *depthStencil = format;
            return true;
        }
    }
    return false;
}

// Keeps ASCII and turns every other UTF-16 unit into a question mark, so a character stored as a
// surrogate pair yields two of them.
std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// The monitor's own name from its EDID, as WMI reports it.
std::string QueryMonitorFriendlyName(const DISPLAY_DEVICEW& device)
{
    // This token links the two sources: the device ID from EnumDisplayDevicesW and the WMI
    // instance name begin differently, as in MONITOR\ABC1234\... and DISPLAY\ABC1234\..., but
    // share the second part. Without a token nothing could be matched, so WMI is not asked at all.
    const std::wstring token = GetSecondPathToken(device.DeviceID);
    if (token.empty())
        return std::string();
    // COM must already be initialised on this thread. If it is not, creation fails and the empty
    // result makes MonitorName fall back to the device description.
    IWbemLocator* locator = nullptr;
    if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                reinterpret_cast<void**>(&locator))))
        return std::string();
    std::string name;
    IWbemServices* services = nullptr;
    BSTR space = SysAllocString(L"ROOT\\WMI");
    if (SUCCEEDED(locator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services)))
    {
        // WMI acts on behalf of the caller, so the proxy needs at least impersonation level before
        // a query is sent through it.
        CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                          RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
        BSTR language = SysAllocString(L"WQL");
        BSTR query = SysAllocString(L"SELECT * FROM WmiMonitorID");
        IEnumWbemClassObject* objects = nullptr;
        if (SUCCEEDED(services->ExecQuery(
                language, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, &objects)))
        {
            IWbemClassObject* object = nullptr;
            ULONG returned = 0;
            // The query returns at once and the results arrive while Next waits without a time
            // limit. At the end of the set Next returns a success code other than S_OK, which is
            // why the test is for S_OK and not SUCCEEDED.
            while (objects->Next(WBEM_INFINITE, 1, &object, &returned) == S_OK && returned == 1)
            {
                VARIANT instance;
                VariantInit(&instance);
                if (SUCCEEDED(object->Get(L"InstanceName", 0, &instance, nullptr, nullptr)) &&
                    instance.vt == VT_BSTR && GetSecondPathToken(instance.bstrVal) == token)
                {
                    // The limit starts at 64 and can only shrink: a reported length of 13 gives
                    // 13, 200 stays at 64, and a negative value becomes 0. If the property is null
                    // or can't be converted, 64 remains and the zero test in the loop ends the
                    // name.
                    std::size_t length = kFriendlyNameLength;
                    VARIANT lengthValue;
                    VariantInit(&lengthValue);
                    if (SUCCEEDED(
                            object->Get(L"UserFriendlyNameLength", 0, &lengthValue, nullptr, nullptr)) &&
                        lengthValue.vt != VT_NULL &&
                        SUCCEEDED(VariantChangeType(&lengthValue, &lengthValue, 0, VT_I4)))
                        length = std::min<std::size_t>(
                            length, static_cast<std::size_t>(std::max(0L, lengthValue.lVal)));
                    VariantClear(&lengthValue);
                    VARIANT array;
                    VariantInit(&array);
                    if (SUCCEEDED(object->Get(L"UserFriendlyName", 0, &array, nullptr, nullptr)) &&
                        (array.vt & VT_ARRAY) && array.parray)
                    {
                        // These start values describe an empty range, so if the bounds can't be
                        // read the loop below does not run.
                        LONG lower = 0, upper = -1;
                        SafeArrayGetLBound(array.parray, 1, &lower);
                        SafeArrayGetUBound(array.parray, 1, &upper);
                        std::string found;
                        for (LONG i = lower; i <= upper && found.size() < length; ++i)
                        {
                            // Zeroed first because SafeArrayGetElement writes only as many bytes
                            // as one array element has. With elements narrower than a LONG the
                            // upper bytes stay zero, and a failed read counts as the end of the
                            // name.
                            LONG element = 0;
                            VARIANT item;
                            VariantInit(&item);
                            // An array of variants needs its elements fetched as variants and
                            // converted one by one; other element types are copied straight into
                            // the integer.
                            if ((array.vt & VT_TYPEMASK) == VT_VARIANT)
                            {
                                if (SUCCEEDED(SafeArrayGetElement(array.parray, &i, &item)) &&
                                    SUCCEEDED(VariantChangeType(&item, &item, 0, VT_I4)))
                                    element = item.lVal;
                                VariantClear(&item);
                            }
                            else
                                SafeArrayGetElement(array.parray, &i, &element);
                            // The name is held as one character code per element and may be padded
                            // with zeros, so the first zero ends it: 68, 69, 76, 76, 0, 0 gives
                            // DELL.
                            if ((element & 0xFF) == 0)
                                break;
                            found += static_cast<char>(element & 0xFF);
                        }
                        name = found;
                    }
                    VariantClear(&array);
                }
                VariantClear(&instance);
                // Each successful Next hands over a new reference, which has to be released before
                // the pointer is overwritten by the next call.
                object->Release();
            }
            objects->Release();
        }
        SysFreeString(query);
        SysFreeString(language);
        services->Release();
    }
    SysFreeString(space);
    locator->Release();
    return name;
}

// The name under which a monitor is listed: its EDID name, else the description of
// the first active monitor device of its display device, else the device name.
std::string MonitorName(const MONITORINFOEXA& info)
{
    // Stays in place if the loop finds no active monitor.
    std::string name = info.szDevice;
    DISPLAY_DEVICEW device = {};
    device.cb = sizeof(device);
    const std::wstring deviceName(info.szDevice, info.szDevice + std::strlen(info.szDevice));
    // Given a display device's name instead of null, EnumDisplayDevicesW walks the monitors
    // attached to that device, and it returns zero once the index runs past the last.
    for (DWORD index = 0; EnumDisplayDevicesW(deviceName.c_str(), index, &device, 0); ++index)
    {
        if (device.StateFlags & DISPLAY_DEVICE_ACTIVE)
        {
            const std::string friendly = QueryMonitorFriendlyName(device);
            name = friendly.empty() ? Narrow(device.DeviceString) : friendly;
            break;
        }
        // Clearing the structure also clears its size field, which must be set again before the
        // next call.
        device = {};
        device.cb = sizeof(device);
    }
    if (name.size() > kMonitorNameLength)
        name.resize(kMonitorNameLength);
    return name;
}
} // namespace

// Handles each adapter in one pass: collect its modes, test each pixel format once, keep the modes
// whose format passed, then store the adapter together with its monitor. The combo box methods
// read m_Display and m_Caps, so this has to run before them. Fails if Direct3D 9 can't be created
// or if no adapter keeps a mode.
HRESULT CSettingsDlg::BuildDisplayList()
{
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d)
    {
        LogPrint(&g_Log, "Settings: no Direct3D 9; no display list\n");
        return E_FAIL;
    }
    // These are the capabilities of adapter 0; FillMonitorCombo takes the size of the adapter
    // group from them. The loop reads each adapter's own into a local.
    d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &m_Caps);
    const UINT adapterCount = d3d->GetAdapterCount();
    for (UINT ordinal = 0; ordinal < adapterCount; ++ordinal)
    {
        AdapterInfo adapter;
        adapter.ordinal = ordinal;
        D3DADAPTER_IDENTIFIER9 identifier = {};
        d3d->GetAdapterIdentifier(ordinal, 0, &identifier);
        adapter.description = identifier.Description;
        adapter.deviceName = identifier.DeviceName;
        d3d->GetAdapterDisplayMode(ordinal, &adapter.desktopMode);

        std::vector<DisplayModeInfo> collected = CollectAdapterModes(
            EnumerateModes(d3d, ordinal, D3DFMT_X8R8G8B8), EnumerateModes(d3d, ordinal, D3DFMT_R5G6B5));
        // The desktop format goes in first even if no collected mode uses it, because its test
        // also decides whether the adapter can run windowed. Other formats are added once each, so
        // many modes in two formats cost two rounds of device checks.
        std::vector<int> formats = {static_cast<int>(adapter.desktopMode.Format)};
        for (const DisplayModeInfo& mode : collected)
            if (std::find(formats.begin(), formats.end(), mode.format) == formats.end())
                formats.push_back(mode.format);

        D3DCAPS9 caps = {};
        d3d->GetDeviceCaps(ordinal, D3DDEVTYPE_HAL, &caps);
        struct Usable
        {
            int format;
            DWORD vertexProcessing;
            int depthStencil;
        };
        std::vector<Usable> usable;
        for (int format : formats)
        {
            const D3DFORMAT d3dFormat = static_cast<D3DFORMAT>(format);
            if (FAILED(d3d->CheckDeviceType(ordinal, D3DDEVTYPE_HAL, d3dFormat, d3dFormat, FALSE)))
                continue;
            // Hardware vertex processing is taken when the device reports hardware transform and
            // lighting and ConfirmDevice accepts it. Otherwise software processing is tried, and a
            // format accepted with neither is dropped.
            DWORD processing = 0;
            if ((caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) &&
                SUCCEEDED(ConfirmDevice(D3DDEVTYPE_HAL, D3DCREATE_HARDWARE_VERTEXPROCESSING, d3dFormat)))
                processing = D3DCREATE_HARDWARE_VERTEXPROCESSING;
            else if (SUCCEEDED(ConfirmDevice(D3DDEVTYPE_HAL, D3DCREATE_SOFTWARE_VERTEXPROCESSING, d3dFormat)))
                processing = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
            else
                continue;
            D3DFORMAT depth = D3DFMT_UNKNOWN;
            if (!FindDepthStencilFormat(d3d, ordinal, D3DDEVTYPE_HAL, d3dFormat, &depth))
                continue;
            usable.push_back({format, processing, static_cast<int>(depth)});
            // Reached only after the device type, vertex processing and depth format checks, so
            // windowed implies a complete setup for the desktop format.
            if (format == static_cast<int>(adapter.desktopMode.Format))
                adapter.windowed = true;
        }
        // The mode is a copy, so it can take the settings found for its format. A format occurs at
        // most once in usable, so a mode is added once or not at all, and the collected order is
        // kept.
        for (DisplayModeInfo mode : collected)
            for (const Usable& entry : usable)
                if (entry.format == mode.format)
                {
                    mode.vertexProcessing = entry.vertexProcessing;
                    mode.depthStencilFormat = entry.depthStencil;
                    adapter.modes.push_back(mode);
                }
        // A skipped adapter leaves no entry in m_Display, so a position there need not equal the
        // Direct3D ordinal. Code that needs the ordinal should take it from the adapter entry.
        if (adapter.modes.empty())
        {
            LogPrint(&g_Log, "Settings: adapter %u has no usable full-screen mode\n", ordinal);
            continue;
        }
        // Each adapter remembers the stored mode in its own list.
        adapter.rememberedMode =
            FindVideoMode(adapter.modes, m_Settings.Get("ModeWidth").GetUnsigned(),
                          m_Settings.Get("ModeHeight").GetUnsigned(), m_Settings.Get("ModeFormat").GetInt());
        MonitorInfo monitor;
        monitor.adapterDescription = adapter.description.substr(0, kMonitorNameLength);
        monitor.monitor = d3d->GetAdapterMonitor(ordinal);
        // The size field tells GetMonitorInfoA that this is the extended structure, the one with
        // room for the device name MonitorName starts from.
        MONITORINFOEXA info = {};
        info.cbSize = sizeof(info);
        if (monitor.monitor && GetMonitorInfoA(monitor.monitor, &info))
        {
            monitor.monitorName = MonitorName(info);
            monitor.rect = info.rcMonitor;
        }
        // Covers an adapter without a monitor handle or with a failed query, so that the list
        // doesn't show a blank line.
        if (monitor.monitorName.empty())
            monitor.monitorName = monitor.adapterDescription;
        m_Display.Add(std::move(adapter), std::move(monitor));
    }
    d3d->Release();
    if (m_Display.adapters.empty())
    {
        LogPrint(&g_Log, "Settings: no adapter offers a usable mode\n");
        return E_FAIL;
    }
    // The stored index may date from a setup with more monitors: with two monitors, 0 and 1 are
    // kept and 2 is reset to 0.
    if (m_Settings.Get("CurMonitor").GetUnsigned() >= m_Display.monitors.size())
        SetInt("CurMonitor", 0);
    LogPrint(&g_Log, "Settings: %u monitors, %u modes on the first\n",
             static_cast<unsigned>(m_Display.monitors.size()),
             static_cast<unsigned>(m_Display.adapters[0].modes.size()));
    return S_OK;
}

// Rebuilds the list from the current settings. Each item carries the entry's data value, which
// OnMonitorSelected later hands to ChooseMonitor to learn what was picked.
void CSettingsDlg::FillMonitorCombo()
{
    HWND combo = Item(IDC_MONITOR);
    SendMessageA(combo, CB_RESETCONTENT, 0, 0);
    SetChecked(IDC_BLANK_SCREENS, GetInt("ShowBlackScreens") != 0);
    const MonitorList list =
        BuildMonitorList(m_Display, m_Caps.NumberOfAdaptersInGroup, GetInt("CurMonitor"),
                         GetInt("EnableMultiMonitorMode") == 1, Translate("Multi-monitor: %s master"));
    Enable(IDC_BLANK_SCREENS, list.blankScreensEnabled);
    Enable(IDC_MONITOR, list.enabled);
    const unsigned codePage = SettingsLanguage().GetCodePage();
    for (std::size_t i = 0; i < list.entries.size(); ++i)
    {
        const MonitorEntry& entry = list.entries[i];
        // Monitor names come from the system; the multi-monitor texts from the table.
        const std::wstring wide =
            CLanguage::ToWide(entry.text, entry.data >= kMultiMonitorData && codePage ? codePage : CP_ACP);
        // The combo box decides where the text lands, so the item data and the selection use the
        // returned position and not i.
        const LRESULT position = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
        SendMessageA(combo, CB_SETITEMDATA, position, entry.data);
        if (static_cast<int>(i) == list.selected)
            SendMessageA(combo, CB_SETCURSEL, position, 0);
    }
}

// Refills the mode list for the monitor in CurMonitor, so that setting must be up to date before
// the call. The check box and the enabled state are set even when the monitor has no adapter; the
// list is then left empty.
void CSettingsDlg::FillVideoModeCombo()
{
    HWND combo = Item(IDC_MODE);
    SendMessageA(combo, CB_RESETCONTENT, 0, 0);
    const int monitor = GetInt("CurMonitor");
    // Looks for the monitor's own setting, with the plain name as the fallback for a monitor that
    // has none yet.
    auto value = [&](const char* name) {
        return m_Settings.GetWithFallback(PerMonitorName(name, monitor), name).GetInt();
    };
    const bool desktop = value("UseDesktopRes") != 0;
    const AdapterInfo* adapter = m_Display.AdapterOfMonitor(monitor);
    SetChecked(IDC_USE_DESKTOP, desktop);
    Enable(IDC_MODE, !desktop);
    if (!adapter)
        return;
    int selection = 0;
    if (desktop)
        selection = FindVideoMode(adapter->modes, adapter->desktopMode.Width, adapter->desktopMode.Height,
                                  static_cast<int>(adapter->desktopMode.Format));
    else
        selection = FindVideoMode(adapter->modes, static_cast<UINT>(value("ModeWidth")),
                                  static_cast<UINT>(value("ModeHeight")), value("ModeFormat"));
    for (std::size_t i = 0; i < adapter->modes.size(); ++i)
    {
        char text[64] = {};
        std::snprintf(text, sizeof(text), "%ld x %ld", static_cast<long>(adapter->modes[i].width),
                      static_cast<long>(adapter->modes[i].height));
        const LRESULT position = SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
        // The item data is the index into adapter->modes, which OnModeSelected and OnUseDesktopRes
        // rely on. Changing the order of the modes without refilling the list would break that
        // link.
        SendMessageA(combo, CB_SETITEMDATA, position, static_cast<LPARAM>(i));
        if (static_cast<int>(i) == selection)
            SendMessageA(combo, CB_SETCURSEL, position, 0);
    }
}

void CSettingsDlg::OnMonitorSelected()
{
    HWND combo = Item(IDC_MONITOR);
    const LRESULT selected = SendMessageA(combo, CB_GETCURSEL, 0, 0);
    if (selected == CB_ERR)
        return;
    const MonitorChoice choice =
        ChooseMonitor(static_cast<int>(SendMessageA(combo, CB_GETITEMDATA, selected, 0)));
    // Both settings are written before the refill because FillVideoModeCombo reads CurMonitor
    // again to find the adapter and its stored mode.
    SetInt("EnableMultiMonitorMode", choice.multiMonitor ? 1 : 0);
    SetInt("CurMonitor", choice.monitor);
    FillVideoModeCombo();
    Enable(IDC_BLANK_SCREENS, GetInt("EnableMultiMonitorMode") == 0);
}

// Stores the picked mode under the current monitor's own names, leaving the plain ones as they
// are. Without a selection, an adapter or a valid index nothing changes.
void CSettingsDlg::OnModeSelected()
{
    HWND combo = Item(IDC_MODE);
    const LRESULT selected = SendMessageA(combo, CB_GETCURSEL, 0, 0);
    const int monitor = GetInt("CurMonitor");
    AdapterInfo* adapter = m_Display.AdapterOfMonitor(monitor);
    if (selected == CB_ERR || !adapter)
        return;
    const int index = static_cast<int>(SendMessageA(combo, CB_GETITEMDATA, selected, 0));
    if (index < 0 || static_cast<std::size_t>(index) >= adapter->modes.size())
        return;
    // Lets OnUseDesktopRes return to this mode when the desktop resolution is switched off again.
    adapter->rememberedMode = index;
    const DisplayModeInfo& mode = adapter->modes[index];
    SetInt(PerMonitorName("ModeWidth", monitor), static_cast<int>(mode.width));
    SetInt(PerMonitorName("ModeHeight", monitor), static_cast<int>(mode.height));
    SetInt(PerMonitorName("ModeFormat", monitor), mode.format);
}

// Switches the shown mode between the desktop's and the remembered one. The stored width, height
// and format are not touched, and setting the selection by message sends no change notification,
// so OnModeSelected does not run.
void CSettingsDlg::OnUseDesktopRes()
{
    const bool on = IsChecked(IDC_USE_DESKTOP);
    const int monitor = GetInt("CurMonitor");
    SetInt(PerMonitorName("UseDesktopRes", monitor), on ? 1 : 0);
    Enable(IDC_MODE, !on);
    const AdapterInfo* adapter = m_Display.AdapterOfMonitor(monitor);
    if (!adapter)
        return;
    const int selection =
        on ? FindVideoMode(adapter->modes, adapter->desktopMode.Width, adapter->desktopMode.Height,
                           static_cast<int>(adapter->desktopMode.Format))
           : adapter->rememberedMode;
    HWND combo = Item(IDC_MODE);
    const int count = static_cast<int>(SendMessageA(combo, CB_GETCOUNT, 0, 0));
    // Compares the item data, since selection is an index into the modes and not a position in the
    // combo box.
    for (int position = 0; position < count; ++position)
        if (SendMessageA(combo, CB_GETITEMDATA, position, 0) == selection)
            SendMessageA(combo, CB_SETCURSEL, position, 0);
}
