// A full-screen glow for the fixed-function pipeline. The scene is drawn into an
// off-screen texture (Begin), then Render shrinks it to 512 × 512, optionally keeps
// only its bright parts (CBrillianceSelector), smears that horizontally and
// vertically by drawing it several times at growing offsets with growing alpha, and
// draws the scene and the glow onto the render target that was current before Begin.
//
// A failed render-target switch switches the object off for good; calls then return
// E_FAIL and the caller goes on without the glow. Device thread only.
#pragma once

#include <d3d9.h>
#include <windows.h>

class CManagedTexture;

// Keeps the texels of a texture whose colour plus a bias exceeds a threshold colour
// and makes the rest black, with an eight-stage texture set-up.
class CBrillianceSelector
{
public:
    CBrillianceSelector(IDirect3DDevice9* device, IDirect3DTexture9* source, IDirect3DTexture9* destination);
    ~CBrillianceSelector();
    CBrillianceSelector(const CBrillianceSelector&) = delete;
    CBrillianceSelector& operator=(const CBrillianceSelector&) = delete;

    void SetTextures(IDirect3DTexture9* source, IDirect3DTexture9* destination);
    // `bias` and `threshold` are red, green, blue (and alpha for the bias) floats.
    void SetColors(const float bias[4], const float threshold[3]);
    static void SetupStages(IDirect3DTexture9* source, IDirect3DTexture9* threshold);
    // Whether the device validates the set-up; asked once per process.
    static bool IsSupported();
    // One filtered quad over the rectangle of the current render target.
    void Draw(const RECT& rect);
    // Filters the source into the destination.
    HRESULT Render();
    bool IsValid() const { return m_bValid; }

private:
    bool m_bValid = true;
    IDirect3DDevice9* m_pDevice;
    IDirect3DTexture9* m_pSource;
    IDirect3DTexture9* m_pDestination;
    float m_Bias[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    CManagedTexture* m_pThreshold = nullptr;
};

class BlurRender
{
public:
    // `size` non-zero makes the scene texture size × size, else the size of render
    // target 0. `additive` composites the glow by adding instead of by alpha.
    BlurRender(IDirect3DDevice9* device, bool additive, bool selectBrightParts, UINT size);
    ~BlurRender();
    BlurRender(const BlurRender&) = delete;
    BlurRender& operator=(const BlurRender&) = delete;

    void SetSelectorColors(const float bias[4], const float threshold[3]);
    // Redirects rendering into the scene texture.
    HRESULT Begin();
    // Builds the glow and composites scene and glow; the floats tint the smeared copies.
    HRESULT Render(float red, float green, float blue, float alpha);
    IDirect3DTexture9* GetSceneTexture();
    IDirect3DTexture9* GetGlowTexture();
    bool IsValid() const { return m_bValid; }
    D3DFORMAT GetGlowFormat() const { return m_GlowFormat; }
    bool HasSelector() const { return m_pSelector != nullptr; }

    static constexpr UINT kGlowSize = 512;

private:
    HRESULT SwitchTarget(CManagedTexture* texture, unsigned site);
    HRESULT Smear(IDirect3DTexture9* source, CManagedTexture* destination, bool horizontal, unsigned site,
                  D3DCOLOR tint);
    HRESULT Fail(unsigned site, HRESULT hr);

    bool m_bAdditive;
    bool m_bSelectBrightParts;
    D3DSURFACE_DESC m_TargetDesc = {};
    CManagedTexture* m_pSceneTexture = nullptr;
    CManagedTexture* m_pShrunkTexture = nullptr;
    CManagedTexture* m_pSelectedTexture = nullptr;
    CBrillianceSelector* m_pSelector = nullptr;
    CManagedTexture* m_pHorizontalTexture = nullptr;
    CManagedTexture* m_pGlowTexture = nullptr;
    IDirect3DSurface9* m_pSavedRenderTarget = nullptr;
    IDirect3DSurface9* m_pSavedDepthSurface = nullptr;
    IDirect3DDevice9* m_pDevice;
    D3DVIEWPORT9 m_SavedViewport = {};
    D3DVIEWPORT9 m_GlowViewport = {0, 0, kGlowSize, kGlowSize, 0.0f, 1.0f};
    int m_FirstAlpha = 5;
    int m_CentreAlpha = 50;
    int m_Steps = 5;
    int m_GlowAlpha = 100;
    int m_Step = 2;
    D3DFORMAT m_GlowFormat = D3DFMT_UNKNOWN;
    bool m_bValid = true;
};
