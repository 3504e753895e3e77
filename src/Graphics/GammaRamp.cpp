// The display gamma ramp, derived from the ramp the device had at the first change.
#include "Engine/Graphics/DXUtil.h"

#include "Engine/Utils/Log.h"

#include <cmath>

namespace
{

bool g_bRampSaved = false;
D3DGAMMARAMP g_SavedRamp;

WORD ClampEntry(double value)
{
    if (!(value > 0.0))
        return 0;
    if (value >= 65535.0)
        return 65535;
    return static_cast<WORD>(value);
}

// A ramp that does not rise from its first entry to its last is no ramp to build on
// (some drivers report nothing at all); the neutral ramp stands in for it.
bool IsUsableChannel(const WORD (&channel)[256])
{
    if (channel[255] <= channel[0])
        return false;
    for (int i = 1; i < 256; ++i)
    {
        if (channel[i] < channel[i - 1])
            return false;
    }
    return true;
}

void MakeNeutralRamp(D3DGAMMARAMP* ramp)
{
    for (int i = 0; i < 256; ++i)
        ramp->red[i] = ramp->green[i] = ramp->blue[i] = static_cast<WORD>(i * 257);
}

} // namespace

namespace DXUtil
{

WORD GammaScale(WORD entry, double parameter)
{
    return ClampEntry(entry * parameter);
}

WORD GammaPower(WORD entry, double parameter)
{
    if (!(parameter > 0.0))
        return entry;
    return ClampEntry(65535.0 * std::pow(entry / 65535.0, 1.0 / parameter));
}

void BuildGammaRamp(const D3DGAMMARAMP& saved, GammaFunction function, double parameter, D3DGAMMARAMP* ramp)
{
    *ramp = saved;
    for (int i = 2; i < 256; ++i)
    {
        ramp->red[i] = function(saved.red[i], parameter);
        ramp->green[i] = function(saved.green[i], parameter);
        ramp->blue[i] = function(saved.blue[i], parameter);
    }
}

void ApplyGammaRamp(IDirect3DDevice9* device, GammaFunction function, double parameter)
{
    if (!device || !function)
        return;
    if (!g_bRampSaved)
    {
        device->GetGammaRamp(0, &g_SavedRamp);
        if (!IsUsableChannel(g_SavedRamp.red) || !IsUsableChannel(g_SavedRamp.green) ||
            !IsUsableChannel(g_SavedRamp.blue))
        {
            LogPrint(&g_Log, "The device reports no usable gamma ramp; a neutral ramp is assumed\n");
            MakeNeutralRamp(&g_SavedRamp);
        }
        g_bRampSaved = true;
    }
    D3DGAMMARAMP ramp;
    BuildGammaRamp(g_SavedRamp, function, parameter, &ramp);
    device->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
}

void RestoreGammaRamp(IDirect3DDevice9* device)
{
    if (device && g_bRampSaved)
        device->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &g_SavedRamp);
}

bool GetSavedGammaRamp(D3DGAMMARAMP* ramp)
{
    if (!g_bRampSaved || !ramp)
        return false;
    *ramp = g_SavedRamp;
    return true;
}

} // namespace DXUtil
