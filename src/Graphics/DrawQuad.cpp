// Screen-space textured quads with fixed blend set-ups.
#include "Engine/Graphics/DXUtil.h"

#include "Engine/Graphics/ResourceManager.h"

namespace
{

// The member order is fixed by Direct3D for the vertex format below: position with rhw, then
// diffuse colour, then texture coordinates.
struct QuadVertex
{
    float x, y, z, rhw;
    D3DCOLOR color;
    float u, v;
};
// Four floats, one colour and two floats make 16 + 4 + 8 = 28 bytes. Padding would break the
// stride passed to the draw call.
static_assert(sizeof(QuadVertex) == 28, "transformed, coloured, one texture coordinate set");

// XYZRHW marks the positions as already in screen space, so the world, view and projection
// matrices play no part.
constexpr DWORD kQuadFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

} // namespace

namespace DXUtil
{

// Draws the texture stretched over the rectangle. Render, sampler and stage states go through the
// manager between a push and a pop; the texture, vertex format and shaders are set on the device
// directly.
HRESULT DrawQuad(IDirect3DDevice9* device, const RECT& rect, IDirect3DBaseTexture9* texture, BYTE alpha,
                 DWORD srcBlend, DWORD destBlend, bool alphaBlend, D3DCOLOR color)
{
    if (!device)
        return D3DERR_INVALIDCALL;
    // Corners half a pixel up and left, so that texels land on pixel centres.
    const float left = static_cast<float>(rect.left) - 0.5f;
    // A side from 200 to 500 becomes 199.5 to 499.5, still 300 pixels long.
    const float top = static_cast<float>(rect.top) - 0.5f;
    const float right = static_cast<float>(rect.right) - 0.5f;
    const float bottom = static_cast<float>(rect.bottom) - 0.5f;
    // Two triangles that share the diagonal from top left to bottom right. Both run clockwise on
    // screen, which Direct3D's default culling keeps; this function does not set the cull mode
    // itself.
    const QuadVertex vertices[6] = {
        {left, top, 0.0f, 1.0f, color, 0.0f, 0.0f},     {right, top, 0.0f, 1.0f, color, 1.0f, 0.0f},
        {right, bottom, 0.0f, 1.0f, color, 1.0f, 1.0f}, {left, top, 0.0f, 1.0f, color, 0.0f, 0.0f},
        {right, bottom, 0.0f, 1.0f, color, 1.0f, 1.0f}, {left, bottom, 0.0f, 1.0f, color, 0.0f, 1.0f},
    };

    CResourceManager* states = CResourceManager::Instance();
    states->PushStates();
    states->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    states->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    states->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    states->SetRenderState(D3DRS_ZENABLE, FALSE);
    states->SetRenderState(D3DRS_DEPTHBIAS, 0);
    states->SetRenderState(D3DRS_FOGENABLE, FALSE);
    states->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    states->SetRenderState(D3DRS_ALPHABLENDENABLE, alphaBlend ? TRUE : FALSE);
    states->SetRenderState(D3DRS_SRCBLEND, srcBlend);
    states->SetRenderState(D3DRS_DESTBLEND, destBlend);
    states->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);

    // The caller's alpha goes to the top byte of the texture factor: 128 becomes 0x80000000.
    const DWORD alphaByte = static_cast<DWORD>(alpha) << 24;
    if (srcBlend == D3DBLEND_DESTCOLOR && destBlend == D3DBLEND_SRCCOLOR)
    {
        // Multiply by two: grey 0x7F is neutral, so fading the colour towards it by
        // the texture's alpha fades the effect out.
        states->SetRenderState(D3DRS_TEXTUREFACTOR, alphaByte | 0x007F7F7F);
        // Stage 0 multiplies texture colour by vertex colour, and texture alpha by the factor's
        // alpha. Stage 1 then blends from the factor's grey to that colour by the resulting alpha,
        // so alpha 0 leaves plain grey.
        states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        states->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        states->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
        states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        states->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
        states->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
        states->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_BLENDCURRENTALPHA);
        states->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
        states->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    else
    {
        states->SetRenderState(D3DRS_TEXTUREFACTOR, alphaByte);
        // Colour comes from the texture alone, so the vertex colour has no effect in this branch.
        // The alpha is the texture's times the caller's.
        states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        states->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
        states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        states->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
        states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        states->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }

    device->SetTexture(0, texture);
    device->SetFVF(kQuadFVF);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    // States set through the manager may still be pending, so they are flushed after the last
    // change and before the draw.
    CResourceManager::Instance()->FlushStates();
    CResourceManager::Instance()->CountDeviceDraw();
    // The result is kept until after the pop, so the states are restored even when the draw fails.
    // DrawPrimitiveUP also clears stream 0, so later code must set its vertex buffer again.
    const HRESULT hr = device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, vertices, sizeof(QuadVertex));
    states->PopStates();
    return hr;
}

// The source factor is fixed to source alpha, so the multiply-by-two branch of DrawQuad is not
// reached from here.
HRESULT DrawQuadBlended(IDirect3DDevice9* device, const RECT& rect, IDirect3DBaseTexture9* texture,
                        BYTE alpha, bool additive, bool alphaBlend, D3DCOLOR color)
{
    return DrawQuad(device, rect, texture, alpha, D3DBLEND_SRCALPHA,
                    additive ? D3DBLEND_ONE : D3DBLEND_INVSRCALPHA, alphaBlend, color);
}

} // namespace DXUtil
