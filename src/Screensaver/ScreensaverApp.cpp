// The screensaver application object: construction, identity, language and the
// ending of a run.
#include "Engine/Screensaver/ScreensaverApp.h"

#include <cstdio>

#include "Engine/Language/Language.h"
#include "Engine/Text/CachedText.h"
#include "Engine/Text/PackedFont.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Registry.h"
#include "Engine/Utils/Timer.h"
#include "Engine/Wallpaper/WallpaperMode.h"

namespace
{
const char* const kMakerKey = "Software\\Halcyra";

// Reads a machine-wide REG_SZ switch; true only when it reads exactly "1".
bool IsMachineSwitchOn(const char* name, bool* pRead)
{
    std::string text;
    const bool read = SUCCEEDED(Registry::ReadString(HKEY_LOCAL_MACHINE, kMakerKey, name, text, true));
    // Lets the caller tell a value that could not be read from one that holds something other than
    // "1".
    if (pRead)
        *pRead = read;
    return read && text == "1";
}
} // namespace

HotkeyEntry::HotkeyEntry(int keyCode, int messageId, std::string keyLabel, std::string text,
                         const std::function<bool(void*)>& function, int argument)
    : key(keyCode), message(messageId), callback(function), label(std::move(keyLabel)),
      description(std::move(text)), parameter(argument)
{
}

// Gives narrower screens larger text. The limits are inclusive: 1024 yields 1.2, 1025 yields 1.1,
// and anything above 1280 yields 1.0.
float TextScaleForWidth(unsigned width)
{
    if (width <= 640)
        return 1.5f;
    if (width <= 800)
        return 1.35f;
    if (width <= 1024)
        return 1.2f;
    if (width <= 1280)
        return 1.1f;
    return 1.0f;
}

CScreensaverApp::CScreensaverApp(std::string commandLine)
    : CD3DApplication(commandLine), m_pScreenFont(new PackedFont()), m_pOverlayText(new CachedText()),
      m_pRunClock(new CLocalTimer(1.0f, 0.0, GetGlobalTimer()))
{
    // Both switches are found by a case-sensitive substring search, so they count wherever they
    // stand in the command line.
    m_bWallpaper = commandLine.find("/w") != std::string::npos;
    m_bAutostartRequest = commandLine.find("/a") != std::string::npos;
    WriteAutorunForSwitch();
    // The registry key of the settings and the language is built from this name, so it has to be
    // set before either is read.
    m_strFullName = m_strAppName + " 3D Screensaver";

    m_nWindowWidth = static_cast<unsigned>(GetSystemMetrics(SM_CXSCREEN));
    m_nWindowHeight = static_cast<unsigned>(GetSystemMetrics(SM_CYSCREEN));
    if (m_bWallpaper)
        m_fFrameLimit = 25.0f;

    // In wallpaper mode the key is blocked without consulting the registry; otherwise it takes a
    // machine-wide "1" to free it.
    m_bFPSKeyBlocked = m_bWallpaper || !IsMachineSwitchOn("EnableShowFPS", nullptr);
    bool read = false;
    const bool vsync = IsMachineSwitchOn("EnableVSync", &read);
    // Only a value that was read replaces m_bVSync; without one the member keeps its initial
    // setting.
    if (read)
        m_bVSync = vsync;

    char path[MAX_PATH] = {};
    if (GetModuleFileNameA(nullptr, path, MAX_PATH - 1))
    {
        DWORD handle = 0;
        const DWORD size = GetFileVersionInfoSizeA(path, &handle);
        if (size)
        {
            std::vector<char> info(size + 1, 0);
            VS_FIXEDFILEINFO* pFixed = nullptr;
            UINT length = 0;
            // pFixed points into the info buffer, so the version has to be formatted while that
            // buffer is alive. If any of these calls fails, m_strVersion stays as it was.
            if (GetFileVersionInfoA(path, 0, size, info.data()) &&
                VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&pFixed), &length) && pFixed &&
                length >= sizeof(VS_FIXEDFILEINFO))
            {
                char text[32];
                // The high word is the major number and the low word the minor: 0x00010002 becomes
                // "1.2".
                std::snprintf(text, sizeof(text), "%u.%u",
                              static_cast<unsigned>(HIWORD(pFixed->dwFileVersionMS)),
                              static_cast<unsigned>(LOWORD(pFixed->dwFileVersionMS)));
                m_strVersion = text;
            }
        }
    }
}

CScreensaverApp::~CScreensaverApp()
{
    // The handler set by InitSounds is a member of this object and the setter is static, so the
    // pointer would otherwise outlive its target. The texture size modifier is cleared only if it
    // is still this object, which leaves another one's registration in place.
    SoundObject::SetLoadingProgressHandler(nullptr);
    if (Map::GetTextureSizeModifier() == this)
        Map::SetTextureSizeModifier(nullptr);
    if (m_pLogo)
        m_pLogo->Release();
}

std::string CScreensaverApp::GetLanguage()
{
    std::string value;
    Registry::ReadString(HKEY_LOCAL_MACHINE, ("Software\\Halcyra\\" + m_strFullName).c_str(), "Language",
                         value, true);
    // The stored text carries a type prefix and must match in full; anything else, a missing value
    // included, ends as English.
    if (value == "3: de")
        return "de";
    if (value == "3: fr")
        return "fr";
    if (value == "3: ru")
        return "ru";
    return "en";
}

std::string CScreensaverApp::Translate(std::string text)
{
    CLanguage& table = CLanguage::Instance();
    // The language is looked up on the first call only, so a registry change made afterwards is
    // not picked up by this object.
    if (!m_bTranslationReady)
    {
        m_bTranslationReady = true;
        table.SetLanguage(GetLanguage());
        table.SetTextBlock("Screensaver");
    }
    return table.TranslateText(text);
}

std::string CScreensaverApp::GetBuildHash()
{
    // A hash once found is kept. If the resource is missing the string stays empty, and the next
    // call searches again.
    if (m_strBuildHash.empty())
    {
        HRSRC resource = FindResourceA(nullptr, "BUILDHASH", MAKEINTRESOURCEA(10));
        // Each step passes a null on to the next, so one test of data covers a failure in any of
        // them.
        HGLOBAL loaded = resource ? LoadResource(nullptr, resource) : nullptr;
        const char* data = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
        if (data)
        {
            // The text may lack its terminating zero: never read past the resource.
            const DWORD size = SizeofResource(nullptr, resource);
            DWORD length = 0;
            while (length < size && data[length])
                ++length;
            m_strBuildHash.assign(data, length);
        }
    }
    return m_strBuildHash;
}

float CScreensaverApp::GetMonitorAspectRatio()
{
    // GetSettingInt returns 0 for a setting that is absent, so before the defaults are applied
    // this gives 1.25 and not the camera's aspect.
    switch (GetSettingInt("MonitorAspectRatio"))
    {
    case 0:
        return 1.25f;
    case 1:
        return 4.0f / 3.0f;
    case 2:
        return 16.0f / 9.0f;
    case 3:
        return 1.6f;
    case 4: {
        // An adapter number beyond the table falls back to the first adapter. A 1920 by 1080
        // desktop gives about 1.78; a height of zero, as in a mode never filled in, gives the
        // camera's aspect and avoids the division.
        const D3DDISPLAYMODE& mode = m_Adapters[m_nAdapter < kMaxAdapters ? m_nAdapter : 0].DesktopMode;
        return mode.Height ? static_cast<float>(mode.Width) / static_cast<float>(mode.Height)
                           : m_fCameraAspect;
    }
    case 5:
        return 7.0f / 3.0f;
    default:
        return m_fCameraAspect;
    }
}
