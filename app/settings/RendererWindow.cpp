// Finding the running renderer's window and asking it to reload its settings.
#include <windows.h>

#include <cstring>

#include "Engine/Utils/Log.h"
#include "SettingsDialog.h"

namespace
{
// Window class names are at most 256 characters long, so none is cut short before the exact
// comparison.
constexpr int kClassNameBuffer = 1024;

// Shared by both callbacks through the enumeration parameter. Only renderer is returned; the two
// desktop handles merely help decide when the walk may stop.
struct Search
{
    HWND desktopView = nullptr;
    HWND desktopList = nullptr;
    HWND renderer = nullptr;
};

bool HasClass(HWND window, const char* name)
{
    char buffer[kClassNameBuffer] = {};
    return GetClassNameA(window, buffer, kClassNameBuffer) > 0 && std::strcmp(buffer, name) == 0;
}

// EnumChildWindows also visits nested children. FALSE ends only this inner walk, once both the
// desktop list and a renderer are known, and VisitTopLevel then repeats the test to end the outer
// one.
BOOL CALLBACK VisitChild(HWND child, LPARAM parameter)
{
    auto* search = reinterpret_cast<Search*>(parameter);
    if (HasClass(child, "SysListView32") && HasClass(GetParent(child), "SHELLDLL_DefView"))
    {
        search->desktopView = GetParent(child);
        search->desktopList = child;
        return search->renderer ? FALSE : TRUE;
    }
    if (HasClass(child, "Direct3D Window"))
    {
        search->renderer = child;
        return search->desktopList ? FALSE : TRUE;
    }
    return TRUE;
}

// A top-level renderer is taken without looking at its children. While the desktop list is still
// unknown the walk goes on, so a later "Direct3D Window" replaces an earlier one.
BOOL CALLBACK VisitTopLevel(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<Search*>(parameter);
    if (HasClass(window, "Direct3D Window"))
    {
        search->renderer = window;
        return search->desktopView && search->desktopList ? FALSE : TRUE;
    }
    EnumChildWindows(window, VisitChild, parameter);
    return search->desktopView && search->desktopList && search->renderer ? FALSE : TRUE;
}
} // namespace

HWND FindRendererWindow()
{
    Search search;
    // The return value says nothing useful, since a walk stopped by a callback also returns FALSE.
    // With no match, renderer stays null.
    EnumWindows(VisitTopLevel, reinterpret_cast<LPARAM>(&search));
    return search.renderer;
}

bool NotifyRendererReloadSettings()
{
    // Windows gives the same number to every program that registers this string, so the text must
    // match the receiver's exactly.
    const UINT message = RegisterWindowMessageA("HalcyraReloadRegInfoMessage");
    HWND renderer = FindRendererWindow();
    // Never broadcast: every program on the desktop would receive our message.
    if (!renderer || message == 0)
        return false;
    // Posting does not wait for the other program; true means the message was queued, not that the
    // settings were reloaded.
    if (!PostMessageA(renderer, message, 0, 0))
    {
        LogPrint(&g_Log, "Settings: the reload message could not be posted (error %lu)\n", GetLastError());
        return false;
    }
    LogPrint(&g_Log, "Settings: asked the renderer to reload its settings\n");
    return true;
}
