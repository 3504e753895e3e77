// Renders an animated mix of two textures into a target texture with the fixed-
// function pipeline. Each source has its own texture coordinates that scroll (and
// optionally rotate) with time; the two are combined by one of five techniques,
// chosen on the first update after construction or a mix-mode change by the mix
// mode and by what the device validates. The choice is logged.
//
// The owner sets the speeds, writes the centres, tilings, mix factor and blend-by-alpha flag
// directly, and calls Update once a frame. Device thread only.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>
#include <windows.h>

#include <cstdint>
#include <vector>

#include "Engine/Utils/Timer.h"

class TextureMixer : public CLocalTimer
{
public:
    struct Vertex
    {
        float x, y, z, rhw;
        D3DCOLOR diffuse;
        D3DCOLOR specular;
        float u1, v1, u2, v2;
    };
    static constexpr DWORD kFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2;

    // Mix modes: 0 normal (technique 3 with blend by alpha, else 1 or 2), 1 the
    // doubling modulation (technique 4), 2 the reversed blend (technique 5).
    TextureMixer(IDirect3DTexture9* texture1, IDirect3DTexture9* texture2, IDirect3DTexture9* target);

    void SetMixMode(int mode);
    int GetMixMode() const { return m_MixMode; }
    // A target of another size rebuilds the quad, which resets the coordinates.
    void SetTarget(IDirect3DTexture9* target);
    // Chooses the technique when asked to, moves the coordinates by the elapsed time
    // and renders the mix into the target. E_FAIL without a target, without a
    // technique and after device failures (each logged).
    HRESULT Update(IDirect3DDevice9* device);
    // Scroll speed (x, y) of the first and of the second source, in texture units per
    // second.
    void SetMoveSpeed1(const D3DXVECTOR2& speed) { m_ScrollSpeed[0] = speed.x, m_ScrollSpeed[1] = speed.y; }
    void SetMoveSpeed2(const D3DXVECTOR2& speed) { m_ScrollSpeed[2] = speed.x, m_ScrollSpeed[3] = speed.y; }
    void ResetTexCoords1(float du, float dv);
    void ResetTexCoords2(float du, float dv);
    // Shows the target at x 600 .. 600 + 2W, y 0 .. 2H of the current render target.
    void DrawDebug(IDirect3DDevice9* device);

    // The chosen technique, 1 to 5; 0 while none is chosen.
    int GetTechnique() const { return m_Technique; }
    const std::vector<Vertex>& GetVertices() const { return m_Vertices; }

    // Texture-coordinate units per second of set 1 (U1, V1) and set 2 (U2, V2).
    float m_ScrollSpeed[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Radians per second; nothing rotates while speed 1 is 0 or less.
    float m_RotationSpeed1 = 0.0f;
    float m_RotationSpeed2 = 0.0f;
    float m_RotationCentre[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float m_Tiling1 = 1.0f;
    float m_Tiling2 = 1.0f;
    // Share of texture 2 in techniques 1, 2 and 5 (0 to 255).
    std::uint8_t m_MixFactor = 128;
    bool m_bBlendByAlpha = false;

private:
    void BuildQuad(UINT width, UINT height);
    HRESULT ChooseTechnique();
    HRESULT Validate(IDirect3DDevice9* device, const char* failureFormat);
    HRESULT ValidateTech1();
    HRESULT ValidateTech2();
    HRESULT ValidateTech3();
    HRESULT ValidateTech4();
    HRESULT ValidateTech5();
    void SetupTech1Stages();
    void SetupTech2FirstPass(IDirect3DTexture9* texture);
    void SetupTech3Stages();
    void SetupTech4Stages();
    HRESULT DrawQuad(IDirect3DDevice9* device);
    HRESULT DrawTech1(IDirect3DDevice9* device);
    HRESULT DrawTech2(IDirect3DDevice9* device);
    HRESULT DrawTech3(IDirect3DDevice9* device);
    HRESULT DrawTech4(IDirect3DDevice9* device);
    HRESULT DrawTech5(IDirect3DDevice9* device);
    HRESULT DrawTwoPasses(IDirect3DDevice9* device, bool reversed);
    void Scroll(float elapsed);
    void Rotate(float elapsed);
    IDirect3DDevice9* ValidationDevice() const;

    IDirect3DTexture9* m_pTexture1;
    IDirect3DTexture9* m_pTexture2;
    IDirect3DTexture9* m_pTarget;
    D3DVIEWPORT9 m_Viewport = {};
    std::vector<Vertex> m_Vertices;
    std::vector<std::uint16_t> m_Indices;
    bool m_bSelectTechnique = true;
    int m_Technique = 0;
    int m_MixMode = 0;
};
