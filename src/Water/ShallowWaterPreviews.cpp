// The developer's on-screen previews of the water's images.
#include "Engine/Graphics/DebugTexturePreview.h"
#include "Engine/Water/ShallowWater.h"

// Fills m_Previews with pairs of a tuning prefix and a function that yields the texture, the list
// DrawTexturePreviews later walks. It is cleared first, so a second call replaces the entries
// instead of doubling them. With m_Quality at 1 the first prefix is
// "Water.Textures.LowQuality.Refraction.Preview."; with another value the "LowQuality." part drops
// out.
void ShallowWater::AddTexturePreviews(TuningControl& control)
{
    m_pPreviewControl = &control;
    m_Previews.clear();
    const std::string prefix = std::string("Water.Textures.") + (m_Quality == 1 ? "LowQuality." : "");
    // The images are fetched when drawn: targets remake their textures after a reset.
    auto target = [](CRenderToTexture& t) {
        // An invalid target yields null, and DrawTexturePreviews skips the entry for that frame.
        return [&t]() -> IDirect3DTexture9* { return t.IsValid() ? t.GetTexture() : nullptr; };
    };
    m_Previews.push_back({prefix + "Refraction.Preview.", target(m_RefractionTarget)});
    m_Previews.push_back({prefix + "ReflectionSmooth.Preview.", [this] { return m_pCurrentReflection; }});
    m_Previews.push_back({prefix + "Reflection.Preview.", target(m_ReflectionTarget)});
    m_Previews.push_back({prefix + "Depth.Preview.", [this] { return m_Pond.GetDepthTexture(); }});
    // Decided at registration: a specular target that becomes valid later has no preview until
    // this method runs again.
    if (m_SpecularTarget.IsValid())
        m_Previews.push_back({prefix + "Specular.Preview.", [this] { return m_pCurrentSpecular; }});
    m_Previews.push_back(
        {prefix + "ReflectionDepth.Preview.", [this] { return m_Pond.GetReflectionDepthTexture(); }});
}

void ShallowWater::DrawTexturePreviews()
{
    if (!m_pPreviewControl)
        return;
    for (const TexturePreview& preview : m_Previews)
        if (IDirect3DTexture9* texture = preview.texture())
            DrawDebugTexturePreview(*m_pPreviewControl, texture, preview.prefix);
}

std::vector<std::string> ShallowWater::GetTexturePreviewNames() const
{
    std::vector<std::string> names;
    for (const TexturePreview& preview : m_Previews)
        names.push_back(preview.prefix);
    return names;
}
