/*
 * Writes a set of render-state overrides through the resource manager. Depth writing is set on
 * every call, the other named states only when their use flag is on, and the list of extra pairs
 * comes last, so it wins over a named state it repeats. Nothing is restored here: the render queue
 * calls Apply between PushStates and PopStates.
 */
#include "Engine/Scene/RenderOverrides.h"

#include "Engine/Graphics/ResourceManager.h"

#include <cstring>

namespace
{
// Direct3D takes float render states as raw bits in a DWORD: 1.0f must arrive as 0x3F800000, where
// a plain cast would pass 1.
DWORD FloatBits(float value)
{
    DWORD bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}
} // namespace

void RenderOverrides::Apply(CResourceManager* rm) const
{
    rm->SetRenderState(D3DRS_ZWRITEENABLE, zWrite);
    if (ambient.use)
        rm->SetRenderState(D3DRS_AMBIENT, ambient.value);
    if (srcBlend.use)
        rm->SetRenderState(D3DRS_SRCBLEND, srcBlend.value);
    if (destBlend.use)
        rm->SetRenderState(D3DRS_DESTBLEND, destBlend.value);
    if (fogColor.use)
        rm->SetRenderState(D3DRS_FOGCOLOR, fogColor.value);
    if (alphaTest.use)
        rm->SetRenderState(D3DRS_ALPHATESTENABLE, alphaTest.value);
    if (fogEnable.use)
        rm->SetRenderState(D3DRS_FOGENABLE, fogEnable.value ? 1 : 0);
    if (depthBias.use)
        rm->SetRenderState(D3DRS_DEPTHBIAS, FloatBits(depthBias.value));
    if (alphaBlend.use)
        rm->SetRenderState(D3DRS_ALPHABLENDENABLE, alphaBlend.value ? 1 : 0);
    if (fogDensity.use)
        rm->SetRenderState(D3DRS_FOGDENSITY, FloatBits(fogDensity.value));
    ApplyExtra(rm);
}

void RenderOverrides::ApplyExtra(CResourceManager* rm) const
{
    for (const auto& entry : extra)
        rm->SetRenderState(entry.first, entry.second);
}
