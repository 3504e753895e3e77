// The window the wallpaper's own window becomes a child of when desktop composition is
// on: the desktop's worker window between the wallpaper and the icons.
#pragma once

#include <windows.h>

// How long the search waits for the shell to make the worker window.
constexpr DWORD kWorkerSearchMilliseconds = 5000;

// Asks the shell's "Progman" for its worker window and finds it. `*pLayered` is set on
// Windows builds of 26100 and later, where the worker is "Progman" itself and the
// window is layered under the icon view. Null when the shell has no "Progman" or no
// worker appears in time (the caller ends the wallpaper mode).
HWND FindDesktopWorkerW(UINT timerPeriod, bool* pLayered);
