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

// The class of every window the framework draws in.
extern const char kDeviceWindowClass[];
