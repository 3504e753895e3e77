// The render states a geometry object changes for its own draw only: set after the
// draw's state save, undone by its restore.
#pragma once

#include <d3d9.h>

#include <map>

class CResourceManager;

// One optional render-state value: applied only when `use` is set.
template <class T> struct RenderOverride
{
    bool use = false;
    T value{};

    void Set(T v)
    {
        use = true;
        value = v;
    }
};

struct RenderOverrides
{
    DWORD zWrite = TRUE; // applied always
    RenderOverride<D3DCOLOR> ambient;
    RenderOverride<DWORD> srcBlend;
    RenderOverride<DWORD> destBlend;
    RenderOverride<D3DCOLOR> fogColor;
    RenderOverride<DWORD> alphaTest;
    RenderOverride<bool> fogEnable{false, true};
    RenderOverride<float> depthBias;
    RenderOverride<bool> alphaBlend;
    RenderOverride<float> fogDensity;
    // Further states, applied last in ascending state order.
    std::map<D3DRENDERSTATETYPE, DWORD> extra;

    // Through the state cache, in this order: z-write, ambient, source and destination
    // blend, fog colour, alpha test, fog enable, depth bias, alpha blend, fog density,
    // then the extra states.
    void Apply(CResourceManager* rm) const;
    void ApplyExtra(CResourceManager* rm) const;
};
