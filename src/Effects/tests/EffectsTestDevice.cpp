/*
 * Gives the effect tests their device and their descriptions: Load asks for the shared device
 * before the loader runs, and Wrap supplies the elements around a test's passes.
 */
#include "EffectsTestDevice.h"

#include "Engine/Effects/EffectLoader.h"
#include "TestDevice.h"

namespace EffectsTest
{

IDirect3DDevice9* Device()
{
    return TestDevice::Get(TestDevice::kSmallHidden);
}

std::vector<std::string> Load(const std::string& xml, Effect& effect)
{
    Device();
    EffectLoader loader;
    loader.LoadFromText(xml.data(), static_cast<int>(xml.size()), &effect);
    return loader.GetMessages();
}

std::string Wrap(const std::string& passes)
{
    return "<Effect><Name>Test</Name><Technique><Name>T</Name>" + passes + "</Technique></Effect>";
}

} // namespace EffectsTest
