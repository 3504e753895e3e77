// Helpers shared by the framework's source files.
#pragma once

#include "Engine/D3DApplication/D3DApplication.h"
#include "Engine/Utils/DXErrorString.h"

// Reports an error the code cannot name, with this source file and line.
#define REPORT_ERROR_LOCATION() ReportErrorLocation(__FILE__, __LINE__)

template <class T> void SafeRelease(T*& p)
{
    if (p)
    {
        p->Release();
        p = nullptr;
    }
}

// GUID_MONITOR_POWER_ON of the power-setting notifications.
extern const GUID kMonitorPowerOn;

// The system's "a screensaver is running" flag. Raising it also makes a crash give it
// back; the last call gives it back only if this run still holds it, for the paths
// that end the process without the closing sequence.
void RaiseScreensaverFlag();
void LowerScreensaverFlag();
void LowerScreensaverFlagBeforeExit();

// The class of every window the framework draws in.
extern const char kDeviceWindowClass[];
