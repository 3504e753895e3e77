// Grass tuning values: the per-quality generation values, their derivation, the
// parameters of a new area and the bound values that every area follows.
#include "Engine/Vegetation/Grass.h"

#include "Engine/Scene/GeomObject.h"
#include "Engine/Tuning/TuningControl.h"

#include <algorithm>
#include <cstdio>

namespace
{

// The end of a value's name and the value it is created with.
struct QualityDefault
{
    const char* key;
    float value;
};
// Created for every enabled pair at levels 0 ... 4.
const QualityDefault kQualityDefaults[] = {
    {".GrassPerCell", 1},   {".MinHeight", 10},   {".TotalScale", 100},
    {".MaxScaleDelta", 10}, {".UseSoftGrass", 0},
};

// The middle part of a value's name, such as ".Generation.Quality2.". A full name is the prefix,
// this, the pair's name and a key.
std::string Level(int quality)
{
    char text[40];
    std::snprintf(text, sizeof text, ".Generation.Quality%i.", quality);
    return text;
}

// Setting values read from a file arrive as floats of any size: they are turned into
// ints without overflow.
int Truncate(float value)
{
    // Written as a negated comparison so that NaN lands here as well and becomes 0; very low
    // values become -2147483647.
    if (!(value > -2147483520.0f))
        return value != value ? 0 : -2147483647;
    // 2147483520 is the largest float below 2^31, so everything under it can be cast. Fractions
    // are cut towards zero: 3.9 gives 3 and -3.9 gives -3.
    if (value >= 2147483520.0f)
        return 2147483647;
    return static_cast<int>(value);
}

} // namespace

// Asks for every value only so that it exists with its default; the returned pointers are not
// needed. Five keys at levels 0 ... 4 make 25 values for a pair.
void GrassController::EnsureQualityValues(const std::string& pairName)
{
    if (!m_pTuning)
        return;
    for (int i = 0; i <= kMaxQuality; ++i)
        for (const QualityDefault& d : kQualityDefaults)
            m_pTuning->GetFloat(m_Prefix + Level(i) + pairName + d.key, d.value);
}

// Fills levels 1 to 3 for every enabled pair of surface and sample. Grass per cell runs evenly
// from level 0 to level 4, and the other keys are copied from level 0. Values set by hand at
// levels 1 to 3 are overwritten, while levels 0 and 4 are only read.
void GrassController::DeriveQualityLevels()
{
    if (!m_pTuning)
        return;
    for (GeomObject* surface : m_Surfaces)
        for (std::size_t k = 0; k < m_Samples.size(); ++k)
        {
            // A pair without this value reads as 0 and is skipped, as is one switched off.
            if (ReadValue(m_Prefix + ".Generation." + surface->GetName() + "." + m_Samples[k]->GetName(),
                          0.0f) <= 0.5f)
                continue;
            // Pair names count the samples from 1, while k counts from 0.
            const std::string pair = PairName(surface, static_cast<int>(k) + 1);
            const float g0 = ReadValue(m_Prefix + Level(0) + pair + ".GrassPerCell", 1.0f);
            const float g4 = ReadValue(m_Prefix + Level(4) + pair + ".GrassPerCell", 1.0f);
            // A quarter of the span for each level: 1 at level 0 and 9 at level 4 give a step of
            // 2, so levels 1 to 3 get 3, 5 and 7.
            const float step = (g4 - g0) * 0.25f;
            for (int i = 1; i <= 3; ++i)
            {
                *m_pTuning->GetFloat(m_Prefix + Level(i) + pair + ".GrassPerCell", 0.0f) =
                    g0 + static_cast<float>(i) * step;
                for (const char* key : {".MinHeight", ".TotalScale", ".MaxScaleDelta", ".UseSoftGrass"})
                    *m_pTuning->GetFloat(m_Prefix + Level(i) + pair + key, 0.0f) =
                        ReadValue(m_Prefix + Level(0) + pair + key, 0.0f);
            }
        }
}

// Reads the values of one pair at one quality level, brings them into range and creates the area
// from them. The subdivision values belong to the surface alone, so they are the same for all
// samples and levels.
void GrassController::AddArea(GeomObject* surface, GeomObject* sample, int sampleIndex,
                              const std::string& heightMapName, int quality)
{
    // A level outside 0 ... kMaxQuality adds no area, which callers can use for no grass.
    if (quality > kMaxQuality || quality < 0)
        return;
    const std::string pair = m_Prefix + Level(quality) + PairName(surface, sampleIndex);
    const std::string subdivision =
        m_Prefix +
        (surface ? ".Generation." + surface->GetName() + ".Subdivisions" : std::string(".Generation."));
    GrassAreaParams params;
    // Scales are stored as percentages: 20 becomes 0.2. The variation is held to 0 ... 1, while
    // the total scale below has no upper limit, so 250 becomes 2.5.
    params.maxScaleDelta = std::clamp(ReadValue(pair + ".MaxScaleDelta", 20.0f) * 0.01f, 0.0f, 1.0f);
    params.totalScale = std::max(0.0f, ReadValue(pair + ".TotalScale", 100.0f) * 0.01f);
    params.minHeight = std::clamp(Truncate(ReadValue(pair + ".MinHeight", 30.0f)), 0, 255);
    // At least one sub area each way, whatever the setting says. The cell counts below are passed
    // on without such a limit.
    params.heightSubAreas = std::max(1, Truncate(ReadValue(subdivision + ".HeightSubAreas", 3.0f)));
    params.widthSubAreas = std::max(1, Truncate(ReadValue(subdivision + ".WidthSubAreas", 3.0f)));
    params.grassPerCell = ReadValue(pair + ".GrassPerCell", 3.0f);
    params.heightCells = Truncate(ReadValue(subdivision + ".HeightCells", 10.0f));
    params.widthCells = Truncate(ReadValue(subdivision + ".WidthCells", 10.0f));
    params.sample = sample;
    params.surfaceObject = surface;
    params.heightMapName = heightMapName;
    // Soft grass is not one of the creation parameters, so it is set afterwards, and only if an
    // area was created.
    if (GrassArea* area = CreateArea(params))
        area->SetSoftGrass(ReadValue(pair + ".UseSoftGrass", 0.0f) > 0.5f);
}

// Creates the values for waves, ambient colour and draw distance, then ties handlers to them that
// pass each change to all areas. The handlers hold a pointer to this controller, so they must not
// be called after it is gone.
void GrassController::BindTuningValues()
{
    if (!m_pTuning)
        return;
    if (m_AmbientName.empty())
        m_AmbientName = m_Prefix + "Ambient";
    m_bHandlersBound = true;
    auto name = [&](const char* suffix) { return m_Prefix + suffix; };
    struct Vector
    {
        const char* base;
        float defaults[4];
        GrassArea::WaveConstant which;
    };
    const Vector vectors[] = {
        {".WaveDirX", {-0.004f, 0.001f, 0.005f, 0.008f}, GrassArea::kDirX},
        {".WaveDirY", {0.004f, 0.001f, 0.005f, -0.002f}, GrassArea::kDirY},
        {".WaveSpeed", {0.3f, 0.3f, 0.3f, 0.3f}, GrassArea::kSpeed},
        {".LightingWaveScale", {0.1f, 0.1f, 0.1f, 0.1f}, GrassArea::kLightingWaveScale},
        {".LightingScaleBias", {0.5f, 0.9f, 0.4f, 0.4f}, GrassArea::kLightingScaleBias},
    };
    const char* lanes[] = {".X", ".Y", ".Z", ".W"};
    for (int i = 0; i < 3; ++i)
        m_pTuning->GetFloat(name(".WaveDistort") + lanes[i], 1.0f);
    // Each distortion value fills all four components of its own constant, so X = 0.5 gives (0.5,
    // 0.5, 0.5, 0.5).
    m_pTuning->AddChangeHandler3(name(".WaveDistort.X"), name(".WaveDistort.Y"), name(".WaveDistort.Z"),
                                 [this](float x, float y, float z) {
                                     SetWaveConstant(GrassArea::kDistortX, D3DXVECTOR4(x, x, x, x));
                                     SetWaveConstant(GrassArea::kDistortY, D3DXVECTOR4(y, y, y, y));
                                     SetWaveConstant(GrassArea::kDistortZ, D3DXVECTOR4(z, z, z, z));
                                 });
    for (const Vector& v : vectors)
    {
        for (int i = 0; i < 4; ++i)
            m_pTuning->GetFloat(name(v.base) + lanes[i], v.defaults[i]);
        // Copied out so that the handler captures the value; the table it comes from is local and
        // ends with this function.
        const GrassArea::WaveConstant which = v.which;
        m_pTuning->AddChangeHandler4(name(v.base) + ".X", name(v.base) + ".Y", name(v.base) + ".Z",
                                     name(v.base) + ".W", [this, which](float x, float y, float z, float w) {
                                         SetWaveConstant(which, D3DXVECTOR4(x, y, z, w));
                                     });
    }
    for (const char* lane : {".R", ".G", ".B"})
        m_pTuning->GetFloat(m_AmbientName + lane, 0.25f);
    // Blue is listed twice, as the handler takes four values: the fourth component of the ambient
    // constant follows blue.
    m_pTuning->AddChangeHandler4(
        m_AmbientName + ".R", m_AmbientName + ".G", m_AmbientName + ".B", m_AmbientName + ".B",
        [this](float r, float g, float b, float b2) { SetAmbientColor(D3DXVECTOR4(r, g, b, b2)); });
    m_pTuning->GetFloat(name(".MaxDrawDistance"), 1000.0f);
    m_pTuning->AddChangeHandler(name(".MaxDrawDistance"), [this](float v) { SetMaxDrawDistance(v); });
    // Switches are stored as floats, and anything above 0.5 means on.
    m_pTuning->AddChangeHandler(name(".UseFrustumCulling"), [this](float v) { SetFrustumCulling(v > 0.5f); });
    m_pTuning->AddChangeHandler(name(".UseProjectionShadows"),
                                [this](float v) { SetUseProjectionShadows(v > 0.5f); });
    m_pTuning->AddChangeHandler(name(".UseDoublePassRendering"),
                                [this](float v) { SetUseDoublePassRendering(v > 0.5f); });
}

// Passes the value to the areas that exist at this moment. The controller keeps no copy here, and
// the same goes for the setters below.
void GrassController::SetWaveConstant(GrassArea::WaveConstant which, const D3DXVECTOR4& value)
{
    for (auto& a : m_Areas)
        a->SetWaveConstant(which, value);
}

void GrassController::SetAmbientColor(const D3DXVECTOR4& colour)
{
    for (auto& a : m_Areas)
        a->SetAmbientColor(colour);
}

// Affects both the test that skips far sub areas and the distance band given to the shaders.
void GrassController::SetMaxDrawDistance(float distance)
{
    for (auto& a : m_Areas)
        a->SetMaxDrawDistance(distance);
}

void GrassController::SetFrustumCulling(bool on)
{
    for (auto& a : m_Areas)
        a->SetFrustumCulling(on);
}

// The switch alone is not enough: an area also needs a projection texture before Render takes that
// way.
void GrassController::SetUseProjectionShadows(bool on)
{
    for (auto& a : m_Areas)
        a->SetUseProjectionShadows(on);
}

// Matters only while an area draws projection shadows, where it chooses between two passes and
// one.
void GrassController::SetUseDoublePassRendering(bool on)
{
    for (auto& a : m_Areas)
        a->SetUseDoublePassRendering(on);
}

// Replaces the per-pair choice that AddArea made, for every area alike.
void GrassController::SetSoftGrass(bool on)
{
    for (auto& a : m_Areas)
        a->SetSoftGrass(on);
}
