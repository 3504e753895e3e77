// System helpers, the system-information log and the Direct3D helpers, against the
// real Wine system of the test run.
#include <d3d9.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "Engine/D3DApplication/D3DApplication.h"
#include "Engine/D3DApplication/D3DUtil.h"
#include "Engine/D3DApplication/SystemInfo.h"
#include "Engine/D3DApplication/SystemUtils.h"
#include "Engine/Utils/Log.h"
#include "TestApp.h"

namespace
{
using FrameworkTest::LogSince;

std::string OwnPath()
{
    // The buffer starts zeroed, so a failed query yields an empty string.
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

int CountOccurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    // The search resumes one character after each hit, so overlapping hits count too: "aa" is
    // found twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(StartProcess, StartsAProgramByPathOrByCommandLineAndReportsAMissingOne)
{
    const std::string self = OwnPath();
    // The test program starts itself. The --gtest_list_tests argument makes the child print its
    // test names and exit; without it the child would run this test as well and start further
    // copies. The quotes keep a path with spaces in one piece.
    const std::string quoted = "\"" + self + "\" --gtest_list_tests";
    const struct
    {
        std::string application, commandLine;
        bool started;
    } cases[] = {
        {self, quoted, true},
        {"", quoted, true},
        {"C:\\no such folder\\program.exe", "\"C:\\no such folder\\program.exe\"", false},
        {"", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StartProcess(c.application, c.commandLine, false), c.started)
            << c.application << c.commandLine;
    // Setting the last argument does not change the answer for a missing program: still false.
    EXPECT_FALSE(StartProcess("C:\\no such folder\\program.exe", "", true));
}

TEST(Files, SizeAndExistence)
{
    const char* name = "size-test.bin";
    std::FILE* file = std::fopen(name, "wb");
    // Stops the test here, since the writes below need an open file.
    ASSERT_NE(file, nullptr);
    std::fwrite("0123456789", 1, 10, file);
    std::fclose(file);

    // The size alone cannot tell an empty file from a missing one, as both give 0; the flag does.
    bool exists = false;
    EXPECT_EQ(GetFileSizeByName(name, &exists), 10u);
    EXPECT_TRUE(exists);
    EXPECT_TRUE(FileExists(name));
    // The flag is still true from the first query, so this call has to clear it itself.
    EXPECT_EQ(GetFileSizeByName("no-such-file.bin", &exists), 0u);
    EXPECT_FALSE(exists);
    EXPECT_FALSE(FileExists("no-such-file.bin"));
    DeleteFileA(name);
}

TEST(Libraries, LoadedByNameOnlyFromTheSystemFolder)
{
    HMODULE kernel = LoadSystemLibrary("kernel32.dll");
    EXPECT_NE(kernel, nullptr);
    // Gives back the reference that the load took, and skips that when the load failed.
    if (kernel)
        FreeLibrary(kernel);
    HMODULE ddraw = LoadSystemLibrary("ddraw.dll");
    EXPECT_NE(ddraw, nullptr);
    if (ddraw)
        FreeLibrary(ddraw);

    // A library of that name in the current folder is never picked up.
    const char* planted = "verdalmont-planted.dll";
    // The copy is a genuine library, so a null result below means the folder was not searched, not
    // that the file was unloadable. If the copy failed, null would prove nothing, hence the
    // assertion.
    ASSERT_TRUE(CopyFileA("C:\\windows\\system32\\ddraw.dll", planted, FALSE));
    HMODULE local = LoadSystemLibrary(planted);
    EXPECT_EQ(local, nullptr);
    // Should the library load after all, it is released first, because Windows does not delete a
    // file that is mapped as a module.
    if (local)
        FreeLibrary(local);
    DeleteFileA(planted);
}

TEST(Locale, QueriesAnswerWithoutFailing)
{
    // Wine's default locale is English (United States): a 12-hour clock, geographic
    // location 244 (United States).
    EXPECT_FALSE(Is24HourClock());
    EXPECT_FALSE(IsUnlistedGeoLocation());
    EXPECT_TRUE(IsUserAdmin());
}

TEST(SystemInformation, TheBlockDescribesDateProcessorSystemAndRights)
{
    // The log's length before the call marks where the new text begins, so lines logged earlier
    // cannot satisfy the searches.
    const std::size_t mark = g_Log.GetText().size();
    LogSystemInformation();
    const std::string log = LogSince(mark);
    for (const char* line :
         {"Local date/time: ", "CPU: ", " features: FPU MMX SSE SSE2 ", "Microsoft Windows ",
          "User has administrative rights: yes\n", "Screensaver active: "})
        EXPECT_NE(log.find(line), std::string::npos) << "missing \"" << line << "\" in\n" << log;
    // Either form of the frequency line is accepted: exact figures per core, or one approximate
    // figure.
    EXPECT_TRUE(log.find(" core 0 frequency: current ") != std::string::npos ||
                log.find("CPU ~ ") != std::string::npos)
        << log;

    const std::string os = GetOSDisplayString();
    // rfind with position 0 looks at the very start only, which makes this a "begins with" check.
    EXPECT_EQ(os.rfind("Microsoft Windows ", 0), 0u) << os;
    EXPECT_NE(os.find(" (build "), std::string::npos) << os;
    // The suffix ", 64-bit" is 8 characters long, hence the 8.
    EXPECT_EQ(os.substr(os.size() - 8), ", 64-bit") << os;
    EXPECT_TRUE(Is64BitWindows());

    OSVERSIONINFOEXA version = {};
    ASSERT_TRUE(GetRealOSVersion(&version));
    // Major version 6 is the Windows Vista generation, so newer systems pass as well.
    EXPECT_GE(version.dwMajorVersion, 6u);
    EXPECT_EQ(version.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
}

TEST(SystemInformation, CapabilityAndFormatListings)
{
    IDirect3D9* pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(pD3D, nullptr);
    D3DCAPS9 caps = {};
    pD3D->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps);
    D3DADAPTER_IDENTIFIER9 identifier = {};
    pD3D->GetAdapterIdentifier(0, 0, &identifier);
    D3DDISPLAYMODE desktop = {};
    pD3D->GetAdapterDisplayMode(0, &desktop);

    std::size_t mark = g_Log.GetText().size();
    LogDeviceCaps(caps, identifier);
    std::string log = LogSince(mark);
    EXPECT_NE(log.find(std::string("Adapter description: ") + identifier.Description + "\n"),
              std::string::npos);
    // The expected lines are built from the values the device just reported, so the test holds on
    // whatever adapter runs it.
    EXPECT_NE(log.find(FormatString("Caps = %u\n", static_cast<unsigned>(caps.Caps))), std::string::npos);
    EXPECT_NE(log.find(FormatString("PixelShaderVersion = %u.%u\n",
                                    static_cast<unsigned>(D3DSHADER_VERSION_MAJOR(caps.PixelShaderVersion)),
                                    static_cast<unsigned>(D3DSHADER_VERSION_MINOR(caps.PixelShaderVersion)))),
              std::string::npos);
    // The search is letter for letter, "Botton" included, so this text and the logged label must
    // change together.
    EXPECT_NE(log.find("GuardBand Left,Top,Right,Botton = "), std::string::npos);
    EXPECT_NE(log.find("MaxPixelShader30InstructionSlots = "), std::string::npos);

    mark = g_Log.GetText().size();
    // The return value must equal the number of D3DFMT_ names written, so each supported format is
    // logged once and nothing else in the listing may contain that prefix.
    const int textures = LogSupportedTextureFormats(pD3D, 0, desktop.Format);
    EXPECT_GT(textures, 0);
    EXPECT_EQ(CountOccurrences(LogSince(mark), "D3DFMT_"), textures);
    EXPECT_NE(LogSince(mark).find("D3DFMT_A8R8G8B8\n"), std::string::npos);
    // The mark moves on, so that the texture formats above are not counted among the depth
    // formats.
    mark = g_Log.GetText().size();
    const int depths = LogSupportedDepthFormats(pD3D, desktop.Format);
    EXPECT_GT(depths, 0);
    EXPECT_EQ(CountOccurrences(LogSince(mark), "D3DFMT_"), depths);
    pD3D->Release();
}

TEST(VideoMemory, TheQueriesAgreeWithWhatTheyReport)
{
    HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    // A start value that is not zero shows whether the query writes its output on failure too.
    UINT bytes = 12345;
    const HRESULT hr = GetVideoMemoryViaWMI(monitor, &bytes);
    std::printf("video memory via WMI: 0x%08lX, %u MB\n", static_cast<unsigned long>(hr), bytes >> 20);
    // The query may fail on the machine at hand; what is checked is that success comes with a size
    // and failure with 0.
    EXPECT_EQ(SUCCEEDED(hr), bytes != 0);

    UINT none = 12345;
    EXPECT_EQ(GetVideoMemoryViaWMI(nullptr, &none), E_FAIL) << "no monitor matches no controller";
    EXPECT_EQ(none, 0u);

    // The application is never created here, so the memory query has to work without a window or a
    // device.
    FrameworkTest::TestApp app;
    EXPECT_EQ(app.m_nVideoMemory, -1);
    const UINT fallback = app.GetVideoMemory();
    std::printf("video memory via DirectDraw: %u MB\n", fallback >> 20);
    // Once the field holds a size, that size is returned as it is: 64 << 20 is 67108864 bytes, or
    // 64 MB.
    app.m_nVideoMemory = 64 << 20;
    EXPECT_EQ(app.GetVideoMemory(), 64u << 20);
}

TEST(DeviceHelpers, CursorCubeViewsArcballAndStrings)
{
    FrameworkTest::TestApp app;
    ASSERT_EQ(FrameworkTest::CreateWindowed(app, 64, 48), S_OK);
    EXPECT_EQ(SetDeviceCursor(app.m_pd3dDevice, LoadCursorA(nullptr, IDC_ARROW)), S_OK);
    EXPECT_EQ(SetDeviceCursor(app.m_pd3dDevice, nullptr), E_FAIL);

    IDirect3DTexture9* pTexture = nullptr;
    // The managed pool is used because an ordinary texture in the default pool cannot be locked.
    ASSERT_EQ(
        app.m_pd3dDevice->CreateTexture(4, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &pTexture, nullptr),
        D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(pTexture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    DWORD* texels = static_cast<DWORD*>(locked.pBits);
    texels[0] = 0x00FF00FF;
    texels[1] = 0xFF00FF00;
    texels[2] = 0x00FF00FF;
    texels[3] = 0x12345678;
    pTexture->UnlockRect(0);
    // The key is compared with the whole texel, alpha included. Texels 0 and 2 equal 0x00FF00FF
    // and turn into 0, which is transparent black; the other two keep every bit.
    EXPECT_EQ(SetTextureColorKey(pTexture, 0x00FF00FF), S_OK);
    ASSERT_EQ(pTexture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    texels = static_cast<DWORD*>(locked.pBits);
    EXPECT_EQ(texels[0], 0u);
    EXPECT_EQ(texels[1], 0xFF00FF00u);
    EXPECT_EQ(texels[2], 0u);
    EXPECT_EQ(texels[3], 0x12345678u);
    pTexture->UnlockRect(0);
    pTexture->Release();
    // This format has no alpha channel to make a texel transparent with, so the colour key is
    // refused.
    ASSERT_EQ(
        app.m_pd3dDevice->CreateTexture(4, 4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &pTexture, nullptr),
        D3D_OK);
    EXPECT_EQ(SetTextureColorKey(pTexture, 0), E_FAIL);
    pTexture->Release();
    FrameworkTest::CloseAndDrain(app);

    // Each cube face looks down its axis: the axis maps to +z in view space.
    const D3DXVECTOR3 axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (DWORD face = 0; face < 6; ++face)
    {
        D3DXMATRIX view;
        GetCubeMapViewMatrix(&view, face);
        D3DXVECTOR3 seen;
        D3DXVec3TransformCoord(&seen, &axes[face], &view);
        EXPECT_NEAR(seen.z, 1.0f, 1e-5f) << face;
        // Adding absolute values keeps an error in x from cancelling one in y.
        EXPECT_NEAR(std::fabs(seen.x) + std::fabs(seen.y), 0.0f, 1e-5f) << face;
    }

    CArcBall ball;
    ball.SetWindow(200, 100, 1.0f);
    const D3DXVECTOR3 centre = ball.ScreenToVector(100, 50);
    EXPECT_FLOAT_EQ(centre.z, 1.0f);
    // Pixel 400 is 300 to the right of the centre, three times the half width of 100, and so lies
    // outside the ball. The vector is pulled back to the rim: length 1 and no depth.
    const D3DXVECTOR3 edge = ball.ScreenToVector(400, 50);
    EXPECT_FLOAT_EQ(edge.x, 1.0f);
    EXPECT_FLOAT_EQ(edge.z, 0.0f);

    EXPECT_TRUE(StringEqualsNoCase("Water.FX", "water.fx"));
    EXPECT_FALSE(StringEqualsNoCase("Water.FX", "water.fx2"));
}
} // namespace
