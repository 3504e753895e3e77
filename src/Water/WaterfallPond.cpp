/*
 * Draws a water surface through an effect file whose parameters are found by semantic name. The
 * setters keep most values in members and also push them to the effect when there is one, so a new
 * compilation can be fed again from the members. Changes that need a new effect set m_bDirty, and
 * the next Render then goes through RestoreDeviceObjects, CompileEffect and ReadParameterHandles.
 * Render first makes the reflection depth and depth images, then sends the matrices and other
 * per-frame values, and finally draws the mesh and the froth.
 */
#include "Engine/Water/WaterfallPond.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Light.h"
#include "Engine/Scene/SceneView.h"
#include "Engine/Storage/MainStorage.h"
#include "Engine/Utils/DXErrorString.h"
#include "Engine/Utils/Log.h"

#include <set>

// The order must match the Semantic enum, since one index selects both the name here and the
// handle in m_Handles. The textures ahead of "TextureDepth" are the ones PushTexture remembers.
// The bump textures and the three bump displacements must stay consecutive, because a layer number
// is added to the first of each group.
const char* const CWaterfallPond::kSemanticNames[kSemanticCount] = {"TextureDiffuse",
                                                                    "TextureBump",
                                                                    "TextureBump1",
                                                                    "TextureBump2",
                                                                    "TextureSpecular",
                                                                    "TextureEnvironment",
                                                                    "TextureReflection",
                                                                    "TextureRefraction",
                                                                    "TextureDepth",
                                                                    "TextureReflectionDepth",
                                                                    "MatrixWorld",
                                                                    "MatrixWorldView",
                                                                    "MatrixWorldViewProjection",
                                                                    "BumpTexCoordDispl1",
                                                                    "BumpTexCoordDispl2",
                                                                    "BumpTexCoordDispl3",
                                                                    "BumpTexCoordTile",
                                                                    "BumpCorrection",
                                                                    "RefractExpansionVertex",
                                                                    "RefractDisplVertex",
                                                                    "RefractIntensityPixel",
                                                                    "RefractDepth",
                                                                    "RefractAttenuation",
                                                                    "RefractFogColor",
                                                                    "RefractShadeColor",
                                                                    "ReflectShadeColor",
                                                                    "FogColor",
                                                                    "ReflectIntensityVertex",
                                                                    "ReflectIntensityPixel",
                                                                    "FresnelPow",
                                                                    "BumpAttenuationMin",
                                                                    "BumpAttenuationMax",
                                                                    "ProjectionScale",
                                                                    "ProjectionShift",
                                                                    "EyePosition",
                                                                    "FogDensity",
                                                                    "FogDensity2",
                                                                    "LightPosition",
                                                                    "LightColor",
                                                                    "SpecularPower",
                                                                    "SpecularLevel",
                                                                    "SpecularIntensityPixel",
                                                                    "ReflectionContrast",
                                                                    "ReflectionBrightness",
                                                                    "PlanarVsCubemapFactor"};

CWaterfallPond::CWaterfallPond() : m_Clock(1.0, 0.0, GetGlobalTimer())
{
    D3DXMatrixIdentity(&m_World);
    m_WorldView = m_World;
    m_WorldViewProjection = m_World;
    CResourceManager::Instance()->RegisterDeviceObject(this);
    if (EffectManager* manager = EffectManager::GetInstance())
        manager->AddObserver(this);
}

// Both registrations are undone before the object goes, so neither manager can call back into a
// destroyed pond.
CWaterfallPond::~CWaterfallPond()
{
    if (EffectManager* manager = EffectManager::GetInstance())
        manager->RemoveObserver(this);
    CResourceManager::Instance()->UnregisterDeviceObject(this);
    if (m_pFlatBump)
        m_pFlatBump->Release();
}

// Dropping the effect turns the setters into plain stores until the next Render, which finds
// m_bDirty set and compiles again. The handles keep their old values until CompileEffect clears
// them, which is why each push tests m_pEffect before the handle.
void CWaterfallPond::InvalidateDeviceObjects()
{
    m_pEffect.reset();
    m_bDirty = true;
    if (m_pFlatBump)
        m_pFlatBump->Release();
    m_pFlatBump = nullptr;
}

// Only a reload of "WaterDepth" matters here. The pond's own effect is compiled by CompileEffect
// and is not looked up in the manager.
void CWaterfallPond::OnEffectUpdated(const std::weak_ptr<Effect>& effect)
{
    const auto reloaded = effect.lock();
    if (reloaded && reloaded->GetName() == "WaterDepth")
        BindWaterDepthEffect();
}

// A null object leaves m_WaterPosition as it was. The clip plane is updated last, after the new
// position is in place.
void CWaterfallPond::SetWaterObject(GeomObject* object)
{
    m_Mesh.Build(object);
    if (object)
        m_WaterPosition = D3DXVECTOR3(object->GetPosition());
    UpdateClipPlane();
}

// --- Values --------------------------------------------------------------------------

void CWaterfallPond::PushFloat(Semantic s, float value)
{
    // A null handle means the current effect is not fed this semantic. The value is then dropped
    // here, and the copy kept by the setter serves the next compilation.
    if (m_pEffect && m_Handles[s])
        m_pEffect->SetFloat(m_Handles[s], value);
}

void CWaterfallPond::PushVector(Semantic s, const D3DXVECTOR4& value)
{
    if (m_pEffect && m_Handles[s])
        m_pEffect->SetVector(m_Handles[s], value);
}

void CWaterfallPond::PushTexture(Semantic s, IDirect3DBaseTexture9* texture)
{
    // Textures before kTextureDepth are remembered so that ReadParameterHandles can bind them to a
    // new effect. The two depth textures are not, since they are taken from their targets again in
    // each UpdateEffectParameters.
    if (s < kTextureDepth)
        m_Textures[s] = texture;
    if (m_pEffect && m_Handles[s])
        m_pEffect->SetTexture(m_Handles[s], texture);
}

void CWaterfallPond::SetRefractionTexture(IDirect3DBaseTexture9* t)
{
    PushTexture(kTextureRefraction, t);
}
void CWaterfallPond::SetDiffuseTexture(IDirect3DBaseTexture9* t)
{
    PushTexture(kTextureDiffuse, t);
}
void CWaterfallPond::SetEnvironmentTexture(IDirect3DBaseTexture9* t)
{
    PushTexture(kTextureEnvironment, t);
}
void CWaterfallPond::SetReflectionTexture(IDirect3DBaseTexture9* t)
{
    PushTexture(kTextureReflection, t);
}

// The flag counts at compilation: it adds a macro in BuildMacros and lets ReadParameterHandles
// look up the specular handle, which otherwise stays null.
void CWaterfallPond::SetSpecularTexture(IDirect3DBaseTexture9* texture)
{
    m_bPlanarSpecular = true;
    PushTexture(kTextureSpecular, texture);
}

void CWaterfallPond::SetBumpTexture(IDirect3DBaseTexture9* texture, int layer)
{
    if (layer < 0 || layer > 2)
        return;
    // Layer 0 is kTextureBump and layer 2 lands two places further, on "TextureBump2".
    const Semantic semantic = static_cast<Semantic>(kTextureBump + layer);
    m_Textures[semantic] = texture;
    PushTexture(semantic, texture ? texture : (layer == 0 ? FlatBumpTexture() : nullptr));
}

// Only stores the flags. A depth target that becomes necessary is created by the next
// RestoreDeviceObjects.
void CWaterfallPond::SetFeatures(bool waterDepth, bool reflectionUsed, bool simpleDiffuse)
{
    m_bWaterDepth = waterDepth;
    m_bReflectionUsed = reflectionUsed;
    m_bSimpleDiffuse = simpleDiffuse;
}

// Turning refraction off also gives up the water depth. Turning it on again does not bring the
// depth back; that takes another call of SetFeatures.
void CWaterfallPond::SetRefractionEnabled(bool on)
{
    m_bRefraction = on;
    if (!on)
        m_bWaterDepth = false;
}

// The light source is a macro of the effect, so the change needs a new compilation, which m_bDirty
// requests from the next Render.
void CWaterfallPond::EnableSpecularLightSource()
{
    m_bSpecularLight = true;
    m_bDirty = true;
}

void CWaterfallPond::SetRefractFogColor(float r, float g, float b, float a)
{
    m_RefractFogColor = D3DXVECTOR4(r, g, b, a);
    PushVector(kRefractFogColor, m_RefractFogColor);
}

void CWaterfallPond::SetRefractShadeColor(float r, float g, float b)
{
    m_RefractShadeColor = D3DXVECTOR4(r, g, b, 1.0f);
    PushVector(kRefractShadeColor, m_RefractShadeColor);
}

void CWaterfallPond::SetReflectShadeColor(float r, float g, float b)
{
    m_ReflectShadeColor = D3DXVECTOR4(r, g, b, 1.0f);
    PushVector(kReflectShadeColor, m_ReflectShadeColor);
}

void CWaterfallPond::SetFogColor(float r, float g, float b)
{
    m_FogColor = D3DXVECTOR4(r, g, b, 1.0f);
    PushVector(kFogColor, m_FogColor);
}

// The square goes out with the density and must stay in step with it: 0.5 sends 0.5 and 0.25.
void CWaterfallPond::SetFogDensity(float d)
{
    m_FogDensity = d;
    PushFloat(kFogDensity, d);
    PushFloat(kFogDensity2, d * d);
}

// The fixed third component 0.5 is repeated in ReadParameterHandles; change both together.
void CWaterfallPond::SetBumpCorrection(float x, float y)
{
    m_BumpCorrection = D3DXVECTOR2(x, y);
    PushVector(kBumpCorrection, D3DXVECTOR4(x, y, 0.5f, 0.0f));
}

// The effect receives half of x and y and a plain 1 for the rest, so (2, 1, 1, 1) is sent as (1,
// 0.5, 1, 1). The member keeps the full values, because Render builds its scaling matrix from
// them.
void CWaterfallPond::SetProjectionScale(float x, float y, float z, float w)
{
    m_ProjectionScale = D3DXVECTOR4(x, y, z, w);
    PushVector(kProjectionScale, D3DXVECTOR4(0.5f * x, 0.5f * y, 1.0f, 1.0f));
}

// The member keeps y as given and only the effect gets it negated: (0.1, 0.2) is sent as (0.1,
// -0.2).
void CWaterfallPond::SetProjectionShift(float x, float y)
{
    m_ProjectionShift = D3DXVECTOR2(x, y);
    PushVector(kProjectionShift, D3DXVECTOR4(x, -y, 0.0f, 0.0f));
}

void CWaterfallPond::SetBumpScrollSpeed(int layer, bool y, float value)
{
    if (layer < 0 || layer > 2)
        return;
    (y ? m_BumpSpeed[layer].y : m_BumpSpeed[layer].x) = value;
}

// A bump map that bends nothing, so a surface without one still shades evenly.
IDirect3DBaseTexture9* CWaterfallPond::FlatBumpTexture()
{
    IDirect3DDevice9* device = CResourceManager::Instance()->GetDevice();
    // Covers two cases: an existing map is returned as it is, and without a device the result is
    // null.
    if (m_pFlatBump || !device)
        return m_pFlatBump;
    if (FAILED(device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &m_pFlatBump, nullptr)))
        return nullptr;
    D3DLOCKED_RECT locked;
    // With the usual decoding of value * 2 - 1, red and green 128 come to about 0 (128 / 255 * 2 -
    // 1 = 0.004) and blue 255 to 1, a normal that points straight out of the surface.
    if (SUCCEEDED(m_pFlatBump->LockRect(0, &locked, nullptr, 0)))
    {
        *static_cast<DWORD*>(locked.pBits) = D3DCOLOR_ARGB(255, 128, 128, 255);
        m_pFlatBump->UnlockRect(0);
    }
    return m_pFlatBump;
}

// --- Effect --------------------------------------------------------------------------

std::vector<FxEffectMacro> CWaterfallPond::BuildMacros() const
{
    // The flags are read only while compiling, so switching one later changes nothing in an effect
    // that already exists.
    std::vector<FxEffectMacro> macros;
    if (m_bPlanarSpecular)
        macros.push_back({"USE_SPECULAR_PLANAR_TEXTURE", ""});
    if (m_bSpecularLight)
        macros.push_back({"USE_SPECULAR_LIGHTSOURCE", ""});
    if (m_bRefraction)
        macros.push_back({"USE_REFRACTION_TEXTURE", ""});
    if (m_bReflectionDepth)
        macros.push_back({"USE_REFLECTION_DEPTH_TEXTURE", ""});
    return macros;
}

// The old effect and its handles go first. After a failure the pond therefore has no effect at
// all, and Render returns before it draws the surface.
HRESULT CWaterfallPond::CompileEffect()
{
    m_pEffect.reset();
    for (D3DXHANDLE& handle : m_Handles)
        handle = nullptr;
    std::string source;
    Storage::CMainStorage* storage = Storage::CMainStorage::Instance();
    if (Storage::IStorageFile* file = storage->OpenFile(m_EffectFileName))
    {
        source.resize(file->GetSize());
        // An empty file is not read, as there would be no first character to write to. The second
        // resize cuts the text to the bytes really read, so a short read leaves no padding of
        // zeros for the compiler.
        const std::uint32_t read = source.empty() ? 0 : file->Read(&source[0], file->GetSize());
        source.resize(read);
        storage->CloseFile(file);
    }
    else
    {
        // The file may be missing from a damaged program: the water then stays the
        // scene's own object (see HasFailedEffect) instead of taking the program down.
        m_CompileErrors = "the file is missing";
        LogPrint(&g_Log, "FAILED to compile effect %s (%s): %s\n", m_EffectFileName.c_str(),
                 DXGetErrorString(E_FAIL), m_CompileErrors.c_str());
        return E_FAIL;
    }
    std::string errors;
    HRESULT hr = E_FAIL;
    m_pEffect = CreateFxEffect(CResourceManager::Instance()->GetDevice(), source, BuildMacros(), m_bTryNative,
                               errors, hr);
    if (!m_pEffect)
    {
        if (!errors.empty())
            m_CompileErrors = errors;
        LogPrint(&g_Log, "FAILED to compile effect %s (%s): %s\n", m_EffectFileName.c_str(),
                 DXGetErrorString(hr), m_CompileErrors.c_str());
        // A missing effect must count as a failure even if hr holds a success code, so E_FAIL
        // takes its place.
        return FAILED(hr) ? hr : E_FAIL;
    }
    m_CompileErrors.clear();
    ReadParameterHandles();
    return hr;
}

// Runs after each successful compilation, in three steps: it finds the handles, logs the semantics
// nobody feeds, and pushes the stored values, since a new effect knows none of them. A new
// parameter needs its push here as well as in its setter, or it falls back to the file's initial
// value after a device reset.
void CWaterfallPond::ReadParameterHandles()
{
    std::set<std::string> known;
    for (int s = 0; s < kSemanticCount; ++s)
    {
        known.insert(kSemanticNames[s]);
        // The name is already in the known set, so an effect that declares the semantic without a
        // planar texture in use is not reported. The handle stays null from CompileEffect.
        if (s == kTextureSpecular && !m_bPlanarSpecular)
            continue;
        m_Handles[s] = m_pEffect->GetParameterBySemantic(kSemanticNames[s]);
    }
    // A semantic the pond does not feed is most likely a typing error in the file: the
    // parameter keeps its initial value, which the log should say.
    for (const std::string& semantic : m_pEffect->GetSemantics())
        if (!known.count(semantic))
            LogPrint(&g_Log, "Water effect %s: unknown semantic \"%s\" is not fed\n",
                     m_EffectFileName.c_str(), semantic.c_str());
    for (int s = 0; s < kTextureDepth; ++s)
        PushTexture(static_cast<Semantic>(s), m_Textures[s]);
    // Layer 0 may not stay empty, while layers 1 and 2 may.
    if (!m_Textures[kTextureBump])
        PushTexture(kTextureBump, FlatBumpTexture());
    PushFloat(kBumpTexCoordTile, m_BumpTile);
    PushVector(kBumpCorrection, D3DXVECTOR4(m_BumpCorrection.x, m_BumpCorrection.y, 0.5f, 0.0f));
    PushFloat(kRefractExpansionVertex, m_RefractExpansion);
    PushFloat(kRefractDisplVertex, m_RefractDispl);
    PushFloat(kRefractIntensityPixel, m_RefractIntensity);
    PushFloat(kRefractDepth, m_RefractDepth);
    PushFloat(kRefractAttenuation, m_RefractAttenuation);
    PushVector(kRefractFogColor, m_RefractFogColor);
    PushVector(kRefractShadeColor, m_RefractShadeColor);
    PushVector(kReflectShadeColor, m_ReflectShadeColor);
    PushVector(kFogColor, m_FogColor);
    PushFloat(kReflectIntensityVertex, m_ReflectIntensityVertex);
    PushFloat(kReflectIntensityPixel, m_ReflectIntensity);
    PushFloat(kFresnelPow, m_FresnelPow);
    PushFloat(kBumpAttenuationMin, m_BumpAttenuationMin);
    PushFloat(kBumpAttenuationMax, m_BumpAttenuationMax);
    // The same conversions as in the setters: halved scale here, then negated y of the shift and
    // squared fog density. They have to agree, or the picture would change after a compilation.
    PushVector(kProjectionScale, D3DXVECTOR4(0.5f * m_ProjectionScale.x, 0.5f * m_ProjectionScale.y, 1, 1));
    PushVector(kProjectionShift, D3DXVECTOR4(m_ProjectionShift.x, -m_ProjectionShift.y, 0, 0));
    PushFloat(kFogDensity, m_FogDensity);
    PushFloat(kFogDensity2, m_FogDensity * m_FogDensity);
    PushFloat(kSpecularPower, m_SpecularPower);
    PushFloat(kSpecularLevel, m_SpecularLevel);
    PushFloat(kSpecularIntensityPixel, m_SpecularIntensity);
    PushFloat(kReflectionContrast, m_ReflectionContrast);
    PushFloat(kReflectionBrightness, m_ReflectionBrightness);
    PushFloat(kPlanarVsCubemapFactor, m_PlanarVsCubemap);
    // Needs the targets to exist already, which is why RestoreDeviceObjects creates them before it
    // compiles.
    if (m_bWaterDepth && m_DepthTarget.IsValid())
        PushTexture(kTextureDepth, GetDepthTexture());
    if (m_bReflectionDepth && m_ReflectionDepthTarget.IsValid())
        PushTexture(kTextureReflectionDepth, GetReflectionDepthTexture());
}

// The order matters: targets first, then the depth effect that belongs to them, and the
// compilation last, because ReadParameterHandles binds the textures of the valid targets. Targets
// that are still valid are kept. The result is that of CompileEffect alone.
HRESULT CWaterfallPond::RestoreDeviceObjects()
{
    if (m_bWaterDepth && !m_DepthTarget.IsValid())
        CreateDepthTarget();
    if (m_bReflectionDepth && !m_ReflectionDepthTarget.IsValid())
        CreateReflectionDepthTarget();
    if (m_DepthTarget.IsValid() || m_ReflectionDepthTarget.IsValid())
        BindWaterDepthEffect();
    CreateFrothMaterial();
    if (m_pFrothMaterial)
        BindFrothTuning();
    if (m_bSpecularLight)
        BindSpecularTuning();
    if (!m_Textures[kTextureReflection])
        m_bReflectionUsed = false;
    // The tuning handlers stay registered from the first binding and every value they
    // set is kept here and pushed after the compilation, so a restore binds nothing
    // again (the tuning tree would otherwise collect one more copy at every reset).
    m_bDirty = false;
    // The dirty flag is already cleared at this point, so a failed compilation is not repeated in
    // each frame. It is tried again only after something sets the flag anew.
    return CompileEffect();
}

// Sends what can change from frame to frame. Render calls it after the depth passes, when
// m_WorldViewProjection holds the matrix for the surface itself, and after the clock has advanced.
void CWaterfallPond::UpdateEffectParameters()
{
    if (!m_pEffect)
        return;
    auto matrix = [this](Semantic s, const D3DXMATRIX& m) {
        if (m_Handles[s])
            m_pEffect->SetMatrix(m_Handles[s], m);
    };
    matrix(kMatrixWorld, m_World);
    matrix(kMatrixWorldView, m_WorldView);
    matrix(kMatrixWorldViewProjection, m_WorldViewProjection);
    if (m_bWaterDepth && m_DepthTarget.IsValid())
        PushTexture(kTextureDepth, GetDepthTexture());
    const float elapsed = static_cast<float>(m_Clock.GetElapsedTime());
    for (int layer = 0; layer < 3; ++layer)
    {
        const Semantic s = static_cast<Semantic>(kBumpTexCoordDispl1 + layer);
        // A layer the effect does not use keeps its offset and does not scroll on unseen.
        if (!m_Handles[s])
            continue;
        // The offset is summed up and not computed as speed times total time, so a changed speed
        // alters the pace without a jump. At speed 0.1 a frame of 0.02 seconds adds 0.002.
        m_BumpOffset[layer] += m_BumpSpeed[layer] * elapsed;
        PushVector(s, D3DXVECTOR4(m_BumpOffset[layer].x, m_BumpOffset[layer].y, 0, 0));
    }
    if (m_pCamera)
    {
        const float* eye = m_pCamera->GetPosition();
        PushVector(kEyePosition, D3DXVECTOR4(eye[0], eye[1], eye[2], 0));
    }
    if (m_bReflectionDepth && m_ReflectionDepthTarget.IsValid())
        PushTexture(kTextureReflectionDepth, GetReflectionDepthTexture());
    if (m_bSpecularLight)
    {
        const bool uses = m_Handles[kLightPosition] || m_Handles[kLightColor];
        // Only the first light of the list counts, with its specular colour. An effect that has
        // neither light parameter goes to the other branch too, but without a message.
        if (m_pLights && !m_pLights->GetLights().empty() && uses)
        {
            const D3DLIGHT9& light = m_pLights->GetLights().front()->GetDeviceLight();
            PushVector(kLightPosition, D3DXVECTOR4(light.Position.x, light.Position.y, light.Position.z, 1));
            PushVector(kLightColor, D3DXVECTOR4(light.Specular.r, light.Specular.g, light.Specular.b, 1));
        }
        else
        {
            if (uses && m_pLights)
                LogPrint(
                    &g_Log,
                    "Error: WaterfallPond effect needs to setup light parameters but scene (LightSystem) "
                    "hasn't light sources.\n");
            else if (uses)
                LogPrint(&g_Log, "Error: WaterfallPond need to set light system.\n");
            // Giving up the light source removes its macro at the next compilation. This frame
            // still draws with the present effect, and because the flag is now off the message is
            // not repeated in later frames.
            m_bSpecularLight = false;
            m_bDirty = true;
        }
    }
}

void CWaterfallPond::Render()
{
    CResourceManager* rm = CResourceManager::Instance();
    IDirect3DDevice9* device = rm->GetDevice();
    if (!device)
        return;
    // Must come before the depth passes, since it creates the targets and compiles the effect they
    // and the surface rely on.
    if (m_bDirty)
        RestoreDeviceObjects();
    m_Clock.GetTime(); // advances the clock, so its elapsed time is this frame's
    m_DepthFigures = DepthFigures();
    // The mesh already holds world positions from WaterSurfaceMesh::Build, so any other world
    // matrix would move the water a second time.
    D3DXMatrixIdentity(&m_World);
    device->SetTransform(D3DTS_WORLD, &m_World);
    if (m_pCamera && m_bReflectionDepth)
    {
        // The objects above the water as the mirrored camera sees them, placed as in
        // the reflection image.
        D3DXPLANE mirror;
        // The mirror is a level plane through the water's position with z pointing up.
        const D3DXVECTOR3 at = m_WaterPosition, up(0, 0, 1);
        D3DXPlaneFromPointNormal(&mirror, &at, &up);
        m_pCamera->SetReflectionPlane(mirror);
        m_pCamera->SetReflected(true);
        m_pCamera->UpdateViewMatrix();
        // On the device only: the frame's published camera stays the frame's.
        ApplyViewTransforms(SceneView::FromCamera(m_pCamera, nullptr));
        D3DXMATRIX scale, shift;
        D3DXMatrixScaling(&scale, m_ProjectionScale.x, m_ProjectionScale.y, m_ProjectionScale.z);
        D3DXMatrixTranslation(&shift, m_ProjectionShift.x, m_ProjectionShift.y, 0);
        // Row vectors pass through the factors from left to right, so the shift is scaled as well:
        // with shift 0.1 and scale 2, a point at 0.3 on the screen lands at (0.3 + 0.1) * 2 = 0.8.
        m_WorldViewProjection = m_pCamera->GetViewMatrix() * m_pCamera->GetProjectionMatrix() * shift * scale;
        RenderReflectionDepthTexture();
        // The camera is shared state and must be turned back, with its view matrix rebuilt, before
        // the block below reads that matrix.
        m_pCamera->SetReflected(false);
        m_pCamera->UpdateViewMatrix();
    }
    if (m_pCamera)
    {
        // Also replaces the mirrored transforms that the reflection depth pass left on the device.
        ApplyViewTransforms(SceneView::FromCamera(m_pCamera, nullptr));
        const D3DXMATRIX& view = m_pCamera->GetViewMatrix();
        const D3DXMATRIX& projection = m_pCamera->GetProjectionMatrix();
        m_WorldView = m_World * view;
        D3DXMATRIX scale, shift;
        D3DXMatrixScaling(&scale, m_ProjectionScale.x, m_ProjectionScale.y, m_ProjectionScale.z);
        // Uses the same negated y that SetProjectionShift sends to the effect.
        D3DXMatrixTranslation(&shift, m_ProjectionShift.x, -m_ProjectionShift.y, 0);
        m_WorldViewProjection = view * projection * shift * scale;
        RenderDepthTexture();
        // The shift and scale apply to the depth image only. The surface is drawn with the plain
        // product, which UpdateEffectParameters sends next. The world matrix is left out because
        // it is the identity.
        m_WorldViewProjection = view * projection;
    }
    UpdateEffectParameters();
    if (!m_pEffect)
        return;
    // The test passes where the reference 1 is greater than the stored value, so the water appears
    // only on pixels whose stencil is 0; a pixel marked 1 is left alone. KEEP leaves the marks
    // unchanged, so every pass of the effect meets the same ones.
    if (rm->GetRenderState(D3DRS_STENCILENABLE) == TRUE)
    {
        rm->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_GREATER);
        rm->SetRenderState(D3DRS_STENCILREF, 1);
        rm->SetRenderState(D3DRS_STENCILMASK, 255);
        rm->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    }
    UINT passes = 0;
    if (FAILED(m_pEffect->Begin(&passes)))
        return;
    for (UINT pass = 0; pass < passes; ++pass)
    {
        // Set before BeginPass, so that a vertex shader chosen by the pass itself is not cleared
        // again.
        device->SetFVF(m_Mesh.GetFVF());
        device->SetVertexShader(nullptr);
        // EndPass belongs only to a pass that has begun; a failed one is skipped and the next is
        // tried.
        if (SUCCEEDED(m_pEffect->BeginPass(pass)))
        {
            m_Mesh.Draw();
            m_pEffect->EndPass();
        }
    }
    m_pEffect->End();
    // Comes after End, so the froth is drawn over the finished surface and outside the water's
    // effect. It is not reached when the effect is missing or Begin fails.
    RenderFroth();
}
