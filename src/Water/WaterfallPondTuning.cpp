// The tuning values that drive the look of the water surface.
#include "Engine/Tuning/TuningControl.h"
#include "Engine/Water/WaterfallPond.h"

#include "TuningGuard.h"

namespace
{
// Enters a value only when the control lacks it, so a figure put there earlier, from a file or by
// the caller, wins over the default here. GetFloat is called for its effect on the control alone;
// its result is dropped.
void Default(TuningControl* control, const std::string& name, float value)
{
    if (!control->Exists(name))
        control->GetFloat(name, value);
}
} // namespace

// Builds the matrix that turns a mesh coordinate into a scrolled, tiled one from the clock's
// current time, so it has to be written anew for each drawn frame to keep the texture moving. With
// a tiling of 2, a speed of 0.1 and the clock at 5, u becomes 2u + 0.5.
void CWaterfallPond::WriteDiffuseTransform(EffectVariable& variable)
{
    const float t = static_cast<float>(m_Clock.GetTime());
    const D3DXVECTOR3 scaling(m_DiffuseTiling.x, m_DiffuseTiling.y, 0.0f);
    // The translation is applied after the scaling, so the speed counts repeats of the texture per
    // unit of clock time whatever the tiling is.
    const D3DXVECTOR3 translation(m_DiffuseSpeed.x * t, m_DiffuseSpeed.y * t, 0.0f);
    D3DXMATRIX transform;
    D3DXMatrixTransformation(&transform, nullptr, nullptr, &scaling, nullptr, nullptr, &translation);
    // Texture coordinates are two-component: the stage takes the scroll from row 3.
    transform._31 = transform._41;
    // Rows 3 and 4 now hold the same x and y offset, so a two-component coordinate, extended by a
    // 1 in third place, picks the scroll up.
    transform._32 = transform._42;
    variable.SetMatrix(transform);
}

// Packs the opacity into the top byte of a D3DCOLOR-style value and leaves the colour bytes zero.
// An alpha of 0.5 gives 127.5 + 0.5 = 128, that is 0x80000000.
void CWaterfallPond::WriteDiffuseAlpha(EffectVariable& variable)
{
    const float alpha = m_DiffuseAlpha;
    // Both comparisons below are false for NaN, and a zero or negative alpha fails them too, so
    // all of these end as fully transparent. The range is settled before the cast because
    // converting an out-of-range float to an integer is undefined.
    DWORD byte = 0; // also for a value that is not a number
    if (alpha >= 1.0f)
        byte = 255;
    else if (alpha > 0.0f)
        byte = static_cast<DWORD>(alpha * 255.0f + 0.5f);
    variable.SetDWORD(byte << 24);
}

// Enters the defaults under the prefix and hooks a setter to each value that can be changed while
// running. What gets bound depends on the pond's flags at the time of the call, so quality,
// refraction, simple diffuse and specular light must be settled first. The handlers hold a bare
// this and therefore go in through Guarded with m_pAlive; a new handler should do the same.
void CWaterfallPond::BindTuning(const std::string& prefix, TuningControl* control, bool bindFog)
{
    if (!control)
        return;
    // Prefix and control are kept because the froth and specular values may be bound by a later
    // call that receives neither.
    m_TuningPrefix = prefix;
    m_pTuning = control;
    m_bBindFog = bindFog;
    // Cleared so that the froth and specular groups bind to the control given now, even if they
    // were bound to an earlier one.
    m_bSpecularTuningBound = false;
    m_bFrothTuningBound = false;
    const std::string& P = prefix;
    TuningControl& c = *control;

    // The quality picks the name once, here. Changing m_bLowQuality afterwards does not move the
    // handlers to the other pair of values.
    const std::string attenuation =
        m_bLowQuality ? ".Bump.Attenuation_LowQuality." : ".Bump.Attenuation_HiQuality.";
    // The order matters: the handler loop below works out layer and axis from the position in this
    // table.
    const char* const displ[6] = {"Displ_X", "Displ_Y", "Displ_2X", "Displ_2Y", "Displ_3X", "Displ_3Y"};
    for (const char* name : displ)
        Default(control, P + ".Bump.TexCoord." + name, 0.1f);
    Default(control, P + ".Bump.TexCoord.Tile", 5.0f);
    Default(control, P + ".Bump.TexCoord.Correction_X", 0.5f);
    Default(control, P + ".Bump.TexCoord.Correction_Y", 0.5f);
    Default(control, P + attenuation + "Min", 0.0f);
    Default(control, P + attenuation + "Max", 100000.0f);
    // Pairs of entries share a layer, and the odd one of each pair is the Y axis. For i = 3,
    // Displ_2Y, the call is SetBumpScrollSpeed(1, true, v). The index is captured by value, since
    // the loop variable is gone when a handler runs.
    for (int i = 0; i < 6; ++i)
        c.AddChangeHandler(P + ".Bump.TexCoord." + displ[i], Guarded(m_pAlive, [this, i](float v) {
                               SetBumpScrollSpeed(i / 2, (i % 2) != 0, v);
                           }));
    c.AddChangeHandler(P + ".Bump.TexCoord.Tile", Guarded(m_pAlive, [this](float v) { SetBumpTile(v); }));
    // Both halves go to one handler because the setter takes the correction as a pair; the same
    // holds for the colours and the projection scale further down.
    c.AddChangeHandler2(P + ".Bump.TexCoord.Correction_X", P + ".Bump.TexCoord.Correction_Y",
                        Guarded(m_pAlive, [this](float x, float y) { SetBumpCorrection(x, y); }));
    c.AddChangeHandler(P + attenuation + "Min",
                       Guarded(m_pAlive, [this](float v) { SetBumpAttenuationMin(v); }));
    c.AddChangeHandler(P + attenuation + "Max",
                       Guarded(m_pAlive, [this](float v) { SetBumpAttenuationMax(v); }));

    // The fog names carry no prefix, so ponds bound to the same control share them. The caller
    // decides through bindFog whether this pond follows them.
    if (bindFog)
    {
        Default(control, "Fog.WaterDensity", 0.00001f);
        Default(control, "Fog.ColorR", 1.0f);
        Default(control, "Fog.ColorG", 0.0f);
        Default(control, "Fog.ColorB", 0.0f);
        c.AddChangeHandler("Fog.WaterDensity", Guarded(m_pAlive, [this](float v) { SetFogDensity(v); }));
        c.AddChangeHandler3("Fog.ColorR", "Fog.ColorG", "Fog.ColorB",
                            Guarded(m_pAlive, [this](float r, float g, float b) { SetFogColor(r, g, b); }));
    }

    // The froth needs both the texture and the projector, the same pair CreateFrothMaterial asks
    // for. If one is still absent the group stays unbound and its flag stays false, which lets a
    // later call bind it.
    if (m_pFrothTexture && m_pFrothProjector)
        BindFrothTuning();

    // A simple diffuse surface gets only the texture values and none of the refraction or
    // reflection ones. The defaults lay the texture once and hold it still, at an opacity of 0.7.
    if (m_bSimpleDiffuse)
    {
        Default(control, P + ".Diffuse.Texture.Tiling_X", 1.0f);
        Default(control, P + ".Diffuse.Texture.Tiling_Y", 1.0f);
        Default(control, P + ".Diffuse.Texture.Speed_X", 0.0f);
        Default(control, P + ".Diffuse.Texture.Speed_Y", 0.0f);
        Default(control, P + ".Diffuse.Alpha", 0.7f);
        // The flag names the axis: false is X, true is Y, for tiling and speed alike.
        c.AddChangeHandler(P + ".Diffuse.Texture.Tiling_X",
                           Guarded(m_pAlive, [this](float v) { SetDiffuseTiling(false, v); }));
        c.AddChangeHandler(P + ".Diffuse.Texture.Tiling_Y",
                           Guarded(m_pAlive, [this](float v) { SetDiffuseTiling(true, v); }));
        c.AddChangeHandler(P + ".Diffuse.Texture.Speed_X",
                           Guarded(m_pAlive, [this](float v) { SetDiffuseSpeed(false, v); }));
        c.AddChangeHandler(P + ".Diffuse.Texture.Speed_Y",
                           Guarded(m_pAlive, [this](float v) { SetDiffuseSpeed(true, v); }));
        c.AddChangeHandler(P + ".Diffuse.Alpha", Guarded(m_pAlive, [this](float v) { SetDiffuseAlpha(v); }));
    }
    else
    {
        // The depth factor and the refraction fog belong to the refracted image, so a pond without
        // refraction does not put them into the control.
        if (m_bRefraction)
        {
            Default(control, P + ".Refraction.Intensity", 0.2f);
            Default(control, P + ".Refraction.DepthFactor", 0.0002f);
            Default(control, P + ".Refraction.FogColor.R", 0.0f);
            Default(control, P + ".Refraction.FogColor.G", 1.0f);
            Default(control, P + ".Refraction.FogColor.B", 0.0f);
            Default(control, P + ".Refraction.FogColor.A", 1.0f);
            Default(control, P + ".Refraction.ShadeColor.R", 0.0f);
            Default(control, P + ".Refraction.ShadeColor.G", 1.0f);
            Default(control, P + ".Refraction.ShadeColor.B", 0.0f);
            c.AddChangeHandler(P + ".Refraction.Intensity",
                               Guarded(m_pAlive, [this](float v) { SetRefractIntensityPixel(v); }));
            c.AddChangeHandler3(
                P + ".Refraction.FogColor.R", P + ".Refraction.FogColor.G", P + ".Refraction.FogColor.B",
                Guarded(m_pAlive, [this](float r, float g, float b) { SetRefractFogColor(r, g, b); }));
            c.AddChangeHandler(P + ".Refraction.DepthFactor",
                               Guarded(m_pAlive, [this](float v) { SetDepthFactor(v); }));
            c.AddChangeHandler(P + ".Refraction.Attenuation",
                               Guarded(m_pAlive, [this](float v) { SetRefractAttenuation(v); }));
        }
        c.AddChangeHandler3(
            P + ".Refraction.ShadeColor.R", P + ".Refraction.ShadeColor.G", P + ".Refraction.ShadeColor.B",
            Guarded(m_pAlive, [this](float r, float g, float b) { SetRefractShadeColor(r, g, b); }));
        Default(control, P + ".Reflection.Intensity", 0.1f);
        Default(control, P + ".Reflection.FresnelPow", 3.0f);
        Default(control, P + ".Reflection.Color.R", 1.0f);
        Default(control, P + ".Reflection.Color.G", 0.0f);
        Default(control, P + ".Reflection.Color.B", 0.0f);
        Default(control, P + ".Reflection.Color.A", 1.0f);
        Default(control, P + ".Reflection.Contrast", 1.0f);
        Default(control, P + ".Reflection.Brightness", 1.0f);
        Default(control, P + ".Reflection.PlanarVsCubemapFactor", 2.0f);
        Default(control, P + ".ProjectionScale.X", 1.0f);
        Default(control, P + ".ProjectionScale.Y", 1.0f);
        Default(control, P + ".ProjectionScale.Z", 1.0f);
        Default(control, P + ".ProjectionScale.W", 1.0f);
        c.AddChangeHandler(P + ".Reflection.Intensity",
                           Guarded(m_pAlive, [this](float v) { SetReflectIntensityPixel(v); }));
        c.AddChangeHandler(P + ".Reflection.FresnelPow",
                           Guarded(m_pAlive, [this](float v) { SetFresnelPow(v); }));
        c.AddChangeHandler3(
            P + ".Reflection.Color.R", P + ".Reflection.Color.G", P + ".Reflection.Color.B",
            Guarded(m_pAlive, [this](float r, float g, float b) { SetReflectShadeColor(r, g, b); }));
        c.AddChangeHandler(P + ".Reflection.Contrast",
                           Guarded(m_pAlive, [this](float v) { SetReflectionContrast(v); }));
        c.AddChangeHandler(P + ".Reflection.Brightness",
                           Guarded(m_pAlive, [this](float v) { SetReflectionBrightness(v); }));
        c.AddChangeHandler(P + ".Reflection.PlanarVsCubemapFactor",
                           Guarded(m_pAlive, [this](float v) { SetPlanarVsCubemapFactor(v); }));
        c.AddChangeHandler4(P + ".ProjectionScale.X", P + ".ProjectionScale.Y", P + ".ProjectionScale.Z",
                            P + ".ProjectionScale.W",
                            Guarded(m_pAlive, [this](float x, float y, float z, float w) {
                                SetProjectionScale(x, y, z, w);
                            }));
    }

    // Like the froth, the highlight's values wait for a later call when the pond has no specular
    // light yet.
    if (m_bSpecularLight)
        BindSpecularTuning();
    // The setter rebuilds the clip plane at once. With the water at z = 0 and a shift of 5, the
    // plane lies at z = 5 and keeps what is below it while m_bClipAboveWater is set; otherwise it
    // lies at z = -5 and keeps what is above.
    c.AddChangeHandler(P + ".ClipPlaneShift", Guarded(m_pAlive, [this](float v) { SetClipPlaneShift(v); }));
}

// Once per pond each: the froth and the light source may be given after the other values
// were bound, and the restore that makes them then binds these (handlers never go away).
void CWaterfallPond::BindFrothTuning()
{
    // Without a control there is nothing to bind to yet. BindTuning calls this again once it has
    // one, so froth set up early is not lost. The flag stops a repeated call from adding a second
    // set of handlers.
    if (!m_pTuning || m_bFrothTuningBound)
        return;
    m_bFrothTuningBound = true;
    const std::string& P = m_TuningPrefix;
    Default(m_pTuning, P + ".Froth.Camera.Width", 512.0f);
    Default(m_pTuning, P + ".Froth.Camera.Height", 512.0f);
    Default(m_pTuning, P + ".Froth.Camera.ShiftX", 0.0f);
    Default(m_pTuning, P + ".Froth.Camera.ShiftY", 0.0f);
    // The handlers store straight into the fields: RenderFroth passes width and height to the
    // projection map at every draw, so a change shows in the next frame without a setter.
    m_pTuning->AddChangeHandler(P + ".Froth.Camera.Width",
                                Guarded(m_pAlive, [this](float v) { m_FrothWidth = v; }));
    m_pTuning->AddChangeHandler(P + ".Froth.Camera.Height",
                                Guarded(m_pAlive, [this](float v) { m_FrothHeight = v; }));
    m_pTuning->AddChangeHandler(P + ".Froth.Camera.ShiftX",
                                Guarded(m_pAlive, [this](float v) { m_FrothShift.x = v; }));
    m_pTuning->AddChangeHandler(P + ".Froth.Camera.ShiftY",
                                Guarded(m_pAlive, [this](float v) { m_FrothShift.y = v; }));
}

// May be called before or after BindTuning and as often as needed: it does nothing without a
// control, and binds one set of handlers per BindTuning call. It uses the prefix that call stored.
void CWaterfallPond::BindSpecularTuning()
{
    if (!m_pTuning || m_bSpecularTuningBound)
        return;
    m_bSpecularTuningBound = true;
    const std::string& P = m_TuningPrefix;
    Default(m_pTuning, P + ".Specular.Power", 40.0f);
    Default(m_pTuning, P + ".Specular.Level", 2.0f);
    Default(m_pTuning, P + ".Specular.Intensity", 1.0f);
    m_pTuning->AddChangeHandler(P + ".Specular.Power",
                                Guarded(m_pAlive, [this](float v) { SetSpecularPower(v); }));
    m_pTuning->AddChangeHandler(P + ".Specular.Level",
                                Guarded(m_pAlive, [this](float v) { SetSpecularLevel(v); }));
    m_pTuning->AddChangeHandler(P + ".Specular.Intensity",
                                Guarded(m_pAlive, [this](float v) { SetSpecularIntensityPixel(v); }));
}

// Stands apart from BindTuning: it takes its own control and prefix, and neither reads nor changes
// the stored ones. It keeps no bound flag, so every call adds another handler; call it once for
// each control.
void CWaterfallPond::BindProjectionShiftTuning(const std::string& prefix, TuningControl* control)
{
    if (!control)
        return;
    Default(control, prefix + ".ProjectionShift.X", 0.0f);
    Default(control, prefix + ".ProjectionShift.Y", 0.0f);
    control->AddChangeHandler2(prefix + ".ProjectionShift.X", prefix + ".ProjectionShift.Y",
                               Guarded(m_pAlive, [this](float x, float y) { SetProjectionShift(x, y); }));
}
