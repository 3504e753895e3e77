// Blurs a texture by adding up many copies of it, each shifted by a small random
// offset drawn from a normal distribution, into an off-screen target, repeated in
// several ping-pong passes. Fixed-function only: the copies of a pass are spread over
// as many simultaneous texture stages as the device offers, so one draw adds up to
// eight of them, and additive blending sums the draws.
//
// The caller hands in the freshly drawn texture each frame (SetSourceTexture), calls
// Render and uses what comes back. A failed device call switches the blur off for
// good: Render then returns null and the caller falls back to the unblurred texture.
// Device thread only; the offset table and the limits are shared by all instances.
#pragma once

#include <d3d9.h>
#include <windows.h>

#include <utility>
#include <vector>

class CManagedTexture;

class CRandomBlur
{
public:
    static constexpr unsigned kOffsetTableSize = 10000;

    // The targets take the source's format and its level-0 size, or the requested
    // size (taken as absolute values) when both are non-zero. Every construction
    // rebuilds the shared offset table and resets the shared limits.
    CRandomBlur(IDirect3DDevice9* device, IDirect3DTexture9* source, int requestedHeight, int requestedWidth,
                bool scaleWeights = false);
    CRandomBlur(IDirect3DDevice9* device, IDirect3DTexture9* source, int requestedSize,
                bool scaleWeights = false);
    ~CRandomBlur();
    CRandomBlur(const CRandomBlur&) = delete;
    CRandomBlur& operator=(const CRandomBlur&) = delete;

    // Passes and samples are clamped below at 0.
    void SetParameters(int passes, int samples, float radius);
    // One strength for all three: 0 or less is off; below the threshold, passes and
    // samples grow with it at the smallest radius; above, the radius grows.
    void SetBlurAmount(int amount);
    static void SetLimits(int maxPasses, int maxSamples, float radiusStep, int amountThreshold);
    void SetSourceTexture(IDirect3DTexture9* texture) { m_pSource = texture; }
    void SetBrightnessFactor(float factor) { m_BrightnessFactor = factor; }
    bool IsValid() const { return m_bValid; }

    // The blurred texture (no reference for the caller), the source itself when the
    // parameters switch the blur off, or null after a failure. Render target 0, the
    // depth surface and the viewport are as before the call.
    IDirect3DTexture9* Render();

    // D3DFVF_TEX0 .. D3DFVF_TEX8 for 0 to 8 sets; other counts are logged and give 0.
    static DWORD GetTextureFVF(int count);

    int GetPasses() const { return m_Passes; }
    int GetSamples() const { return m_Samples; }
    float GetRadius() const { return m_Radius; }
    int GetStageCount() const { return m_StageCount; }
    UINT GetWidth() const { return static_cast<UINT>(m_TargetRect.right); }
    UINT GetHeight() const { return static_cast<UINT>(m_TargetRect.bottom); }
    // The shared table of normally distributed offsets (x, y).
    static const std::vector<std::pair<float, float>>& GetOffsetTable();
    // Draw calls of the latest Render (diagnostics and tests).
    unsigned GetLastDrawCount() const { return m_LastDrawCount; }

private:
    void Construct(IDirect3DTexture9* source, int requestedHeight, int requestedWidth);
    HRESULT RenderPass(IDirect3DTexture9* source, CManagedTexture* destination, int pass);
    HRESULT DrawSample(float du, float dv, float weight, IDirect3DTexture9* texture);
    HRESULT DrawSamples(int first, int count, int pass, IDirect3DTexture9* texture, float weight);
    HRESULT RestoreTargets();
    void SampleOffset(int entry, float& du, float& dv) const;
    void ReleaseSaved();

    RECT m_TargetRect = {0, 0, 0, 0};
    bool m_bValid = true;
    int m_Passes = 1;
    int m_Samples = 1;
    float m_Radius = 0.0f;
    IDirect3DDevice9* m_pDevice;
    IDirect3DTexture9* m_pSource;
    CManagedTexture* m_Targets[2] = {nullptr, nullptr};
    IDirect3DSurface9* m_pSavedDepthSurface = nullptr;
    IDirect3DSurface9* m_pSavedRenderTarget = nullptr;
    D3DVIEWPORT9 m_SavedViewport = {};
    D3DVIEWPORT9 m_BlurViewport = {};
    bool m_bScaleWeights;
    float m_BrightnessFactor = 1.0f;
    int m_StageCount = 1;
    std::vector<float> m_Vertices;
    int m_VertexStride = 0;
    int m_FloatsPerVertex = 0;
    // Mean offset of the pass being drawn, so that its shifts are centred.
    float m_MeanX = 0.0f;
    float m_MeanY = 0.0f;
    unsigned m_LastDrawCount = 0;
};
