// Quality 0: the water object keeps its own material, whose diffuse texture becomes a
// render-target copy that two scrolling layers of the original redraw every frame.
#include "Engine/Water/ShallowWater.h"

#include "Engine/Graphics/ManagedTexture.h"
#include "Engine/Graphics/TextureMixer.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/TexMap.h"
#include "Engine/Tuning/TuningControl.h"
#include "Engine/Utils/Log.h"

#include "TuningGuard.h"

// Puts a render target in place of the water object's diffuse texture and connects the mixer that
// fills it to the tuning values. The texture found in the map becomes the mixer's input, a target
// of the same size its output, and the map then shows that output. RenderTextures later runs the
// mixer and compares the target's pointer with the one remembered here.
void ShallowWater::SetupDiffuseTexture(TuningControl& control, const std::string& P)
{
    Map* map = nullptr;
    IDirect3DTexture9* source = FindDiffuseTexture(m_pSecondWater, &map);
    if (!source || !map)
    {
        // Having no water object is passed over silently; only an object without a usable texture
        // is logged.
        if (m_pSecondWater)
            LogPrint(&g_Log, "Water: the water object has no diffuse texture to animate\n");
        return;
    }
    D3DSURFACE_DESC desc;
    if (FAILED(source->GetLevelDesc(0, &desc)))
        return;
    DropTexture(m_pMixedTexture);
    // Render targets must live in the default pool, which a device reset empties, so this pointer
    // can change later.
    m_pMixedTexture = new CManagedTexture(desc.Width, desc.Height, 1, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET,
                                          D3DPOOL_DEFAULT);
    IDirect3DTexture9* mixed = m_pMixedTexture->GetTexture();
    if (!mixed)
    {
        DropTexture(m_pMixedTexture);
        return;
    }
    delete m_pTextureMixer;
    // One texture serves as both layers; only their different speeds set them apart.
    m_pTextureMixer = new TextureMixer(source, source, mixed);
    m_pMixerTarget = mixed;
    m_pMixerMap = map;
    const std::string M = P + ".TextureMixer.";
    control.GetFloat(M + "MixMode", 0.0f);
    control.GetFloat(M + "MoveSpeed1.X", 0.003f);
    control.GetFloat(M + "MoveSpeed1.Y", -0.04f);
    control.GetFloat(M + "MoveSpeed2.X", -0.02f);
    control.GetFloat(M + "MoveSpeed2.Y", -0.03f);
    control.GetFloat(M + "Alpha", 1.0f);
    // The fraction is cut off, so 1.9 selects mode 1. The mixer is looked up on each call, so a
    // replaced one still gets its values.
    control.AddChangeHandler(M + "MixMode", Guarded(m_pAlive, [this](float v) {
                                 if (m_pTextureMixer)
                                     m_pTextureMixer->SetMixMode(static_cast<int>(static_cast<unsigned>(v)));
                             }));
    control.AddChangeHandler2(M + "MoveSpeed1.X", M + "MoveSpeed1.Y",
                              Guarded(m_pAlive, [this](float x, float y) {
                                  if (m_pTextureMixer)
                                      m_pTextureMixer->SetMoveSpeed1(D3DXVECTOR2(x, y));
                              }));
    control.AddChangeHandler2(M + "MoveSpeed2.X", M + "MoveSpeed2.Y",
                              Guarded(m_pAlive, [this](float x, float y) {
                                  if (m_pTextureMixer)
                                      m_pTextureMixer->SetMoveSpeed2(D3DXVECTOR2(x, y));
                              }));
    // Emptied only now, because the source was found through this map.
    map->ClearTextures();
    map->AddTexture(mixed);
    control.AddChangeHandler(M + "Alpha", Guarded(m_pAlive, [map](float v) {
                                 // Values outside 0..1 would wrap round in the byte; keep them in range.
                                 const float clamped = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
                                 // A map of another type has no alpha to set and is skipped. The
                                 // product is truncated: 0.5 gives 127, 1.0 gives 255.
                                 if (auto* diffuse = dynamic_cast<DiffuseMap*>(map))
                                     diffuse->SetAlphaValue(
                                         static_cast<BYTE>(static_cast<int>(clamped * 255.0f) & 0xFF));
                             }));
}
