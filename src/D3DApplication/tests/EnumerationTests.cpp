// Adapter, mode and monitor enumeration: on the real Direct3D object of the test
// machine, and on a view of it that reports more adapters and modes than the tables
// hold, so that the clamping can be seen.
#include <d3d9.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "Engine/D3DApplication/D3DApplication.h"
#include "Engine/Utils/Log.h"
#include "TestApp.h"

namespace
{
using FrameworkTest::LogSince;

// The real Direct3D object, seen as `adapters` copies of adapter 0, each offering
// `modes` distinct display modes of at least 640 x 480 per format.
class ManyAdaptersD3D : public IDirect3D9
{
public:
    // The wrapped object is borrowed: no reference is taken here and none is released, so it must
    // outlive the view.
    ManyAdaptersD3D(IDirect3D9* pReal, UINT adapters, UINT modes)
        : m_pReal(pReal), m_nAdapters(adapters), m_nModes(modes)
    {
    }

    // The view keeps no reference count. AddRef and Release return a constant and leave the real
    // object alone, so the view can live on a test's stack and a Release by its user neither
    // destroys it nor drops a reference of the fixture.
    HRESULT WINAPI QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG WINAPI AddRef() override { return 1; }
    ULONG WINAPI Release() override { return 1; }
    HRESULT WINAPI RegisterSoftwareDevice(void*) override { return E_NOTIMPL; }
    // The count can exceed what the machine has because the forwarding methods below ignore the
    // adapter index they are given and ask about adapter 0 instead. Adapter 11 of 12 thus answers
    // with the real capabilities of adapter 0.
    UINT WINAPI GetAdapterCount() override { return m_nAdapters; }
    HRESULT WINAPI GetAdapterIdentifier(UINT, DWORD flags, D3DADAPTER_IDENTIFIER9* pIdentifier) override
    {
        return m_pReal->GetAdapterIdentifier(0, flags, pIdentifier);
    }
    // The same number holds for each format asked about, so an enumeration that tries two formats
    // meets twice this many modes.
    UINT WINAPI GetAdapterModeCount(UINT, D3DFORMAT) override { return m_nModes; }
    HRESULT WINAPI EnumAdapterModes(UINT, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* pMode) override
    {
        // Modes come in pairs that share a width and differ in refresh rate: modes 0 and 1 are 640
        // wide at 60 and 75 Hz, modes 2 and 3 are 648 wide. With 40 modes the last width is 640 +
        // 8 * 19 = 792, which makes 20 sizes. The index is not range-checked, so callers keep to
        // the count above.
        pMode->Width = 640 + 8 * (mode / 2);
        pMode->Height = 480;
        pMode->RefreshRate = mode % 2 ? 75 : 60;
        pMode->Format = format;
        return D3D_OK;
    }
    HRESULT WINAPI GetAdapterDisplayMode(UINT, D3DDISPLAYMODE* pMode) override
    {
        return m_pReal->GetAdapterDisplayMode(0, pMode);
    }
    HRESULT WINAPI CheckDeviceType(UINT, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT back,
                                   BOOL windowed) override
    {
        return m_pReal->CheckDeviceType(0, type, display, back, windowed);
    }
    HRESULT WINAPI CheckDeviceFormat(UINT, D3DDEVTYPE type, D3DFORMAT adapter, DWORD usage,
                                     D3DRESOURCETYPE rt, D3DFORMAT format) override
    {
        return m_pReal->CheckDeviceFormat(0, type, adapter, usage, rt, format);
    }
    HRESULT WINAPI CheckDeviceMultiSampleType(UINT, D3DDEVTYPE type, D3DFORMAT format, BOOL windowed,
                                              D3DMULTISAMPLE_TYPE ms, DWORD* pLevels) override
    {
        return m_pReal->CheckDeviceMultiSampleType(0, type, format, windowed, ms, pLevels);
    }
    HRESULT WINAPI CheckDepthStencilMatch(UINT, D3DDEVTYPE type, D3DFORMAT adapter, D3DFORMAT target,
                                          D3DFORMAT depth) override
    {
        return m_pReal->CheckDepthStencilMatch(0, type, adapter, target, depth);
    }
    HRESULT WINAPI CheckDeviceFormatConversion(UINT, D3DDEVTYPE type, D3DFORMAT source,
                                               D3DFORMAT target) override
    {
        return m_pReal->CheckDeviceFormatConversion(0, type, source, target);
    }
    HRESULT WINAPI GetDeviceCaps(UINT, D3DDEVTYPE type, D3DCAPS9* pCaps) override
    {
        return m_pReal->GetDeviceCaps(0, type, pCaps);
    }
    HMONITOR WINAPI GetAdapterMonitor(UINT) override { return m_pReal->GetAdapterMonitor(0); }
    // The first `RefusedCreations` creations fail; later ones make a real device.
    HRESULT WINAPI CreateDevice(UINT, D3DDEVTYPE type, HWND focus, DWORD behavior,
                                D3DPRESENT_PARAMETERS* pParameters, IDirect3DDevice9** ppDevice) override
    {
        // Each attempt is counted, the successful ones too. With RefusedCreations at 1 the first
        // call compares 0 < 1 and fails, the second compares 1 < 1 and reaches the real object.
        if (Creations++ < RefusedCreations)
            return E_NOTIMPL;
        return m_pReal->CreateDevice(0, type, focus, behavior, pParameters, ppDevice);
    }

    // The default is the largest unsigned value, so a view refuses every creation a test could
    // make until the test lowers it.
    unsigned RefusedCreations = ~0u;
    unsigned Creations = 0;

private:
    IDirect3D9* m_pReal;
    UINT m_nAdapters;
    UINT m_nModes;
};

// Clearing the pointer after the release keeps the app from holding a dead device, and lets a test
// tell from a non-null pointer that a later InitDevice made a new one. A null device is accepted.
void SafeReleaseDevice(CD3DApplication& app)
{
    if (app.m_pd3dDevice)
        app.m_pd3dDevice->Release();
    app.m_pd3dDevice = nullptr;
}

// An application whose device check can refuse a kind of vertex processing.
class PickyApp : public FrameworkTest::TestApp
{
public:
    HRESULT ConfirmDevice(const D3DCAPS9&, DWORD behavior, D3DFORMAT) override
    {
        // One shared bit is enough to refuse, so a mask of both the hardware and the software flag
        // turns down either kind of processing.
        return (behavior & Refused) ? E_FAIL : S_OK;
    }
    DWORD Refused = 0;
};

// Each test gets its own Direct3D object from this fixture. The apps in the tests borrow the
// pointer and set theirs back to null, while the one reference is given up in TearDown.
class Enumeration : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(m_pD3D, nullptr);
    }
    void TearDown() override
    {
        // A failed assertion in SetUp skips the test body but not TearDown, so the pointer can
        // still be null here.
        if (m_pD3D)
            m_pD3D->Release();
    }
    IDirect3D9* m_pD3D = nullptr;
};

// The mode checks are relations, not fixed sizes, because the list depends on the machine the test
// runs on.
TEST_F(Enumeration, RealAdapterGivesSortedDistinctModesAndTheDesktopMode)
{
    PickyApp app;
    app.m_pD3D = m_pD3D;
    ASSERT_EQ(app.EnumerateAdapters(), S_OK);
    app.m_pD3D = nullptr;

    ASSERT_GE(app.m_nAdapterCount, 1u);
    EXPECT_EQ(app.m_bWindowed, 1);
    const DeviceRecord& device = app.m_Adapters[0].Devices[0];
    EXPECT_EQ(app.m_Adapters[0].DeviceCount, 1u);
    EXPECT_EQ(device.DeviceType, D3DDEVTYPE_HAL);
    EXPECT_STREQ(device.Description, "HAL");
    EXPECT_TRUE(device.CanDoWindowed);
    ASSERT_GT(device.ModeCount, 0u);
    for (unsigned m = 0; m < device.ModeCount; ++m)
    {
        const ModeRecord& mode = device.Modes[m];
        EXPECT_GE(mode.Width, 640u);
        EXPECT_GE(mode.Height, 480u);
        EXPECT_NE(mode.DepthStencilFormat, D3DFMT_UNKNOWN) << "a depth buffer is wanted by default";
        if (m > 0)
        {
            // The refresh rate is set to 0 on both sides, so the comparison rests on size and
            // format. Demanding strictly less between neighbours proves two things at once: the
            // list is sorted, and no size and format pair occurs twice, even if the adapter offers
            // it at several rates.
            const D3DDISPLAYMODE a = {device.Modes[m - 1].Width, device.Modes[m - 1].Height, 0,
                                      device.Modes[m - 1].Format};
            const D3DDISPLAYMODE b = {mode.Width, mode.Height, 0, mode.Format};
            EXPECT_LT(CompareDisplayModes(&a, &b), 0) << "modes " << m - 1 << " and " << m;
        }
    }
    D3DDISPLAYMODE desktop = {};
    m_pD3D->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &desktop);
    // CurrentMode is an index into this device's own mode list, and the search by size and format
    // below must arrive at the same index.
    const ModeRecord& current = device.Modes[device.CurrentMode];
    EXPECT_EQ(current.Width, desktop.Width);
    EXPECT_EQ(current.Height, desktop.Height);
    EXPECT_EQ(app.FindModeIndex(0, desktop.Width, desktop.Height, 0, desktop.Format), device.CurrentMode);
    // A size that is not in the list gives index 0, the same value as a match on the first mode,
    // so a caller can't tell the two apart by the result alone.
    EXPECT_EQ(app.FindModeIndex(0, 12345, 678, 0, desktop.Format), 0u);
    const ModeRecord& largest = device.Modes[app.FindLargestMode(0)];
    // A mode counts against the choice only if it is larger in both directions. Next to 1920 x
    // 1080, a 1600 x 1200 mode is taller but narrower, so either could be the largest.
    for (unsigned m = 0; m < device.ModeCount; ++m)
        EXPECT_FALSE(device.Modes[m].Width > largest.Width && device.Modes[m].Height > largest.Height);
}

// The wallpaper's restart test: a change in size counts, other fields of the mode do not,
// and an adapter the enumeration did not record never reports a change.
TEST_F(Enumeration, TheDisplayModeHasChangedWhenItsSizeDiffersFromTheEnumeratedOne)
{
    PickyApp app;
    app.m_pD3D = m_pD3D;
    ASSERT_EQ(app.EnumerateAdapters(), S_OK);
    ASSERT_GE(app.m_nAdapterCount, 1u);
    // This copy is the base for every case below, since the loop overwrites the record inside the
    // app.
    const D3DDISPLAYMODE desktop = app.m_Adapters[0].DesktopMode;
    ASSERT_GT(desktop.Width, 0u);
    const struct
    {
        const char* label;
        int wider, taller;
        bool otherRateAndFormat;
        unsigned adapter;
        bool changed;
    } cases[] = {
        {"as enumerated", 0, 0, false, 0, false},
        {"wider", 1, 0, false, 0, true},
        {"narrower", -1, 0, false, 0, true},
        {"taller", 0, 1, false, 0, true},
        {"other rate and format", 0, 0, true, 0, false},
        {"an adapter not enumerated", 1, 0, false, app.m_nAdapterCount, false},
        {"an adapter past the table", 1, 0, false, kMaxAdapters + 5, false},
    };
    // The real display is left as it is. The test shifts the enumerated record instead, so a
    // stored width one pixel off looks to the app like a desktop that was resized after the
    // enumeration.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        D3DDISPLAYMODE stored = desktop;
        // The sum is done in signed numbers because the offset can be -1; the assertion above that
        // the width is not 0 keeps the result from going below zero.
        stored.Width = static_cast<UINT>(static_cast<int>(stored.Width) + c.wider);
        stored.Height = static_cast<UINT>(static_cast<int>(stored.Height) + c.taller);
        if (c.otherRateAndFormat)
        {
            stored.RefreshRate += 15;
            // Whichever format is stored, the other one is picked, so this case really does differ
            // in format.
            stored.Format = stored.Format == D3DFMT_X8R8G8B8 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8;
        }
        app.m_Adapters[0].DesktopMode = stored;
        EXPECT_EQ(app.HasDisplayModeChanged(c.adapter), c.changed);
    }
    // Without Direct3D nothing can be compared.
    app.m_pD3D = nullptr;
    // The last case leaves the record equal to the real mode, so the result here shows no more
    // than that a null Direct3D pointer gives false and no crash.
    EXPECT_FALSE(app.HasDisplayModeChanged(0));
}

// The expected results are worked out from the real capabilities, so the same table holds on
// machines with and without hardware vertex processing.
TEST_F(Enumeration, VertexProcessingDepthAndShaderVersionDecideWhatIsUsable)
{
    D3DCAPS9 caps = {};
    m_pD3D->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps);
    // Both conditions are needed: the transform and lighting bit, and a vertex shader version
    // whose major part is not 0. If either is missing, software processing is the expected choice
    // even when nothing is refused.
    const bool hardwareOffered = (caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) &&
                                 D3DSHADER_VERSION_MAJOR(caps.VertexShaderVersion) != 0;
    // The version is packed as ten times the major part plus the minor part, so 3.0 becomes 30.
    // That puts the "just met" case at 30 and the "too old" case at 31, one step on each side of
    // the limit.
    const unsigned pixelShader = D3DSHADER_VERSION_MAJOR(caps.PixelShaderVersion) * 10 +
                                 D3DSHADER_VERSION_MINOR(caps.PixelShaderVersion);

    struct Case
    {
        const char* name;
        DWORD refused;
        unsigned minPixelShader;
        unsigned minStencil;
        HRESULT result;
        DWORD behavior;
    };
    // Refusing hardware alone must lead to software processing, not to failure. Failure is
    // expected when no kind of processing is left, or when the shader or stencil minimum can't be
    // met.
    const Case cases[] = {
        {"everything accepted", 0, 0, 0, S_OK,
         hardwareOffered ? DWORD(D3DCREATE_HARDWARE_VERTEXPROCESSING)
                         : DWORD(D3DCREATE_SOFTWARE_VERTEXPROCESSING)},
        {"hardware refused", D3DCREATE_HARDWARE_VERTEXPROCESSING, 0, 0, S_OK,
         D3DCREATE_SOFTWARE_VERTEXPROCESSING},
        {"everything refused", D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_SOFTWARE_VERTEXPROCESSING, 0,
         0, ErrNoCompatibleDevices, 0},
        {"pixel shader just met", 0, pixelShader, 0, S_OK,
         hardwareOffered ? DWORD(D3DCREATE_HARDWARE_VERTEXPROCESSING)
                         : DWORD(D3DCREATE_SOFTWARE_VERTEXPROCESSING)},
        {"pixel shader too old", 0, pixelShader + 1, 0, ErrNoCompatibleDevices, 0},
        {"no depth format has 9 stencil bits", 0, 0, 9, ErrNoCompatibleDevices, 0},
    };
    for (const Case& c : cases)
    {
        // A new app for each case keeps the limits and adapter records of one case out of the
        // next.
        PickyApp app;
        app.Refused = c.refused;
        app.m_nMinPixelShaderVersion = c.minPixelShader;
        app.m_nMinStencilBits = c.minStencil;
        app.m_pD3D = m_pD3D;
        EXPECT_EQ(app.EnumerateAdapters(), c.result) << c.name;
        app.m_pD3D = nullptr;
        // A failed enumeration must leave an adapter count of 0, so there is no record whose flags
        // could be read.
        if (c.result == S_OK)
            EXPECT_EQ(app.m_Adapters[0].Devices[0].Modes[0].BehaviorFlags, c.behavior) << c.name;
        else
            EXPECT_EQ(app.m_nAdapterCount, 0u) << c.name;
    }
}

// The test walks the candidates itself and expects the app to choose the first one the adapter
// supports.
TEST_F(Enumeration, DepthFormatIsTheDeepestTheAdapterOffers)
{
    PickyApp app;
    app.m_pD3D = m_pD3D;
    D3DDISPLAYMODE desktop = {};
    m_pD3D->GetAdapterDisplayMode(0, &desktop);
    D3DFORMAT chosen = D3DFMT_UNKNOWN;
    ASSERT_TRUE(app.ChooseDepthFormat(0, D3DDEVTYPE_HAL, desktop.Format, &chosen));
    // The order is the preference. D24X8 stands before D24S8, so without a stencil minimum the
    // format with no stencil wins when both are supported.
    const D3DFORMAT order[] = {D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D16};
    for (D3DFORMAT format : order)
    {
        // A format must pass two questions: whether it can be a depth-stencil surface under the
        // desktop format, and whether it works together with a render target of that format.
        // Passing the first alone doesn't make it usable.
        const bool supported =
            SUCCEEDED(m_pD3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, desktop.Format, D3DUSAGE_DEPTHSTENCIL,
                                                D3DRTYPE_SURFACE, format)) &&
            SUCCEEDED(
                m_pD3D->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, desktop.Format, desktop.Format, format));
        if (supported)
        {
            EXPECT_EQ(chosen, format);
            break;
        }
    }
    // With a minimum of 8 stencil bits, D32, D24X8 and D16 drop out with none and D24X4S4 with 4,
    // which leaves D24S8 as the one candidate in the list. The test therefore needs an adapter
    // that supports it.
    app.m_nMinStencilBits = 8;
    ASSERT_TRUE(app.ChooseDepthFormat(0, D3DDEVTYPE_HAL, desktop.Format, &chosen));
    EXPECT_EQ(chosen, D3DFMT_D24S8);
    app.m_pD3D = nullptr;
}

TEST_F(Enumeration, SurplusAdaptersAndModesAreDroppedWithALogLine)
{
    // The first case fits both tables. The second has 12 adapters for a table of 10, and the third
    // has 200 modes per format, which is 100 sizes in each of two formats.
    const struct
    {
        UINT adapters, modes;
        unsigned expectedAdapters;
        bool adapterWarning, modeWarning;
    } cases[] = {
        {3, 40, 3, false, false},
        {12, 40, kMaxAdapters, true, false},
        {2, 200, 2, false, true},
    };
    for (const auto& c : cases)
    {
        ManyAdaptersD3D many(m_pD3D, c.adapters, c.modes);
        PickyApp app;
        app.m_pD3D = &many;
        // The log is shared and keeps growing, so its length is noted before the enumeration and
        // only the text after that point is searched. Otherwise a warning from an earlier case
        // would be found again.
        const std::size_t mark = g_Log.GetText().size();
        ASSERT_EQ(app.EnumerateAdapters(), S_OK);
        app.m_pD3D = nullptr;
        const std::string log = LogSince(mark);
        EXPECT_EQ(app.m_nAdapterCount, c.expectedAdapters) << c.adapters;
        for (unsigned a = 0; a < app.m_nAdapterCount; ++a)
        {
            // Each synthetic size comes at two refresh rates in both formats: one entry per
            // size and format, R5G6B5 first, until the working list is full.
            const DeviceRecord& device = app.m_Adapters[a].Devices[0];
            EXPECT_LE(device.ModeCount, kMaxWorkingModes);
            // Counting the X8R8G8B8 entries shows where the cut falls: they come after the R5G6B5
            // ones, so they are the ones lost when the list fills up.
            unsigned deep = 0;
            for (unsigned m = 0; m < device.ModeCount; ++m)
                deep += device.Modes[m].Format == D3DFMT_X8R8G8B8 ? 1 : 0;
            const unsigned sizes = c.modes / 2;
            // The R5G6B5 sizes take their places first and the rest is room for the second format.
            // With a list of 115, as the warning below words it, 100 sizes leave room for 15,
            // while 20 sizes leave 95 and all 20 fit. The test before the subtraction keeps the
            // unsigned value from wrapping.
            const unsigned room = kMaxWorkingModes > sizes ? kMaxWorkingModes - sizes : 0;
            EXPECT_EQ(deep, sizes < room ? sizes : room) << "adapter " << a;
        }
        // The comparison works both ways: the line must be there in the case that overflows and
        // must be absent in the others. Of 12 adapters, indices 0 to 9 are kept, so 10 and 11 are
        // named.
        EXPECT_EQ(
            log.find("Warning: the adapter table holds 10 adapters; adapters 10 to 11 are left out\n") !=
                std::string::npos,
            c.adapterWarning)
            << log;
        EXPECT_EQ(
            log.find("Warning: adapter 0 offers more than 115 display modes; the rest are left out\n") !=
                std::string::npos,
            c.modeWarning)
            << log;
    }
}

// There is no fixture here, so the app's pointer holds the test's own reference. It is released
// after both enumerations have run, and the records are read afterwards without Direct3D.
TEST(Monitors, TheDesktopMonitorIsFoundAtTheOriginWithItsAdapter)
{
    PickyApp app;
    app.m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(app.m_pD3D, nullptr);
    ASSERT_EQ(app.EnumerateAdapters(), S_OK);
    const std::size_t mark = g_Log.GetText().size();
    app.EnumerateMonitors();
    app.m_pD3D->Release();
    app.m_pD3D = nullptr;

    ASSERT_GE(app.m_nMonitorCount, 1u);
    const MonitorRecord& primary = app.m_Monitors[0];
    // Windows places the primary monitor's top left corner at the origin, so its right and bottom
    // edges equal the screen metrics.
    EXPECT_EQ(primary.Rect.left, 0);
    EXPECT_EQ(primary.Rect.top, 0);
    EXPECT_EQ(primary.Rect.right, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(primary.Rect.bottom, GetSystemMetrics(SM_CYSCREEN));
    EXPECT_NE(primary.Monitor, nullptr);
    EXPECT_EQ(primary.AdapterIndex, 0);
    // The line lists left, right, top, bottom, which is not the order of the rectangle's fields.
    // The refresh rate is taken from the record, as the test has no fixed value to expect.
    const std::string expected =
        FormatString("Monitor 0 found. l: 0 r: %i t: 0 b: %i %u Hz\n", GetSystemMetrics(SM_CXSCREEN),
                     GetSystemMetrics(SM_CYSCREEN), primary.RefreshRate);
    EXPECT_NE(LogSince(mark).find(expected), std::string::npos) << LogSince(mark);
}

TEST(Monitors, AFullTableDropsFurtherMonitorsWithALogLine)
{
    PickyApp app;
    const std::size_t mark = g_Log.GetText().size();
    // Three records more than the table holds are offered. With 9 places, indices 0 to 8 are
    // accepted and 9 to 11 must return false.
    for (unsigned i = 0; i < kMaxMonitors + 3; ++i)
    {
        MonitorRecord record = {};
        std::snprintf(record.MonitorDescription, sizeof(record.MonitorDescription), "Screen %u", i);
        // The monitors stand side by side, 800 wide, so number 8 spans 6400 to 7200. The record
        // was zeroed, which is why its log line ends in 0 Hz.
        record.Rect = {static_cast<LONG>(i) * 800, 0, static_cast<LONG>(i) * 800 + 800, 600};
        record.AdapterIndex = -1;
        EXPECT_EQ(app.AddMonitorRecord(record), i < kMaxMonitors) << i;
    }
    EXPECT_EQ(app.m_nMonitorCount, kMaxMonitors);
    EXPECT_STREQ(app.m_Monitors[kMaxMonitors - 1].MonitorDescription, "Screen 8");
    const std::string log = LogSince(mark);
    EXPECT_NE(log.find("Monitor 8 found. l: 6400 r: 7200 t: 0 b: 600 0 Hz\n"), std::string::npos);
    EXPECT_NE(log.find("Warning: the monitor table holds 9 monitors; monitor \"Screen 9\" is left out\n"),
              std::string::npos);
    // A dropped monitor gets the warning but not the "found" line as well.
    EXPECT_EQ(log.find("Monitor 9 found."), std::string::npos);
}
// The adapter of a display device name and the record of a monitor handle: on the
// enumeration of the test machine, and on records that hold two adapters, one of them
// named to the last byte of its buffer with no terminator, and a monitor without a handle.
TEST(Monitors, AnAdapterIsFoundByItsExactDeviceNameAndAMonitorRecordByItsHandle)
{
    PickyApp real;
    real.m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(real.m_pD3D, nullptr);
    ASSERT_EQ(real.EnumerateAdapters(), S_OK);
    real.EnumerateMonitors();
    real.m_pD3D->Release();
    real.m_pD3D = nullptr;
    ASSERT_GE(real.m_nAdapterCount, 1u);
    ASSERT_GE(real.m_nMonitorCount, 1u);
    const std::string realName = real.m_Adapters[0].Identifier.DeviceName;
    ASSERT_FALSE(realName.empty()) << "the adapter has no device name to look for";
    std::string lowerName = realName;
    for (char& c : lowerName)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Without this check the lower case search below could look for the unchanged name, and its
    // expected -1 would be wrong.
    ASSERT_NE(lowerName, realName) << "the device name has no letters to change";
    const HMONITOR desktop = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTONULL);
    ASSERT_NE(desktop, nullptr);

    PickyApp made;
    // The count is set by hand and no enumeration runs. Record 2 is filled in below but lies
    // outside the count, so finding it would show a search that runs past the valid records.
    made.m_nAdapterCount = 2;
    std::strcpy(made.m_Adapters[0].Identifier.DeviceName, "\\\\.\\DISPLAY1");
    // 32 characters, the whole buffer, and letters in the bytes after it: no terminator.
    const char* const longName = "\\\\.\\DISPLAY2-AND-ITS-LONG-TAIL-X";
    // The name must fill the buffer exactly. One character fewer would leave a zero byte at the
    // end, and the case without a terminator would not be tested.
    ASSERT_EQ(std::strlen(longName), sizeof(made.m_Adapters[1].Identifier.DeviceName));
    std::memcpy(made.m_Adapters[1].Identifier.DeviceName, longName, std::strlen(longName));
    // The driver version follows the device name in the structure. Filled with bytes that are not
    // zero, it makes an unbounded read run on past the name and yield a longer string, which would
    // not match.
    made.m_Adapters[1].Identifier.DriverVersion.QuadPart = 0x4141414141414141;
    std::strcpy(made.m_Adapters[2].Identifier.DeviceName, "\\\\.\\DISPLAY3"); // past the count
    MonitorRecord record = {};
    // The record without a handle goes in first, so it has index 0 and the desktop's has index 1.
    // A plain comparison would match a null handle to record 0, yet the search for null must give
    // -1.
    record.Monitor = nullptr;
    made.AddMonitorRecord(record);
    record.Monitor = desktop;
    made.AddMonitorRecord(record);

    struct NameCase
    {
        const char* what;
        const CD3DApplication& app;
        std::string name;
        int index;
    };
    // The match is exact and case-sensitive: a shorter name that is a prefix and a longer one that
    // starts with the stored name both fail.
    const NameCase names[] = {
        {"the machine's own adapter", real, realName, 0},
        {"its name in lower case", real, lowerName, -1},
        {"an empty name", real, "", -1},
        {"the first made adapter", made, "\\\\.\\DISPLAY1", 0},
        {"a name that begins like it", made, "\\\\.\\DISPLAY", -1},
        {"a name that goes on past it", made, "\\\\.\\DISPLAY10", -1},
        {"a name filling its whole buffer", made, longName, 1},
        {"an adapter past the count", made, "\\\\.\\DISPLAY3", -1},
    };
    for (const NameCase& c : names)
        EXPECT_EQ(c.app.FindAdapterByDeviceName(c.name), c.index) << c.what;

    struct MonitorCase
    {
        const char* what;
        const FrameworkTest::TestApp& app;
        HMONITOR monitor;
        int index;
    };
    const MonitorCase monitors[] = {
        {"the desktop's monitor", real, desktop, 0},
        {"a handle no monitor has", real, reinterpret_cast<HMONITOR>(static_cast<INT_PTR>(0x7ff0)), -1},
        {"the second made record", made, desktop, 1},
        {"no handle, though a record holds none", made, nullptr, -1},
    };
    for (const MonitorCase& c : monitors)
        EXPECT_EQ(c.app.FindMonitorIndex(c.monitor), c.index) << c.what;
}

// A refused creation is tried again windowed, then in 640 x 480 x 16, each step with
// its log lines; when all are refused the creation fails with the error and no device.
TEST_F(Enumeration, DeviceCreationFallsBackInOrder)
{
    FrameworkTest::TestApp app;
    ASSERT_EQ(FrameworkTest::CreateWindowed(app, 64, 48), S_OK);
    // The app's own object is set aside and must be put back before closing. The view is declared
    // after the app and so is destroyed first, which would leave the app with a dangling pointer.
    IDirect3D9* pOwn = app.m_pD3D;
    ManyAdaptersD3D view(m_pD3D, 1, 4);
    app.m_pD3D = &view;

    SafeReleaseDevice(app);
    view.RefusedCreations = ~0u;
    // Starting in full screen makes the windowed attempt a step of its own, so the three refused
    // creations are full screen, windowed and 640x480x16.
    app.m_bWindowed = FALSE;
    std::size_t mark = g_Log.GetText().size();
    EXPECT_EQ(app.InitDevice(), E_NOTIMPL);
    std::string log = LogSince(mark);
    EXPECT_EQ(view.Creations, 3u);
    const std::size_t windowed = log.find("Trying to create device in windowed mode\n");
    const std::size_t small = log.find("Trying to create device in 640x480x16 mode\n");
    const std::size_t failed = log.find("Can't CreateDevice: E_NOTIMPL!\n");
    ASSERT_NE(windowed, std::string::npos) << log;
    ASSERT_NE(small, std::string::npos) << log;
    ASSERT_NE(failed, std::string::npos) << log;
    EXPECT_LT(windowed, small);
    EXPECT_LT(small, failed);
    EXPECT_EQ(app.m_pd3dDevice, nullptr);

    // The device the manager is bound to again at the end, so that closing finds one.
    SafeReleaseDevice(app);
    view.RefusedCreations = 1;
    // The first half left the counter at 3. Without the reset, 3 < 1 would be false and the first
    // attempt would succeed, with no fallback to look at.
    view.Creations = 0;
    app.m_bWindowed = FALSE;
    mark = g_Log.GetText().size();
    EXPECT_EQ(app.InitDevice(), S_OK);
    log = LogSince(mark);
    // One refusal and one success: the windowed attempt ends the search, so the 640x480x16 line
    // must not appear in the log.
    EXPECT_EQ(view.Creations, 2u);
    const std::size_t refused = log.find("ERROR: Failed to create device E_NOTIMPL\n");
    ASSERT_NE(refused, std::string::npos) << log;
    EXPECT_LT(refused, log.find("Trying to create device in windowed mode\n")) << log;
    EXPECT_NE(log.find("Using device: HAL"), std::string::npos) << log;
    EXPECT_EQ(log.find("640x480x16"), std::string::npos) << log;
    EXPECT_TRUE(app.m_PresentParams.Windowed);
    EXPECT_NE(app.m_pd3dDevice, nullptr);

    // From here on the app closes with its own Direct3D object and the device made by the second
    // InitDevice.
    app.m_pD3D = pOwn;
    FrameworkTest::CloseAndDrain(app);
}
} // namespace
