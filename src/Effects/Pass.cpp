/*
 * Keeps the device state of one rendering pass as lists of entries and sends it to Direct3D 9 in
 * Apply. The Add methods fill the lists; a state added without a variable gets a local one holding
 * its literal value, so Apply reads every value the same way. BindVariables swaps variables by
 * name for those of a given map, and because they are shared pointers, later changes of value
 * reach the next Apply without rebuilding the pass. Shaders and vertex declarations are counted by
 * hand: the pass holds one reference for each entry, which copying must add and clearing must
 * release.
 */
#include "Engine/Effects/Effect.h"

#include "Engine/Graphics/ResourceManager.h"

#include <algorithm>

namespace
{

// The fixed-function pipeline has eight texture stages, 0 to 7.
constexpr DWORD kLastStage = 7;

EffectVariablePtr LiteralVariable(const char* name, EffectVariablePtr variable)
{
    return variable ? variable : std::make_shared<EffectVariable>(name, "");
}

// Points entries at the map's variables of the same name. A name that is absent, or present with a
// null variable, keeps the entry's current variable, so an entry never loses its value source.
template <class Entry> void Rebind(std::vector<Entry>& entries, const VariableMap& variables)
{
    for (Entry& entry : entries)
    {
        if (!entry.variable)
            continue;
        auto found = variables.find(entry.variable->GetName());
        if (found != variables.end() && found->second.variable)
            entry.variable = found->second.variable;
    }
}

// The same for the variable that selects a shader. A null one means that the shader has no
// condition, and it must stay null for ChooseShader.
template <class Entry> void RebindMatch(std::vector<Entry>& entries, const VariableMap& variables)
{
    for (Entry& entry : entries)
    {
        if (!entry.matchVariable)
            continue;
        auto found = variables.find(entry.matchVariable->GetName());
        if (found != variables.end() && found->second.variable)
            entry.matchVariable = found->second.variable;
    }
}

// The first entry that fits wins, and an entry without a match variable always fits, so it hides
// all entries after it. With entries "match 2" and "no variable", a value of 2 picks the first and
// 3 picks the second. Returns null when nothing fits.
template <class Entry> const Entry* ChooseShader(const std::vector<Entry>& entries)
{
    for (const Entry& entry : entries)
        if (!entry.matchVariable || entry.matchVariable->GetDWORD() == entry.matchValue)
            return &entry;
    return nullptr;
}

// Budgets are counted in elements, and a matrix element takes four registers. An SCMatrixArray4x3
// is stored as single vectors, so it counts one register per element.
DWORD RegistersPerElement(ShaderConstantType type)
{
    return (type == SCMatrix || type == SCMatrixArray) ? 4 : 1;
}

// Sends one constant entry; the register count is what the value holds, never more
// than the entry's budget (a variable may be declared smaller in another pass).
template <class Sender> void SendConstant(const Pass::ShaderConstantEntry& entry, Sender send)
{
    // Never null: the methods that add constants substitute a local variable, and Rebind only
    // assigns non-null ones.
    const EffectVariable& v = *entry.variable;
    const float* data = nullptr;
    DWORD registers = 0;
    switch (entry.type)
    {
    case SCFloat4:
        data = reinterpret_cast<const float*>(v.GetVector());
        registers = 1;
        break;
    case SCMatrix:
        data = reinterpret_cast<const float*>(v.GetMatrix());
        registers = 4;
        break;
    case SCMatrixArray:
        data = reinterpret_cast<const float*>(v.GetMatrixArray());
        registers = v.GetMatrixCount() * 4;
        break;
    case SCMatrixArray4x3:
    case SCFloat4Array:
        data = reinterpret_cast<const float*>(v.GetVectorArray());
        registers = v.GetVectorCount();
        break;
    default:
        return;
    }
    // A budget of 0 means no cap. For a matrix array of 3 matrices with a budget of 2, this gives
    // min(12, 2 * 4) = 8 registers, so the third matrix is not sent.
    if (entry.registerBudget > 0)
        registers = std::min(registers, entry.registerBudget * RegistersPerElement(entry.type));
    // An empty array sends nothing, and its registers keep what the device held before.
    if (registers == 0 || !data)
        return;
    send(entry.firstRegister, data, registers);
}

} // namespace

// The copied entries share their variables with the other pass, local literals included, so a
// value changed through one is seen by both. The raw shader pointers are copied too and need
// references of their own.
Pass::Pass(const Pass& other)
    : m_TextureStageStates(other.m_TextureStageStates), m_SamplerStates(other.m_SamplerStates),
      m_RenderStates(other.m_RenderStates), m_Textures(other.m_Textures), m_Transforms(other.m_Transforms),
      m_PixelShaders(other.m_PixelShaders), m_VertexShaders(other.m_VertexShaders),
      m_PixelConstants(other.m_PixelConstants), m_VertexConstants(other.m_VertexConstants)
{
    std::copy(other.m_Usage, other.m_Usage + VEUsageCount, m_Usage);
    AddShaderReferences();
}

Pass& Pass::operator=(const Pass& other)
{
    if (this == &other)
        return *this;
    // The copy takes its references before the old ones are released, so a shader used by both
    // passes cannot drop to zero in between. If copying throws, this pass is still unchanged.
    Pass copy(other);
    ReleaseShaders();
    m_TextureStageStates = std::move(copy.m_TextureStageStates);
    m_SamplerStates = std::move(copy.m_SamplerStates);
    m_RenderStates = std::move(copy.m_RenderStates);
    m_Textures = std::move(copy.m_Textures);
    m_Transforms = std::move(copy.m_Transforms);
    m_PixelShaders = std::move(copy.m_PixelShaders);
    m_VertexShaders = std::move(copy.m_VertexShaders);
    m_PixelConstants = std::move(copy.m_PixelConstants);
    m_VertexConstants = std::move(copy.m_VertexConstants);
    std::copy(copy.m_Usage, copy.m_Usage + VEUsageCount, m_Usage);
    // The copy's references now belong to this pass.
    copy.m_PixelShaders.clear();
    copy.m_VertexShaders.clear();
    return *this;
}

Pass::~Pass()
{
    ReleaseShaders();
}

void Pass::AddShaderReferences()
{
    for (auto& entry : m_PixelShaders)
        if (entry.shader)
            entry.shader->AddRef();
    for (auto& entry : m_VertexShaders)
    {
        if (entry.shader)
            entry.shader->AddRef();
        if (entry.declaration)
            entry.declaration->AddRef();
    }
}

// Also empties both lists, so a later call, such as the destructor's after Clear, does not release
// the same pointers twice.
void Pass::ReleaseShaders()
{
    for (auto& entry : m_PixelShaders)
        if (entry.shader)
            entry.shader->Release();
    for (auto& entry : m_VertexShaders)
    {
        if (entry.shader)
            entry.shader->Release();
        if (entry.declaration)
            entry.declaration->Release();
    }
    m_PixelShaders.clear();
    m_VertexShaders.clear();
}

// The value is used only when no variable is given; otherwise the variable supplies it at Apply.
// The sampler and render state methods follow the same rule.
void Pass::AddTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value,
                                EffectVariablePtr variable)
{
    if (!variable)
    {
        variable = LiteralVariable("LocalTextureStageState", nullptr);
        variable->SetDWORD(value);
    }
    m_TextureStageStates.push_back({stage, type, std::move(variable)});
}

void Pass::AddSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value, EffectVariablePtr variable)
{
    if (!variable)
    {
        variable = LiteralVariable("LocalSamplerState", nullptr);
        variable->SetDWORD(value);
    }
    m_SamplerStates.push_back({sampler, type, std::move(variable)});
}

void Pass::AddRenderState(D3DRENDERSTATETYPE state, DWORD value, EffectVariablePtr variable)
{
    if (!variable)
    {
        variable = LiteralVariable("LocalRenderState", nullptr);
        variable->SetDWORD(value);
    }
    m_RenderStates.push_back({state, std::move(variable)});
}

// Without a variable the stage gets a null texture, so Apply unbinds whatever was set there.
void Pass::AddTexture(DWORD stage, EffectVariablePtr variable)
{
    if (!variable)
    {
        variable = LiteralVariable("LocalTexture", nullptr);
        variable->SetTexture(nullptr);
    }
    m_Textures.push_back({stage, std::move(variable)});
}

void Pass::AddTransform(D3DTRANSFORMSTATETYPE type, EffectVariablePtr variable)
{
    m_Transforms.push_back({type, LiteralVariable("LocalTransformationVariable", std::move(variable))});
}

// Takes over the caller's reference: nothing is added here, yet ReleaseShaders releases it. A
// caller that goes on using the shader needs its own reference. The same holds for the vertex
// shader and its declaration.
void Pass::AddPixelShader(IDirect3DPixelShader9* shader, DWORD matchValue, EffectVariablePtr matchVariable)
{
    m_PixelShaders.push_back({matchValue, std::move(matchVariable), shader});
}

void Pass::AddVertexShader(IDirect3DVertexShader9* shader, IDirect3DVertexDeclaration9* declaration,
                           DWORD matchValue, EffectVariablePtr matchVariable)
{
    m_VertexShaders.push_back({matchValue, std::move(matchVariable), shader, declaration});
}

// The budget is in elements, not registers, and limits what SendConstant sends if the variable
// bound later holds more.
void Pass::AddPixelShaderConstant(DWORD firstRegister, ShaderConstantType type, EffectVariablePtr variable,
                                  DWORD registerBudget)
{
    m_PixelConstants.push_back({firstRegister, type,
                                LiteralVariable("LocalPixelShaderConstant", std::move(variable)),
                                registerBudget});
}

// Copies the literal's value into a variable of the pass, so the caller's object need not outlive
// the call. The budget is 0, so the value itself decides the register count.
void Pass::AddPixelShaderConstant(DWORD firstRegister, ShaderConstantType type, const EffectVariable& literal)
{
    auto variable = std::make_shared<EffectVariable>("LocalPixelShaderConstant", "");
    variable->AssignValue(literal);
    m_PixelConstants.push_back({firstRegister, type, std::move(variable), 0});
}

void Pass::AddVertexShaderConstant(DWORD firstRegister, ShaderConstantType type, EffectVariablePtr variable,
                                   DWORD registerBudget)
{
    m_VertexConstants.push_back({firstRegister, type,
                                 LiteralVariable("LocalVertexShaderConstant", std::move(variable)),
                                 registerBudget});
}

void Pass::AddVertexShaderConstant(DWORD firstRegister, ShaderConstantType type,
                                   const EffectVariable& literal)
{
    auto variable = std::make_shared<EffectVariable>("LocalVertexShaderConstant", "");
    variable->AssignValue(literal);
    m_VertexConstants.push_back({firstRegister, type, std::move(variable), 0});
}

void Pass::SetDeclarationUsage(const std::vector<std::string>& semantics)
{
    static const char* const kNames[VEUsageCount] = {"Position", "Normal", "TexCoord", "Tangent", "Binormal"};
    for (const std::string& name : semantics)
    {
        // A name not in the table counts as Position. Flags add up over several calls until Clear
        // resets them.
        int usage = VEUsagePosition;
        for (int i = 0; i < VEUsageCount; ++i)
            if (name == kNames[i])
                usage = i;
        m_Usage[usage] = true;
    }
}

void Pass::Clear()
{
    ReleaseShaders();
    m_TextureStageStates.clear();
    m_SamplerStates.clear();
    m_RenderStates.clear();
    m_Textures.clear();
    m_Transforms.clear();
    m_PixelConstants.clear();
    m_VertexConstants.clear();
    std::fill(m_Usage, m_Usage + VEUsageCount, false);
}

// Sends the whole pass, reading the variables' values at this moment. Without a device nothing is
// sent.
void Pass::Apply()
{
    CResourceManager* manager = CResourceManager::Instance();
    IDirect3DDevice9* device = manager->GetDevice();
    if (!device)
        return;

    for (const auto& entry : m_RenderStates)
        manager->SetRenderState(entry.state, entry.variable->GetDWORD());

    // Texture stage states, samplers and textures all count as use of a stage. If the highest is
    // 1, stage 2 is switched off below; if there are none, -1 + 1 switches off stage 0. When stage
    // 7 is used, there is no next stage to switch off.
    int highestStage = -1;
    for (const auto& entry : m_TextureStageStates)
    {
        manager->SetTextureStageState(entry.stage, entry.type, entry.variable->GetDWORD());
        highestStage = std::max(highestStage, static_cast<int>(entry.stage));
    }
    for (const auto& entry : m_SamplerStates)
    {
        manager->SetSamplerState(entry.sampler, entry.type, entry.variable->GetDWORD());
        highestStage = std::max(highestStage, static_cast<int>(entry.sampler));
    }
    for (const auto& entry : m_Textures)
    {
        device->SetTexture(entry.stage, entry.variable->GetTexture());
        highestStage = std::max(highestStage, static_cast<int>(entry.stage));
    }
    // The stage after the last one used ends the fixed-function cascade.
    if (highestStage < static_cast<int>(kLastStage))
    {
        const DWORD next = static_cast<DWORD>(highestStage + 1);
        manager->SetTextureStageState(next, D3DTSS_COLOROP, D3DTOP_DISABLE);
        manager->SetTextureStageState(next, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        device->SetTexture(next, nullptr);
    }

    for (const auto& entry : m_Transforms)
        manager->SetTransform(entry.type, entry.variable->GetMatrix());

    // Constants are sent only when a shader is chosen; with no match the pixel shader is set to
    // null, which returns the device to fixed-function pixel processing.
    if (const PixelShaderEntry* chosen = ChooseShader(m_PixelShaders))
    {
        for (const auto& entry : m_PixelConstants)
            SendConstant(entry, [device](DWORD reg, const float* data, DWORD count) {
                device->SetPixelShaderConstantF(reg, data, count);
            });
        device->SetPixelShader(chosen->shader);
    }
    else
    {
        device->SetPixelShader(nullptr);
    }

    const VertexShaderEntry* vertex = ChooseShader(m_VertexShaders);
    // With no match the device keeps its current vertex shader and declaration, unlike the pixel
    // shader above.
    if (!vertex)
        return;
    for (const auto& entry : m_VertexConstants)
        SendConstant(entry, [device](DWORD reg, const float* data, DWORD count) {
            device->SetVertexShaderConstantF(reg, data, count);
        });
    // Gives each stage its own coordinate set and no texture transform. This comes after the
    // pass's own stage states, so it overrides entries of these two types whenever a vertex shader
    // is chosen.
    for (DWORD stage = 0; stage <= kLastStage; ++stage)
    {
        manager->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
        manager->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    }
    device->SetVertexShader(vertex->shader);
    device->SetVertexDeclaration(vertex->declaration);
}

void Pass::BindVariables(const VariableMap& variables)
{
    Rebind(m_TextureStageStates, variables);
    Rebind(m_SamplerStates, variables);
    Rebind(m_RenderStates, variables);
    Rebind(m_Textures, variables);
    Rebind(m_Transforms, variables);
    Rebind(m_PixelConstants, variables);
    Rebind(m_VertexConstants, variables);
    RebindMatch(m_PixelShaders, variables);
    RebindMatch(m_VertexShaders, variables);
}

// Removes constants whose registers would end beyond the limit and returns how many were removed.
// With a limit of 32, a matrix at 30 ends at 30 + 4 = 34 and goes, while a single vector at 31
// ends at 32 and stays.
unsigned Pass::DropConstantsPast(bool vertex, DWORD registerLimit)
{
    auto& list = vertex ? m_VertexConstants : m_PixelConstants;
    const auto before = list.size();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [registerLimit](const ShaderConstantEntry& entry) {
                                  // An entry without a budget is counted as one element.
                                  const DWORD elements = entry.registerBudget > 0 ? entry.registerBudget : 1;
                                  const DWORD end =
                                      entry.firstRegister + elements * RegistersPerElement(entry.type);
                                  return end > registerLimit;
                              }),
               list.end());
    return static_cast<unsigned>(before - list.size());
}
