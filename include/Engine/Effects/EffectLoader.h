// Reads one effect description (XML) into the techniques and passes of an Effect.
// Problems in the description never stop it: each becomes one line of the loader's
// message list, which the caller logs. Only a device failure while creating a shader
// or declaration throws (ErrorShaderLoading), and that drops one technique.
//
// One loader serves one description: the named shaders and the latest vertex
// declaration are shared by all techniques and passes of it. Main thread only.
#pragma once

#include "Engine/Effects/Effect.h"

#include <d3d9.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

class TiXmlNode;
class TiXmlElement;

class ErrorShaderLoading
{
};
class ErrorVertexShaderLoading : public ErrorShaderLoading
{
};
class ErrorPixelShaderLoading : public ErrorShaderLoading
{
};


class EffectLoader
{
public:
    struct ShaderConstantDeclaration
    {
        int reg;
        std::string typeName;
        std::string variableName;
        int count;
    };
    struct SamplerDeclaration
    {
        DWORD stage;
        std::string name;
    };
    struct NamedVertexShader
    {
        IDirect3DVertexShader9* shader;
        std::vector<std::string> semantics;
        IDirect3DVertexDeclaration9* declaration;
    };

    EffectLoader() = default;
    EffectLoader(const EffectLoader&) = delete;
    EffectLoader& operator=(const EffectLoader&) = delete;
    ~EffectLoader();

    // True when the document has at least one top-level Effect element. XML syntax
    // errors become messages with the line and column the reader gives.
    bool LoadFromText(const char* text, int length, Effect* effect);
    bool LoadFromFile(const std::string& fileName, Effect* effect);
    bool LoadConditionFromText(const char* text, Effect* effect);
    bool LoadNameFromText(const char* text, Effect* effect);
    bool ParseDocument(const TiXmlNode* document);
    void ParseCondition(const TiXmlNode* conditionElement);
    void GetMessages(std::vector<std::string>& out) const;
    const std::vector<std::string>& GetMessages() const { return m_Messages; }
    void AddMessage(const std::string& message) { m_Messages.push_back(message); }
    void SetEffect(Effect* effect) { m_pEffect = effect; }

    std::string MakeVertexShaderHeader(const char* source) const;
    std::string MakePixelShaderHeader(const char* source) const;

    // Device shaders created by all loaders of the process (a figure for reports).
    static unsigned GetShadersCreated();

private:
    bool ParseEffect(const TiXmlElement* element);
    void ParseTechnique(const TiXmlElement* element);
    void ParseTechniqueChildren(const TiXmlElement* element);
    void ParsePass(const TiXmlElement* element);
    void ParseStage(const TiXmlElement* element, DWORD stage);
    // Reads the "State" and "Value" of a state element: false, with a message, when either
    // is unknown; `variable` points at the technique's variable the value names, else null.
    bool ParseStateElement(const TiXmlElement* element, DWORD (*lookup)(const char*, std::string&),
                           const std::function<DWORD(DWORD, const char*, std::string&)>& parseValue,
                           DWORD& type, DWORD& literal, EffectVariablePtr*& variable);
    void ParseTextureStageState(const TiXmlElement* element, DWORD stage);
    void ParseSamplerState(const TiXmlElement* element, DWORD stage);
    void ParseStageTexture(const TiXmlElement* element, DWORD stage);
    void ParseRenderState(const TiXmlElement* element);
    void ParseTransform(const TiXmlElement* element);

    void ParseVertexShaderConstant(const TiXmlElement* element) { ParseShaderConstant(element, true); }
    void ParsePixelShaderConstant(const TiXmlElement* element) { ParseShaderConstant(element, false); }
    // The body of both: the kinds differ only in their register counter, lists and texts.
    void ParseShaderConstant(const TiXmlElement* element, bool vertex);
    void BeginShaderElement(const TiXmlElement* element);
    void ParseVertexShader(const TiXmlElement* element);
    void ParsePixelShader(const TiXmlElement* element);
    void ParseDeclaration(const TiXmlElement* element);
    void ParseStream(const TiXmlElement* element);
    void ParseDeclarationRegister(const TiXmlElement* element);
    void ParseMatch(const TiXmlElement* element);
    void BuildVertexShader(const TiXmlElement* code);
    void BuildPixelShader(const TiXmlElement* code);
    // Compiles (HLSL) or assembles the Code element; null with a message on failure.
    ID3DXBuffer* CompileCode(const TiXmlElement* code, bool vertex);
    EffectVariablePtr MatchVariable();
    // Refuses constants of the kind that end past the limit of the shader's profile.
    void ApplyRegisterLimit(bool vertex, DWORD limit);
    bool CheckRegisterRange(bool vertex, const char* registerText, int reg, int registers);
    const std::string& EffectName() const;
    void ReleaseNamedVertexShader(const std::string& name);
    void ReleaseNamedPixelShader(const std::string& name);

    std::vector<std::string> m_Messages;
    Effect* m_pEffect = nullptr;
    Technique m_Technique;
    Pass m_Pass;
    int m_PassIndex = 0;

    WORD m_StreamIndex = 0;
    std::vector<D3DVERTEXELEMENT9> m_VertexElements;
    std::vector<std::string> m_DeclarationSemantics;
    std::map<DWORD, BYTE> m_UsageIndexCounters;
    WORD m_StreamOffset = 0;
    std::string m_ShaderName;
    int m_VsNextRegister = 0;
    int m_PsNextRegister = 0;
    // The register limits of the profiles of the shaders this pass holds so far.
    DWORD m_VsRegisterLimit = 0;
    DWORD m_PsRegisterLimit = 0;
    // Named shaders for Link, with references of their own for the loader's lifetime.
    std::map<std::string, NamedVertexShader> m_NamedVertexShaders;
    std::map<std::string, IDirect3DPixelShader9*> m_NamedPixelShaders;
    std::string m_MatchVariable;
    unsigned m_MatchEqual = 0;
    int m_MatchDefault = -1;
    std::vector<ShaderConstantDeclaration> m_VsConstantDeclarations;
    std::vector<ShaderConstantDeclaration> m_PsConstantDeclarations;
    std::vector<SamplerDeclaration> m_SamplerDeclarations;
};

// The text of the element's first child when that is a text or CDATA node, else "".
std::string ReadElementText(const TiXmlNode* element);
// True for a text starting "Variable:" (any case); `name` gets the rest.
bool ParseVariableReference(const char* text, std::string& name);
bool ParseVector4Literal(const char* text, EffectVariable& target);
// The compiler's error lines that carry "(line,column):", each with its source line
// and a caret under the column. Positions outside the source show no source line.
std::string AnnotateShaderErrors(const std::string& source, const std::string& errors);
// The constant registers a shader of this version may use (vs_1_1 96, vs_2_0 and
// vs_3_0 256, ps_1_x 8, ps_2_x 32, ps_3_0 224); 0 for an unknown version token.
DWORD ShaderConstantRegisterLimit(DWORD versionToken);
class TiXmlDocument;
// Parses `text` into `document` unless it nests deeper than kMaxXmlDepth.
bool ParseShallow(const char* text, TiXmlDocument& document);
