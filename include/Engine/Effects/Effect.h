// The runtime form of an effect description: an Effect holds Techniques, a Technique
// holds its Passes and the named EffectVariables they read, and a Pass is a list of
// device settings applied through the render core's state cache.
//
// Holders always draw with their own copy of a technique: copying gives the copy new
// variables (values copied) and points its passes at them, while the "Local..."
// variables that hold literals stay shared. Main thread only.
#pragma once

#include "Engine/Effects/EffectVariable.h"
#include "Engine/Effects/LuaHost.h"

#include <d3d9.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class TuningControl;
class Technique;

enum ShaderConstantType
{
    SCFloat4 = 0,
    SCMatrix = 1,
    SCMatrixArray = 2,
    SCMatrixArray4x3 = 3,
    SCFloat4Array = 4
};

enum VertexElementUsage
{
    VEUsagePosition = 0,
    VEUsageNormal = 1,
    VEUsageTexCoord = 2,
    VEUsageTangent = 3,
    VEUsageBinormal = 4,
    VEUsageCount = 5
};

struct TechniqueVariable
{
    EffectVariablePtr variable;
    std::string tuningNames[4]; // X, Y, Z, W; empty: the component is not tuned
};

using VariableMap = std::unordered_map<std::string, TechniqueVariable>;

class Pass
{
public:
    struct TextureStageStateEntry
    {
        DWORD stage;
        D3DTEXTURESTAGESTATETYPE type;
        EffectVariablePtr variable;
    };
    struct SamplerStateEntry
    {
        DWORD sampler;
        D3DSAMPLERSTATETYPE type;
        EffectVariablePtr variable;
    };
    struct RenderStateEntry
    {
        D3DRENDERSTATETYPE state;
        EffectVariablePtr variable;
    };
    struct TextureEntry
    {
        DWORD stage;
        EffectVariablePtr variable;
    };
    struct TransformEntry
    {
        D3DTRANSFORMSTATETYPE type;
        EffectVariablePtr variable;
    };
    struct PixelShaderEntry
    {
        DWORD matchValue;
        EffectVariablePtr matchVariable; // null: always matches
        IDirect3DPixelShader9* shader;
    };
    struct VertexShaderEntry
    {
        DWORD matchValue;
        EffectVariablePtr matchVariable;
        IDirect3DVertexShader9* shader;
        IDirect3DVertexDeclaration9* declaration;
    };
    struct ShaderConstantEntry
    {
        DWORD firstRegister;
        ShaderConstantType type;
        EffectVariablePtr variable;
        // Registers the description declared for the constant (0 for a literal): no
        // more than these are ever sent, whatever the variable holds.
        DWORD registerBudget;
    };

    Pass() = default;
    Pass(const Pass& other);
    Pass& operator=(const Pass& other);
    ~Pass();

    // A null variable means a literal: the pass keeps `value` in a "Local..." variable.
    void AddTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value,
                              EffectVariablePtr variable);
    void AddSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value, EffectVariablePtr variable);
    void AddRenderState(D3DRENDERSTATETYPE state, DWORD value, EffectVariablePtr variable);
    void AddTexture(DWORD stage, EffectVariablePtr variable);
    void AddTransform(D3DTRANSFORMSTATETYPE type, EffectVariablePtr variable);
    // The pass takes over one reference of the shader (and declaration).
    void AddPixelShader(IDirect3DPixelShader9* shader, DWORD matchValue, EffectVariablePtr matchVariable);
    void AddVertexShader(IDirect3DVertexShader9* shader, IDirect3DVertexDeclaration9* declaration,
                         DWORD matchValue, EffectVariablePtr matchVariable);
    void AddPixelShaderConstant(DWORD firstRegister, ShaderConstantType type, EffectVariablePtr variable,
                                DWORD registerBudget);
    void AddPixelShaderConstant(DWORD firstRegister, ShaderConstantType type, const EffectVariable& literal);
    void AddVertexShaderConstant(DWORD firstRegister, ShaderConstantType type, EffectVariablePtr variable,
                                 DWORD registerBudget);
    void AddVertexShaderConstant(DWORD firstRegister, ShaderConstantType type, const EffectVariable& literal);
    void SetDeclarationUsage(const std::vector<std::string>& semantics);
    bool UsesTangents() const { return m_Usage[VEUsageTangent]; }
    bool GetDeclarationUsage(VertexElementUsage usage) const { return m_Usage[usage]; }

    void Clear();
    // Sends the pass's settings to the device of the resource manager. Opens no save
    // level: the caller brackets it with PushStates / PopStates.
    void Apply();
    // Points every named entry at the map's variable of the same name.
    void BindVariables(const VariableMap& variables);

    // Drops the constants of one kind that end past `registerLimit` (the caller has
    // reported them); returns how many were dropped.
    unsigned DropConstantsPast(bool vertex, DWORD registerLimit);

    const std::vector<TextureStageStateEntry>& GetTextureStageStates() const { return m_TextureStageStates; }
    const std::vector<SamplerStateEntry>& GetSamplerStates() const { return m_SamplerStates; }
    const std::vector<RenderStateEntry>& GetRenderStates() const { return m_RenderStates; }
    const std::vector<TextureEntry>& GetTextures() const { return m_Textures; }
    const std::vector<TransformEntry>& GetTransforms() const { return m_Transforms; }
    const std::vector<PixelShaderEntry>& GetPixelShaders() const { return m_PixelShaders; }
    const std::vector<VertexShaderEntry>& GetVertexShaders() const { return m_VertexShaders; }
    const std::vector<ShaderConstantEntry>& GetPixelShaderConstants() const { return m_PixelConstants; }
    const std::vector<ShaderConstantEntry>& GetVertexShaderConstants() const { return m_VertexConstants; }

private:
    void ReleaseShaders();
    void AddShaderReferences();

    std::vector<TextureStageStateEntry> m_TextureStageStates;
    std::vector<SamplerStateEntry> m_SamplerStates;
    std::vector<RenderStateEntry> m_RenderStates;
    std::vector<TextureEntry> m_Textures;
    std::vector<TransformEntry> m_Transforms;
    std::vector<PixelShaderEntry> m_PixelShaders;
    std::vector<VertexShaderEntry> m_VertexShaders;
    std::vector<ShaderConstantEntry> m_PixelConstants;
    std::vector<ShaderConstantEntry> m_VertexConstants;
    bool m_Usage[VEUsageCount] = {false, false, false, false, false};
};

class Technique
{
public:
    using PrePassCallback = std::function<void(Technique&)>;

    Technique();
    Technique(const Technique& other);
    Technique& operator=(const Technique& other);
    ~Technique();

    void Clear();

    void AddVariable(const std::string& name, int passIndex, const std::string tuningNames[4]);
    // The map's variable of the name; a missing name gets a fresh untyped variable.
    EffectVariablePtr& GetVariable(const std::string& name);
    const VariableMap& GetVariables() const { return m_Variables; }

    const std::string& GetName() const { return m_Name; }
    void SetName(const std::string& name) { m_Name = name; }
    const std::string& GetEffectName() const { return m_EffectName; }
    void SetEffectName(const std::string& name);
    void SetPrePassCallback(PrePassCallback callback) { m_PrePassCallback = std::move(callback); }
    const PrePassCallback& GetPrePassCallback() const { return m_PrePassCallback; }
    int GetSerial() const { return m_Serial; }

    void AddPass(const Pass& pass) { m_Passes.push_back(pass); }
    int GetPassCount() const { return static_cast<int>(m_Passes.size()); }
    Pass& GetPass(int index) { return m_Passes[static_cast<size_t>(index)]; }
    const Pass& GetPass(int index) const { return m_Passes[static_cast<size_t>(index)]; }
    void ApplyPass(int index);

    bool IsVariableUsed(const std::string& name) const;
    bool IsVariableUsedInPass(int passIndex, const std::string& name) const;
    bool NeedsTangents() const;

    // Setters by name: a name the map lacks is logged and nothing changes.
    void SetTexture(const std::string& name, IDirect3DBaseTexture9* texture);
    void SetDWORD(const std::string& name, DWORD value);
    void SetMatrix(const std::string& name, const D3DXMATRIX& value);
    void SetVector(const std::string& name, const D3DXVECTOR4& value);
    void SetMatrixArray(const std::string& name, const D3DXMATRIX* matrices, unsigned count);
    void SetVectorArray(const std::string& name, const D3DXVECTOR4* rows, unsigned count);

    void PrintVariables() const;

    // Connects the tuned components of the variables to the tuning store: each named
    // component gets a change handler (prefix + name) that writes the value into this
    // technique's float4. The handlers belong to this technique: once it is destroyed,
    // cleared or assigned they are removed from the store and never called again.
    void BindTuningVariables(TuningControl* control, const std::string& prefix);
    // The same for a holder (a material) that re-selects its technique: each call of a
    // handler asks `resolve` for the technique drawn at that moment. The handlers live
    // as long as `owner` does.
    void BindTuningVariables(TuningControl* control, const std::string& prefix,
                             std::weak_ptr<const void> owner, std::function<Technique*()> resolve) const;

private:
    void TakeSerial();

    int m_Serial = 0;
    std::vector<Pass> m_Passes;
    VariableMap m_Variables;
    std::unordered_map<std::string, std::set<int>> m_Usage;
    std::string m_Name;
    std::string m_EffectName;
    PrePassCallback m_PrePassCallback;
    // Scope of the tuning handlers bound to this technique itself.
    std::shared_ptr<const int> m_pTuningScope;
};

// Writes one component of a technique's float4 variable under the type lock rule;
// nothing when no pass of the technique declares the variable.
void SetTechniqueVariableComponent(Technique* technique, const std::string& name, int index, float value);

struct ConditionTexture
{
    std::string name;
    std::string type;
};

class Effect
{
public:
    Effect() = default;
    Effect(const Effect&) = default;
    Effect& operator=(const Effect&) = default;
    ~Effect() = default;

    // Appends a deep copy that carries this effect's name.
    void AddTechnique(const Technique& technique);
    int GetTechniqueCount() const { return static_cast<int>(m_Techniques.size()); }
    Technique& GetTechnique(int index) { return m_Techniques[static_cast<size_t>(index)]; }
    const Technique& GetTechnique(int index) const { return m_Techniques[static_cast<size_t>(index)]; }

    const std::string& GetName() const { return m_Name; }
    void SetName(const std::string& name) { m_Name = name; }
    const std::string& GetFileName() const { return m_FileName; }
    void SetFileName(const std::string& name) { m_FileName = name; }

    void AddConditionTexture(const std::string& texture, const char* type);
    void GetConditionTextures(std::vector<std::string>& out) const;
    const std::vector<ConditionTexture>& GetCondition() const { return m_Condition; }
    bool MatchesCondition(const std::vector<std::string>& names) const;

    // The first technique whose passes all validate on the device; a process-wide
    // empty technique (no passes) when none does.
    Technique& FindValidTechnique();
    bool LoadFromFile(const std::string& fileName);

    // Meta effects: a text with "<lua>" blocks, compiled for concrete variable values.
    bool SetMetaText(const char* text, int length);
    void ParseMetaBlock(const std::string& blockName);
    void Compile();
    bool IsMeta() const { return m_bMeta; }
    bool IsCompiled() const { return m_bCompiled; }
    void ClearCompiled() { m_bCompiled = false; }
    CLuaMetaText& GetMetaText() { return m_MetaText; }
    // Loader messages of the last compilation (also logged).
    const std::vector<std::string>& GetCompileMessages() const { return m_CompileMessages; }

    static void MakeWithoutStaticVariables(Effect* effect, const std::map<std::string, int*>* variables);

private:
    std::vector<Technique> m_Techniques;
    std::string m_Name;
    std::vector<ConditionTexture> m_Condition;
    CLuaMetaText m_MetaText;
    bool m_bMeta = false;
    bool m_bCompiled = false;
    std::string m_FileName;
    std::vector<std::string> m_CompileMessages;
};
