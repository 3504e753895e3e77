// The shipped water effect files, read by our effect-file reader.
#include "Engine/Effects/FxEffect.h"
#include "Engine/Storage/MainStorage.h"

#include "TestDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Compiles two water effect files under every combination of four feature macros and checks the
// parameters that result. The features table ties each macro to the semantics it brings in, and a
// bit mask picks the macros for each run. The total number of semantics and the presence of each
// one are checked against the same mask. The files come from the main storage, and the effects are
// created on the small hidden test device returned here.
IDirect3DDevice9* Device()
{
    return TestDevice::Get(TestDevice::kSmallHidden);
}

// Both shipped water effects assemble with every set of feature macros the pond may
// ask for, and declare exactly the parameters each feature needs.
TEST(FxReader, ShippedEffectsAssembleWithEveryFeature)
{
    IDirect3DDevice9* device = Device();
    ASSERT_NE(device, nullptr);
    struct Feature
    {
        const char* macro;
        std::vector<const char*> semantics;
    };
    // A feature's place here is its bit in the macro set. The last one adds no parameter, so it
    // changes the code but not the count.
    const Feature features[] = {
        {"USE_SPECULAR_PLANAR_TEXTURE", {"TextureSpecular"}},
        {"USE_SPECULAR_LIGHTSOURCE", {"LightPosition", "LightColor", "SpecularPower", "SpecularLevel"}},
        {"USE_REFRACTION_TEXTURE",
         {"TextureRefraction", "TextureDepth", "RefractIntensityPixel", "RefractFogColor",
          "RefractAttenuation"}},
        {"USE_REFLECTION_DEPTH_TEXTURE", {}},
    };
    // The number of semantics with no macro set. Set 5, the first and third features, expects 19 +
    // 1 + 5 = 25.
    const std::size_t kAlways = 19;
    for (const char* file : {"water.fx", "VerdalmontWater.fx"})
    {
        std::string source;
        Storage::CMainStorage* storage = Storage::CMainStorage::Instance();
        Storage::IStorageFile* in = storage->OpenFile(file);
        ASSERT_NE(in, nullptr) << file;
        source.resize(in->GetSize());
        // Cuts the text to the bytes really read, so a short read leaves no zero padding for the
        // compiler.
        source.resize(in->Read(&source[0], in->GetSize()));
        storage->CloseFile(in);
        for (unsigned set = 0; set < 16; ++set)
        {
            std::vector<FxEffectMacro> macros;
            std::size_t expected = kAlways;
            for (unsigned f = 0; f < 4; ++f)
                if (set & (1u << f))
                {
                    macros.push_back({features[f].macro, ""});
                    expected += features[f].semantics.size();
                }
            SCOPED_TRACE(testing::Message() << file << " with macro set " << set);
            std::string errors;
            HRESULT hr = E_FAIL;
            auto effect = CreateOwnFxEffect(device, source, macros, errors, hr);
            ASSERT_TRUE(effect) << errors;
            // The total catches a parameter too many, which the lookups below would miss.
            EXPECT_EQ(effect->GetSemantics().size(), expected);
            for (unsigned f = 0; f < 4; ++f)
                for (const char* semantic : features[f].semantics)
                    EXPECT_EQ(effect->GetParameterBySemantic(semantic) != nullptr, (set & (1u << f)) != 0)
                        << semantic;
        }
    }
}

} // namespace
