// Our reader of the effect-file subset our effect files use, and the wrapper of
// Windows' own effect framework behind the same interface.
#include "Engine/Effects/FxEffect.h"

#include "Engine/Effects/StateNames.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Graphics/ShaderText.h"
#include "Engine/Utils/MacroBound.h"

#include "FxPreprocessor.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>

namespace
{

// No legitimate effect needs more; a hostile one is refused instead of growing lists.
constexpr std::size_t kMostParameters = 256;
// Applies to render states, constants and sampler states of a pass added together, as counted at
// the end of ParsePassState.
constexpr std::size_t kMostPassStates = 256;
constexpr int kHighestRegister = 255;
// Stages are also bit numbers in OwnEffect::m_UsedStages, so this must stay below the width of an
// unsigned.
constexpr int kHighestStage = 15;

std::string Upper(std::string text)
{
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can have.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// ---------------------------------------------------------------------------------
// Tokens

struct Token
{
    // A default token is End, which is also what Read returns after a failure, so the parsers stop
    // on it. Text tokens hold the string without its quotes, and a Symbol is one character.
    enum Kind
    {
        End,
        Word,
        Number,
        Text,
        Symbol
    } kind = End;
    std::string text;
    int line = 0;
};

// Cuts the preprocessed text into tokens with one token of look-ahead and keeps the first error.
// The parsers share one lexer and test Failed instead of passing error codes along.
class Lexer
{
public:
    explicit Lexer(const std::string& text) : m_Text(text) {}

    bool Failed() const { return !m_Error.empty(); }
    const std::string& Error() const { return m_Error; }
    // Only the first message is kept, since later ones tend to follow from it. The line is that of
    // the waiting token if one was peeked, otherwise the line the reader has reached.
    void Fail(const std::string& why)
    {
        if (m_Error.empty())
            m_Error = "line " + std::to_string(m_Peeked ? m_Next.line : m_Line) + ": " + why;
    }

    // The reference points to m_Next, which the next read overwrites. Callers that need the token
    // longer use Take, which returns a copy.
    const Token& Peek()
    {
        if (!m_Peeked)
        {
            m_Next = Read();
            m_Peeked = true;
        }
        return m_Next;
    }
    Token Take()
    {
        Peek();
        m_Peeked = false;
        return m_Next;
    }
    bool TakeIf(const char* symbol)
    {
        if (Peek().kind != Token::End && Peek().text == symbol)
        {
            Take();
            return true;
        }
        return false;
    }
    // Consumes the token even when it is the wrong one, so a caller has to give up after false and
    // cannot try another form.
    bool Expect(const char* symbol)
    {
        const Token token = Take();
        if (token.text == symbol && token.kind != Token::End)
            return true;
        Fail(std::string("expected '") + symbol + "' but found " +
             (token.kind == Token::End ? std::string("the end of the file") : "'" + token.text + "'"));
        return false;
    }
    // The raw text of an assembly block after its '{', up to the matching '}'.
    bool RawBlock(std::string& out)
    {
        // A peeked token has already moved m_Pos past part of the block, so the raw text would
        // lose its beginning. Callers must come here straight from Take or Expect.
        if (m_Peeked)
        {
            Fail("internal: raw block after a peek");
            return false;
        }
        const std::size_t start = m_Pos;
        while (m_Pos < m_Text.size())
        {
            const char c = m_Text[m_Pos];
            if (c == '\n')
                ++m_Line;
            // The first '}' outside a comment ends the block; braces are not nested. The brace is
            // consumed but left out of the result.
            if (c == '}')
            {
                out = m_Text.substr(start, m_Pos - start);
                ++m_Pos;
                return true;
            }
            // Both ';' and '//' start a comment in shader assembly. Skipping to the line end keeps
            // a '}' inside a comment from closing the block, while the comment itself stays in the
            // text.
            if (c == ';' || (c == '/' && m_Pos + 1 < m_Text.size() && m_Text[m_Pos + 1] == '/'))
            {
                while (m_Pos < m_Text.size() && m_Text[m_Pos] != '\n')
                    ++m_Pos;
                // The newline is left for the next round, where it is counted.
                continue;
            }
            ++m_Pos;
        }
        Fail("the file ends inside an asm block");
        return false;
    }

private:
    // Skips space, then chooses the kind of token by its first character. The line is recorded
    // after the skip, so it is the line where the token starts.
    Token Read()
    {
        SkipSpace();
        Token token;
        token.line = m_Line;
        if (m_Pos >= m_Text.size())
            return token;
        const char c = m_Text[m_Pos];
        const auto isWord = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; };
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_')
        {
            const std::size_t start = m_Pos;
            while (m_Pos < m_Text.size() && isWord(m_Text[m_Pos]))
                ++m_Pos;
            token.kind = Token::Word;
            token.text = m_Text.substr(start, m_Pos - start);
        }
        else if (std::isdigit(static_cast<unsigned char>(c)) || c == '.' ||
                 (c == '-' && m_Pos + 1 < m_Text.size() &&
                  (std::isdigit(static_cast<unsigned char>(m_Text[m_Pos + 1])) || m_Text[m_Pos + 1] == '.')))
        {
            // The first character is taken without a test, so m_Text[m_Pos - 1] below is always
            // inside the token. A sign is accepted only after an 'e', which makes "-1.5e-3f" one
            // token and "3-4" the two tokens "3" and "-4".
            const std::size_t start = m_Pos++;
            while (m_Pos < m_Text.size() && (isWord(m_Text[m_Pos]) || m_Text[m_Pos] == '.' ||
                                             ((m_Text[m_Pos] == '-' || m_Text[m_Pos] == '+') &&
                                              (m_Text[m_Pos - 1] == 'e' || m_Text[m_Pos - 1] == 'E'))))
                ++m_Pos;
            token.kind = Token::Number;
            token.text = m_Text.substr(start, m_Pos - start);
        }
        else if (c == '"')
        {
            const std::size_t start = ++m_Pos;
            // A string must close on its own line, and a backslash has no special meaning.
            while (m_Pos < m_Text.size() && m_Text[m_Pos] != '"' && m_Text[m_Pos] != '\n')
                ++m_Pos;
            if (m_Pos >= m_Text.size() || m_Text[m_Pos] != '"')
            {
                Fail("unterminated string");
                // The empty token is of kind End, so parser loops stop at once and the stored
                // message is what comes out.
                return Token();
            }
            token.kind = Token::Text;
            token.text = m_Text.substr(start, m_Pos - start);
            ++m_Pos;
        }
        else
        {
            token.kind = Token::Symbol;
            token.text = std::string(1, c);
            ++m_Pos;
        }
        return token;
    }

    void SkipSpace()
    {
        while (m_Pos < m_Text.size())
        {
            const char c = m_Text[m_Pos];
            if (c == '\n')
            {
                ++m_Line;
                ++m_Pos;
            }
            else if (std::isspace(static_cast<unsigned char>(c)))
                ++m_Pos;
            else if (c == '/' && m_Pos + 1 < m_Text.size() && m_Text[m_Pos + 1] == '/')
            {
                while (m_Pos < m_Text.size() && m_Text[m_Pos] != '\n')
                    ++m_Pos;
            }
            else if (c == '/' && m_Pos + 1 < m_Text.size() && m_Text[m_Pos + 1] == '*')
            {
                const std::size_t end = m_Text.find("*/", m_Pos + 2);
                if (end == std::string::npos)
                {
                    Fail("unterminated comment");
                    m_Pos = m_Text.size();
                    return;
                }
                // Newlines inside the comment are counted here because the jump past it skips the
                // branch that counts them.
                m_Line += static_cast<int>(std::count(m_Text.begin() + m_Pos, m_Text.begin() + end, '\n'));
                m_Pos = end + 2;
            }
            else
                return;
        }
    }

    // Held by reference, so the text must outlive the lexer.
    const std::string& m_Text;
    std::size_t m_Pos = 0;
    int m_Line = 1;
    Token m_Next;
    bool m_Peeked = false;
    std::string m_Error;
};

// ---------------------------------------------------------------------------------
// The effect held in memory

struct Parameter
{
    std::string name;
    std::string semantic;
    // Number of floats sent to the shader, counting the padding of matrix rows. Code below tests
    // for 0 to tell textures from values.
    int floats = 0; // 0 for textures
    bool matrix = false;
    // In register order: SetMatrix stores its matrix transposed. Zeros remain where a declaration
    // gives fewer values.
    float value[16] = {};
    // A counted reference, released when SetTexture replaces it or the effect is destroyed.
    IDirect3DBaseTexture9* texture = nullptr;
};

struct Sampler
{
    std::string name;
    // An index and not a pointer, because m_Parameters may move its elements while it grows during
    // parsing. -1 means the sampler names no texture.
    int texture = -1; // parameter index
    std::vector<std::pair<DWORD, DWORD>> states;
};

struct ConstantBinding
{
    bool pixel = false;
    UINT reg = 0;
    int parameter = -1;
};

struct Pass
{
    std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> renderStates;
    std::vector<std::pair<DWORD, std::pair<DWORD, DWORD>>> samplerStates; // stage, (state, value)
    std::vector<std::pair<DWORD, int>> samplers;                          // stage, sampler index
    std::vector<std::pair<DWORD, int>> textures;                          // stage, parameter index
    std::vector<ConstantBinding> constants;
    // Pass has no destructor, so copying one copies these pointers without counting. Exactly one
    // copy may release them: the one in m_Passes, or the local one in ParsePass when the pass is
    // dropped.
    IDirect3DVertexShader9* vertexShader = nullptr;
    IDirect3DPixelShader9* pixelShader = nullptr;
    // Tells "VertexShader = NULL" from no statement at all: set with a null pointer it clears the
    // shader, while unset it leaves the device's current shader in place.
    bool setsVertexShader = false;
    bool setsPixelShader = false;
};

struct TypeInfo
{
    const char* name;
    int floats; // -1 texture
    bool matrix;
};

// Numeric scalars and vectors are all held as floats, also int and bool. float3x3 counts 12
// because each of its three registers holds four floats. The names are compared with their case.
const TypeInfo kTypes[] = {
    {"float", 1, false},      {"float1", 1, false},     {"float2", 2, false},       {"float3", 3, false},
    {"float4", 4, false},     {"half", 1, false},       {"half2", 2, false},        {"half3", 3, false},
    {"half4", 4, false},      {"int", 1, false},        {"bool", 1, false},         {"float3x3", 12, true},
    {"float4x3", 16, true},   {"float4x4", 16, true},   {"matrix", 16, true},       {"texture", -1, false},
    {"texture2D", -1, false}, {"texture3D", -1, false}, {"textureCUBE", -1, false},
};

// Returns an entry of the static table, so the pointer stays good, or null for an unknown name.
const TypeInfo* FindType(const std::string& name)
{
    for (const TypeInfo& type : kTypes)
        if (name == type.name)
            return &type;
    return nullptr;
}

bool IsSamplerType(const std::string& name)
{
    return name == "sampler" || name == "sampler2D" || name == "sampler3D" || name == "samplerCUBE";
}

// Parses the effect text into parameters, samplers and passes once, then draws from these lists.
// Parse must succeed before the other calls; drawing runs Begin, BeginPass and EndPass for each
// pass, then End. Parameter values are stored by the Set methods and reach the device only in
// BeginPass.
class OwnEffect : public IFxEffect
{
public:
    explicit OwnEffect(IDirect3DDevice9* device) : m_pDevice(device)
    {
        if (m_pDevice)
            m_pDevice->AddRef();
    }
    ~OwnEffect() override
    {
        // Passes and parameters are plain structs, so the references they hold are given back
        // here. Null entries are ordinary: a pass may lack either shader and a texture may never
        // have been set.
        for (Pass& pass : m_Passes)
        {
            if (pass.vertexShader)
                pass.vertexShader->Release();
            if (pass.pixelShader)
                pass.pixelShader->Release();
        }
        for (Parameter& parameter : m_Parameters)
            if (parameter.texture)
                parameter.texture->Release();
        if (m_pDevice)
            m_pDevice->Release();
    }

    bool Parse(const std::string& source, const std::vector<FxEffectMacro>& macros, std::string& errors);

    // A handle is the parameter's index plus one, so the first parameter gets 1 and null is free
    // to mean "not found". Case is ignored, and the first parameter with the semantic wins.
    D3DXHANDLE GetParameterBySemantic(const char* semantic) override
    {
        if (!semantic)
            return nullptr;
        const std::string wanted = Upper(semantic);
        for (std::size_t i = 0; i < m_Parameters.size(); ++i)
            if (!m_Parameters[i].semantic.empty() && Upper(m_Parameters[i].semantic) == wanted)
                return reinterpret_cast<D3DXHANDLE>(i + 1);
        return nullptr;
    }
    std::vector<std::string> GetSemantics() override
    {
        std::vector<std::string> out;
        for (const Parameter& parameter : m_Parameters)
            if (!parameter.semantic.empty())
                out.push_back(parameter.semantic);
        return out;
    }
    HRESULT SetFloat(D3DXHANDLE handle, float value) override
    {
        Parameter* parameter = Find(handle);
        if (!parameter || parameter->floats <= 0)
            return D3DERR_INVALIDCALL;
        // Only the first float changes; the other components of a vector keep their values.
        parameter->value[0] = value;
        return D3D_OK;
    }
    HRESULT SetVector(D3DXHANDLE handle, const D3DXVECTOR4& value) override
    {
        Parameter* parameter = Find(handle);
        if (!parameter || parameter->floats <= 0 || parameter->matrix)
            return D3DERR_INVALIDCALL;
        const float v[4] = {value.x, value.y, value.z, value.w};
        // Copies no more than the parameter has: a float2 takes x and y and drops z and w.
        std::copy(v, v + std::min(4, parameter->floats), parameter->value);
        return D3D_OK;
    }
    HRESULT SetMatrix(D3DXHANDLE handle, const D3DXMATRIX& value) override
    {
        Parameter* parameter = Find(handle);
        if (!parameter || !parameter->matrix)
            return D3DERR_INVALIDCALL;
        // Shader registers take matrices by columns, as the framework's default layout.
        D3DXMATRIX transposed;
        D3DXMatrixTranspose(&transposed, &value);
        // For a float3x3 this copies 12 floats, the first three rows of the transposed matrix,
        // which are the first three columns of the given one.
        std::memcpy(parameter->value, &transposed,
                    sizeof(float) * static_cast<std::size_t>(parameter->floats));
        return D3D_OK;
    }
    HRESULT SetTexture(D3DXHANDLE handle, IDirect3DBaseTexture9* texture) override
    {
        Parameter* parameter = Find(handle);
        if (!parameter || parameter->floats != 0)
            return D3DERR_INVALIDCALL;
        // The new texture is counted before the old one is released. If both are the same object
        // and this holds the last reference, the other order would destroy it. Null just clears
        // the parameter.
        if (texture)
            texture->AddRef();
        if (parameter->texture)
            parameter->texture->Release();
        parameter->texture = texture;
        return D3D_OK;
    }

    HRESULT Begin(UINT* passes) override
    {
        if (m_bBegun)
            return D3DERR_INVALIDCALL;
        // Paired with PopStates in End, which takes back the states BeginPass sets through the
        // resource manager. A second Begin without End is refused, as it would overwrite the saved
        // shaders.
        CResourceManager::Instance()->PushStates();
        // The device hands out the current shaders with a counted reference, or null if none is
        // set. End restores and releases them.
        m_pDevice->GetVertexShader(&m_pSavedVertexShader);
        m_pDevice->GetPixelShader(&m_pSavedPixelShader);
        m_bBegun = true;
        if (passes)
            *passes = static_cast<UINT>(m_Passes.size());
        return D3D_OK;
    }
    HRESULT BeginPass(UINT index) override
    {
        if (!m_bBegun || index >= m_Passes.size())
            return D3DERR_INVALIDCALL;
        CResourceManager* rm = CResourceManager::Instance();
        const Pass& pass = m_Passes[index];
        for (const auto& state : pass.renderStates)
            rm->SetRenderState(state.first, state.second);
        // The order gives later entries the last word: a sampler's own states and texture first,
        // then the pass's Texture entries, then its single sampler states. "MinFilter[0]" in a
        // pass thus overrides the filter of the sampler bound to stage 0.
        for (const auto& entry : pass.samplers)
        {
            const Sampler& sampler = m_Samplers[static_cast<std::size_t>(entry.second)];
            for (const auto& state : sampler.states)
                rm->SetSamplerState(entry.first, static_cast<D3DSAMPLERSTATETYPE>(state.first), state.second);
            if (sampler.texture >= 0)
                SetStageTexture(entry.first, m_Parameters[static_cast<std::size_t>(sampler.texture)].texture);
        }
        for (const auto& entry : pass.textures)
            SetStageTexture(entry.first, m_Parameters[static_cast<std::size_t>(entry.second)].texture);
        for (const auto& entry : pass.samplerStates)
            rm->SetSamplerState(entry.first, static_cast<D3DSAMPLERSTATETYPE>(entry.second.first),
                                entry.second.second);
        // Values are read at this moment, so a Set call made after BeginPass has no effect until
        // the next BeginPass.
        for (const ConstantBinding& constant : pass.constants)
        {
            const Parameter& parameter = m_Parameters[static_cast<std::size_t>(constant.parameter)];
            // Registers are written whole, four floats each, so a shorter value is padded with
            // zeros. The count is rounded up: 1 to 4 floats take one register, 12 take three and
            // 16 take four.
            float data[16] = {};
            std::copy(parameter.value, parameter.value + parameter.floats, data);
            const UINT count = static_cast<UINT>((parameter.floats + 3) / 4);
            if (constant.pixel)
                m_pDevice->SetPixelShaderConstantF(constant.reg, data, count);
            else
                m_pDevice->SetVertexShaderConstantF(constant.reg, data, count);
        }
        if (pass.setsVertexShader)
            m_pDevice->SetVertexShader(pass.vertexShader);
        if (pass.setsPixelShader)
            m_pDevice->SetPixelShader(pass.pixelShader);
        return D3D_OK;
    }
    // Has nothing to undo: a pass's settings stay on the device until the next pass changes them
    // or End restores the state.
    HRESULT EndPass() override { return m_bBegun ? D3D_OK : D3DERR_INVALIDCALL; }
    // Puts back the saved shaders, clears the texture stages the passes used and pops the states.
    // Shader constants are not restored, so code drawing afterwards must set its own.
    HRESULT End() override
    {
        if (!m_bBegun)
            return D3DERR_INVALIDCALL;
        m_pDevice->SetVertexShader(m_pSavedVertexShader);
        m_pDevice->SetPixelShader(m_pSavedPixelShader);
        if (m_pSavedVertexShader)
            m_pSavedVertexShader->Release();
        if (m_pSavedPixelShader)
            m_pSavedPixelShader->Release();
        m_pSavedVertexShader = nullptr;
        m_pSavedPixelShader = nullptr;
        // Each bit stands for a stage: textures set on stages 0 and 3 give 1 + 8 = 9, and only
        // those two are cleared. The device then no longer refers to the effect's textures there.
        for (DWORD stage = 0; stage <= static_cast<DWORD>(kHighestStage); ++stage)
            if (m_UsedStages & (1u << stage))
                m_pDevice->SetTexture(stage, nullptr);
        m_UsedStages = 0;
        CResourceManager::Instance()->PopStates();
        m_bBegun = false;
        return D3D_OK;
    }
    const char* GetKind() const override { return "own"; }

private:
    // Turns a handle back into an element: 1 is index 0. Null and numbers beyond the list give
    // null, which the Set methods report as an invalid call.
    Parameter* Find(D3DXHANDLE handle)
    {
        const std::size_t index = reinterpret_cast<std::size_t>(handle);
        if (index == 0 || index > m_Parameters.size())
            return nullptr;
        return &m_Parameters[index - 1];
    }
    // Textures of a pass must go through here and not straight to the device, or End would not
    // know which stages to clear.
    void SetStageTexture(DWORD stage, IDirect3DBaseTexture9* texture)
    {
        m_pDevice->SetTexture(stage, texture);
        m_UsedStages |= 1u << stage;
    }
    int FindParameter(const std::string& name) const
    {
        const auto found = m_ParameterIndex.find(name);
        return found == m_ParameterIndex.end() ? -1 : found->second;
    }

    bool ParseParameter(Lexer& lexer, const TypeInfo& type);
    bool ParseSampler(Lexer& lexer);
    bool ParseTechnique(Lexer& lexer);
    bool ParsePass(Lexer& lexer, bool keep);
    bool ParsePassState(Lexer& lexer, Pass& pass);
    bool SkipAnnotations(Lexer& lexer);
    bool ReadReference(Lexer& lexer, std::string& name);
    bool Assemble(Lexer& lexer, const std::string& code, bool pixel, Pass& pass);

    IDirect3DDevice9* m_pDevice;
    std::vector<Parameter> m_Parameters;
    std::map<std::string, int> m_ParameterIndex;
    std::vector<Sampler> m_Samplers;
    std::map<std::string, int> m_SamplerIndex;
    std::vector<Pass> m_Passes;
    // Ends with a pair of null pointers, and its other pointers lead into the strings of
    // m_MacroText. That list must not change once this one is filled.
    std::vector<D3DXMACRO> m_Macros;
    std::vector<std::pair<std::string, std::string>> m_MacroText;
    bool m_bHasTechnique = false;
    bool m_bBegun = false;
    unsigned m_UsedStages = 0;
    IDirect3DVertexShader9* m_pSavedVertexShader = nullptr;
    IDirect3DPixelShader9* m_pSavedPixelShader = nullptr;
};

// Annotations are read and dropped, up to the first '>'. Having none counts as success. The limit
// of 1000 tokens turns a list that goes on too long into an error.
bool OwnEffect::SkipAnnotations(Lexer& lexer)
{
    if (!lexer.TakeIf("<"))
        return true;
    for (int guard = 0; guard < 1000; ++guard)
    {
        if (lexer.TakeIf(">"))
            return true;
        const Token token = lexer.Take();
        if (token.kind == Token::End)
        {
            lexer.Fail("the file ends inside an annotation list");
            return false;
        }
    }
    lexer.Fail("annotation list too long");
    return false;
}

// Reads a name as name, <name> or (name). The closing sign must fit the opening one; without an
// opening sign none is looked for.
bool OwnEffect::ReadReference(Lexer& lexer, std::string& name)
{
    const char* close = nullptr;
    if (lexer.TakeIf("<"))
        close = ">";
    else if (lexer.TakeIf("("))
        close = ")";
    const Token token = lexer.Take();
    if (token.kind != Token::Word)
    {
        lexer.Fail("expected a name but found '" + token.text + "'");
        return false;
    }
    name = token.text;
    return !close || lexer.Expect(close);
}

// Reads what follows the type: a name, then optionally a semantic, annotations and a default
// value, then ';'. The parameter joins the lists only after all of it was read.
bool OwnEffect::ParseParameter(Lexer& lexer, const TypeInfo& type)
{
    Parameter parameter;
    // The type table marks textures with -1, while a parameter uses 0 for them.
    parameter.floats = type.floats < 0 ? 0 : type.floats;
    parameter.matrix = type.matrix;
    const Token name = lexer.Take();
    if (name.kind != Token::Word)
    {
        lexer.Fail("expected a parameter name after '" + std::string(type.name) + "'");
        return false;
    }
    parameter.name = name.text;
    if (lexer.TakeIf(":"))
    {
        const Token semantic = lexer.Take();
        if (semantic.kind != Token::Word)
        {
            lexer.Fail("expected a semantic after ':'");
            return false;
        }
        // Kept as written, since GetSemantics returns it; GetParameterBySemantic ignores case when
        // it compares.
        parameter.semantic = semantic.text;
    }
    if (!SkipAnnotations(lexer))
        return false;
    if (lexer.TakeIf("="))
    {
        // A number, true/false, {a, b, ...} or floatN(a, b, ...).
        bool braces = false;
        if (lexer.TakeIf("{"))
            braces = true;
        else if (lexer.Peek().kind == Token::Word && FindType(lexer.Peek().text))
        {
            // Drops the type name of a form such as float3(1, 2, 3). From the bracket on it is
            // read like a list in braces.
            lexer.Take();
            if (!lexer.Expect("("))
                return false;
            braces = true;
        }
        int index = 0;
        for (;;)
        {
            const Token value = lexer.Take();
            if (value.kind == Token::Number || value.kind == Token::Word)
            {
                // atof stops at the first character that does not belong to the number, so "0.5f"
                // gives 0.5.
                const float number = value.text == "true" ? 1.0f
                                     : value.text == "false"
                                         ? 0.0f
                                         : static_cast<float>(std::atof(value.text.c_str()));
                // The array holds 16 floats, so further values are read for their syntax and
                // dropped.
                if (index < 16)
                    parameter.value[index++] = number;
            }
            else
            {
                lexer.Fail("expected a value for '" + parameter.name + "'");
                return false;
            }
            // A plain value ends after one round. In "{1, 2}" the first round finds no closing
            // sign and takes the comma, and the second stores 2 and ends at the brace.
            if (!braces || lexer.TakeIf("}") || lexer.TakeIf(")"))
                break;
            if (!lexer.Expect(","))
                return false;
        }
    }
    if (!lexer.Expect(";"))
        return false;
    // Checked before adding: the 256th parameter is accepted and the 257th is refused.
    if (m_Parameters.size() >= kMostParameters)
    {
        lexer.Fail("more than " + std::to_string(kMostParameters) + " parameters");
        return false;
    }
    if (m_ParameterIndex.count(parameter.name))
    {
        lexer.Fail("parameter '" + parameter.name + "' declared twice");
        return false;
    }
    // The size before the push is the index the new element will get, so this line has to come
    // first.
    m_ParameterIndex[parameter.name] = static_cast<int>(m_Parameters.size());
    m_Parameters.push_back(parameter);
    return true;
}

// Reads a sampler_state block. Its texture must be declared earlier in the text, because the name
// is looked up at once in the parameters read so far.
bool OwnEffect::ParseSampler(Lexer& lexer)
{
    Sampler sampler;
    const Token name = lexer.Take();
    if (name.kind != Token::Word)
    {
        lexer.Fail("expected a sampler name");
        return false;
    }
    sampler.name = name.text;
    if (lexer.TakeIf(":"))
        lexer.Take();
    if (!lexer.Expect("=") || !lexer.Expect("sampler_state") || !lexer.Expect("{"))
        return false;
    // At the end of the text Take returns an End token, which is not a word, so the loop ends with
    // an error and does not run on.
    while (!lexer.TakeIf("}"))
    {
        const Token state = lexer.Take();
        if (state.kind != Token::Word)
        {
            lexer.Fail("expected a sampler state in '" + sampler.name + "'");
            return false;
        }
        if (!lexer.Expect("="))
            return false;
        if (Upper(state.text) == "TEXTURE")
        {
            std::string texture;
            if (!ReadReference(lexer, texture))
                return false;
            sampler.texture = FindParameter(texture);
            // Both an undeclared name and a parameter that holds numbers are refused; a texture is
            // the only kind with 0 floats.
            if (sampler.texture < 0 || m_Parameters[static_cast<std::size_t>(sampler.texture)].floats != 0)
            {
                lexer.Fail("sampler '" + sampler.name + "' names an unknown texture '" + texture + "'");
                return false;
            }
        }
        else
        {
            std::string expected;
            const DWORD type = LookupSamplerState(state.text.c_str(), expected);
            // The lookup reports an unknown name by filling this string; empty means it was found.
            // The other state lookups in this parser are read the same way.
            if (!expected.empty())
            {
                lexer.Fail("unknown sampler state '" + state.text + "'");
                return false;
            }
            const Token value = lexer.Take();
            expected.clear();
            const DWORD number = ParseSamplerStateValue(type, value.text.c_str(), expected);
            if (!expected.empty())
            {
                lexer.Fail("bad value '" + value.text + "' for " + state.text);
                return false;
            }
            sampler.states.emplace_back(type, number);
        }
        if (!lexer.Expect(";"))
            return false;
    }
    if (!lexer.Expect(";"))
        return false;
    m_SamplerIndex[sampler.name] = static_cast<int>(m_Samplers.size());
    m_Samplers.push_back(sampler);
    return true;
}

// Assembles one asm block and creates its shader in the pass. On failure the reason goes to the
// lexer, so it carries a line number like the syntax errors.
bool OwnEffect::Assemble(Lexer& lexer, const std::string& code, bool pixel, Pass& pass)
{
    ID3DXBuffer* shader = nullptr;
    std::string text;
    // The macro list goes along because the block was taken as raw text and may use the effect's
    // defines.
    HRESULT hr = AssembleShaderText(code.c_str(), code.size(), m_Macros.data(), &shader, &text);
    if (FAILED(hr) || !shader)
    {
        // Trailing line ends are cut so that the message can stand at the end of a single line.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        lexer.Fail(std::string(pixel ? "pixel" : "vertex") +
                   " shader does not assemble: " + (text.empty() ? std::string("no message") : text));
        if (shader)
            shader->Release();
        return false;
    }
    const DWORD* function = static_cast<const DWORD*>(shader->GetBufferPointer());
    if (pixel)
    {
        // A second assignment in the same pass replaces the first, whose shader is released before
        // its pointer is lost.
        if (pass.pixelShader)
            pass.pixelShader->Release();
        pass.pixelShader = nullptr;
        hr = m_pDevice->CreatePixelShader(function, &pass.pixelShader);
    }
    else
    {
        if (pass.vertexShader)
            pass.vertexShader->Release();
        pass.vertexShader = nullptr;
        hr = m_pDevice->CreateVertexShader(function, &pass.vertexShader);
    }
    // The code buffer is needed only until the device has created the shader, so it is released
    // here for success and failure alike.
    shader->Release();
    if (FAILED(hr))
    {
        lexer.Fail(std::string("the device refused the ") + (pixel ? "pixel" : "vertex") + " shader");
        return false;
    }
    return true;
}

// Reads one "name = value;" or "name[index] = value;" and sorts it by name: shaders, shader
// constants, then Sampler and Texture. A remaining name is a sampler state if it has an index and
// a render state if it has none.
bool OwnEffect::ParsePassState(Lexer& lexer, Pass& pass)
{
    const Token name = lexer.Take();
    if (name.kind != Token::Word)
    {
        lexer.Fail("expected a pass state but found '" + name.text + "'");
        return false;
    }
    // -1 means that no index was written. The upper bound here is that of registers; stages have a
    // lower one, tested where a stage is meant.
    int index = -1;
    if (lexer.TakeIf("["))
    {
        const Token number = lexer.Take();
        index = number.kind == Token::Number ? std::atoi(number.text.c_str()) : -1;
        if (index < 0 || index > kHighestRegister || !lexer.Expect("]"))
        {
            lexer.Fail("bad index for " + name.text);
            return false;
        }
    }
    if (!lexer.Expect("="))
        return false;
    // State names are matched without regard to case, but the word asm must be in lower case.
    const std::string upper = Upper(name.text);
    if (upper == "VERTEXSHADER" || upper == "PIXELSHADER")
    {
        const bool pixel = upper == "PIXELSHADER";
        const Token value = lexer.Take();
        if (value.kind == Token::Word && Upper(value.text) == "NULL")
        {
            (pixel ? pass.setsPixelShader : pass.setsVertexShader) = true;
        }
        else if (value.kind == Token::Word && value.text == "asm")
        {
            std::string code;
            // Expect takes the brace without looking further, which leaves no peeked token, as
            // RawBlock requires. A failing step stops the chain, and its message is already in the
            // lexer.
            if (!lexer.Expect("{") || !lexer.RawBlock(code) || !Assemble(lexer, code, pixel, pass))
                return false;
            (pixel ? pass.setsPixelShader : pass.setsVertexShader) = true;
        }
        else
        {
            lexer.Fail("only asm { } shader blocks or NULL are read, not '" + value.text + "'");
            return false;
        }
    }
    else if (upper.rfind("VERTEXSHADERCONSTANT", 0) == 0 || upper.rfind("PIXELSHADERCONSTANT", 0) == 0)
    {
        // Only the start of the name was compared, so a longer one such as VertexShaderConstantF
        // also comes here. The index is the first register to write.
        std::string parameter;
        if (index < 0)
        {
            lexer.Fail(name.text + " needs a register index");
            return false;
        }
        if (!ReadReference(lexer, parameter))
            return false;
        ConstantBinding binding;
        binding.pixel = upper[0] == 'P';
        binding.reg = static_cast<UINT>(index);
        // The binding keeps the parameter's index and not its value, so values set after parsing
        // reach the shader in BeginPass.
        binding.parameter = FindParameter(parameter);
        if (binding.parameter < 0 || m_Parameters[static_cast<std::size_t>(binding.parameter)].floats == 0)
        {
            lexer.Fail(name.text + " names an unknown parameter '" + parameter + "'");
            return false;
        }
        pass.constants.push_back(binding);
    }
    else if (upper == "SAMPLER" || upper == "TEXTURE")
    {
        std::string reference;
        // An index up to 255 passed the first test, but as a stage only 0 to 15 will do.
        if (index < 0 || index > kHighestStage)
        {
            lexer.Fail(name.text + " needs a stage index from 0 to " + std::to_string(kHighestStage));
            return false;
        }
        if (!ReadReference(lexer, reference))
            return false;
        if (upper == "SAMPLER")
        {
            // Samplers are looked up in those read so far, so a sampler must stand before the
            // technique that uses it.
            const auto found = m_SamplerIndex.find(reference);
            if (found == m_SamplerIndex.end())
            {
                lexer.Fail("unknown sampler '" + reference + "'");
                return false;
            }
            pass.samplers.emplace_back(static_cast<DWORD>(index), found->second);
        }
        else
        {
            const int parameter = FindParameter(reference);
            if (parameter < 0 || m_Parameters[static_cast<std::size_t>(parameter)].floats != 0)
            {
                lexer.Fail("unknown texture '" + reference + "'");
                return false;
            }
            pass.textures.emplace_back(static_cast<DWORD>(index), parameter);
        }
    }
    else
    {
        const Token value = lexer.Take();
        if (value.kind != Token::Word && value.kind != Token::Number)
        {
            lexer.Fail("expected a value for " + name.text);
            return false;
        }
        std::string expected;
        if (index >= 0)
        {
            // The number in brackets is the stage the state applies to, so it is held to the stage
            // limit as well.
            const DWORD type = LookupSamplerState(name.text.c_str(), expected);
            if (!expected.empty() || index > kHighestStage)
            {
                lexer.Fail("unknown sampler state '" + name.text + "'");
                return false;
            }
            const DWORD number = ParseSamplerStateValue(type, value.text.c_str(), expected);
            if (!expected.empty())
            {
                lexer.Fail("bad value '" + value.text + "' for " + name.text);
                return false;
            }
            pass.samplerStates.push_back({static_cast<DWORD>(index), {type, number}});
        }
        else
        {
            const DWORD state = LookupRenderState(name.text.c_str(), expected);
            if (!expected.empty())
            {
                lexer.Fail("unknown render state '" + name.text + "'");
                return false;
            }
            const DWORD number = ParseRenderStateValue(value.text.c_str(), state, expected);
            if (!expected.empty())
            {
                lexer.Fail("bad value '" + value.text + "' for " + name.text + " (expected " + expected +
                           ")");
                return false;
            }
            pass.renderStates.emplace_back(static_cast<D3DRENDERSTATETYPE>(state), number);
        }
    }
    // The entry just read is already included: a pass with 256 of these states is accepted, and
    // the next one fails.
    if (pass.renderStates.size() + pass.constants.size() + pass.samplerStates.size() > kMostPassStates)
    {
        lexer.Fail("too many states in one pass");
        return false;
    }
    return lexer.Expect(";");
}

// Reads an optional name, annotations and the states in braces. With keep false the pass is
// checked in full, even creating its shaders, and then thrown away.
bool OwnEffect::ParsePass(Lexer& lexer, bool keep)
{
    if (lexer.Peek().kind == Token::Word)
        lexer.Take();
    if (!SkipAnnotations(lexer) || !lexer.Expect("{"))
        return false;
    Pass pass;
    while (!lexer.TakeIf("}"))
    {
        if (lexer.Peek().kind == Token::End)
        {
            lexer.Fail("the file ends inside a pass");
            break;
        }
        if (!ParsePassState(lexer, pass))
            break;
    }
    // The local pass may already own shaders, and no destructor frees them, so they are released
    // here for a failed and for a dropped pass. A dropped pass without errors still returns true.
    if (lexer.Failed() || !keep)
    {
        if (pass.vertexShader)
            pass.vertexShader->Release();
        if (pass.pixelShader)
            pass.pixelShader->Release();
        return !lexer.Failed();
    }
    // The copy in the list takes over the shader references, so the local pass must not release
    // them.
    m_Passes.push_back(pass);
    return true;
}

bool OwnEffect::ParseTechnique(Lexer& lexer)
{
    // Only the first technique is drawn; later ones are read (so errors in them still
    // show) and dropped.
    const bool keep = !m_bHasTechnique;
    // The technique's name is optional and not kept.
    if (lexer.Peek().kind == Token::Word)
        lexer.Take();
    if (!SkipAnnotations(lexer) || !lexer.Expect("{"))
        return false;
    while (!lexer.TakeIf("}"))
    {
        const Token token = lexer.Take();
        if (token.kind == Token::End)
        {
            lexer.Fail("the file ends inside a technique");
            return false;
        }
        if (token.text != "pass")
        {
            lexer.Fail("expected 'pass' but found '" + token.text + "'");
            return false;
        }
        if (!ParsePass(lexer, keep))
            return false;
    }
    // Set only after the closing brace, while keep was fixed at the start, so every pass of the
    // first technique is kept.
    m_bHasTechnique = true;
    return true;
}

// Preprocesses the source, then reads declarations until the text ends or an error occurs. The
// object is meant for a single call, since the lists are added to and not cleared first.
bool OwnEffect::Parse(const std::string& source, const std::vector<FxEffectMacro>& macros,
                      std::string& errors)
{
    std::map<std::string, std::string> given;
    // When a macro is given twice, the later definition wins.
    for (const FxEffectMacro& macro : macros)
        given[macro.name] = macro.definition;
    const FxPreprocessed preprocessed = PreprocessFx(source, given);
    if (!preprocessed.error.empty())
    {
        errors = preprocessed.error;
        return false;
    }
    // Two loops are needed: pointers into the strings may be taken only after the last push, as a
    // growing vector moves its strings and short ones hold their characters inside the object.
    for (const auto& define : preprocessed.defines)
        m_MacroText.push_back(define);
    for (const auto& define : m_MacroText)
        m_Macros.push_back({define.first.c_str(), define.second.c_str()});
    // The pair of null pointers ends the list for D3DX, which is given no count.
    m_Macros.push_back({nullptr, nullptr});

    // The lexer refers to this text, so the preprocessed result has to live until parsing is done.
    Lexer lexer(preprocessed.text);
    // The results of the Parse calls below are not looked at, because a failure is recorded in the
    // lexer and ends this loop.
    while (!lexer.Failed())
    {
        const Token token = lexer.Take();
        if (token.kind == Token::End)
            break;
        if (token.kind != Token::Word)
        {
            lexer.Fail("unexpected '" + token.text + "'");
            break;
        }
        std::string type = token.text;
        // Storage words are read over: "static const float4 x" continues with the type float4.
        while (type == "static" || type == "uniform" || type == "shared" || type == "const" ||
               type == "extern")
        {
            const Token next = lexer.Take();
            type = next.text;
        }
        if (type == "technique")
            ParseTechnique(lexer);
        else if (IsSamplerType(type))
            ParseSampler(lexer);
        else if (const TypeInfo* info = FindType(type))
            ParseParameter(lexer, *info);
        else
            lexer.Fail("unknown type or keyword '" + type + "'");
    }
    // Drawing needs at least one pass. The two messages tell a first technique with empty braces
    // from a text without techniques.
    if (!lexer.Failed() && m_Passes.empty())
        lexer.Fail(m_bHasTechnique ? "the first technique has no pass" : "the effect has no technique");
    if (lexer.Failed())
    {
        errors = lexer.Error();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------
// Windows' own framework

class NativeEffect : public IFxEffect
{
public:
    // Takes over the caller's reference without counting it again. The effect must not be null and
    // should have a technique, which CreateFxEffect checks first. Choosing technique 0 matches
    // OwnEffect, which also draws the first one.
    explicit NativeEffect(ID3DXEffect* effect) : m_pEffect(effect)
    {
        m_pEffect->SetTechnique(m_pEffect->GetTechnique(0));
    }
    ~NativeEffect() override { m_pEffect->Release(); }
    D3DXHANDLE GetParameterBySemantic(const char* semantic) override
    {
        // The null parent limits the search to top-level parameters.
        return m_pEffect->GetParameterBySemantic(nullptr, semantic);
    }
    std::vector<std::string> GetSemantics() override
    {
        std::vector<std::string> out;
        D3DXEFFECT_DESC desc;
        if (FAILED(m_pEffect->GetDesc(&desc)))
            return out;
        for (UINT i = 0; i < desc.Parameters; ++i)
        {
            D3DXPARAMETER_DESC parameter;
            // Parameters without a semantic may report a null or an empty string; both are left
            // out, as in OwnEffect.
            if (SUCCEEDED(m_pEffect->GetParameterDesc(m_pEffect->GetParameter(nullptr, i), &parameter)) &&
                parameter.Semantic && *parameter.Semantic)
                out.push_back(parameter.Semantic);
        }
        return out;
    }
    HRESULT SetFloat(D3DXHANDLE p, float v) override { return m_pEffect->SetFloat(p, v); }
    HRESULT SetVector(D3DXHANDLE p, const D3DXVECTOR4& v) override { return m_pEffect->SetVector(p, &v); }
    // D3DX arranges the matrix for the shader registers itself, so nothing is transposed here.
    HRESULT SetMatrix(D3DXHANDLE p, const D3DXMATRIX& v) override { return m_pEffect->SetMatrix(p, &v); }
    HRESULT SetTexture(D3DXHANDLE p, IDirect3DBaseTexture9* t) override
    {
        return m_pEffect->SetTexture(p, t);
    }
    // A D3DX effect saves and sets states on the device itself, past the cache: the
    // device must hold what the cache says first.
    HRESULT Begin(UINT* passes) override
    {
        CResourceManager::Instance()->SyncStates();
        // With flags of 0, D3DX saves the device state here and restores it in End.
        return m_pEffect->Begin(passes, 0);
    }
    HRESULT BeginPass(UINT pass) override
    {
        // Repeated for each pass, because states may have been set through the cache since Begin.
        CResourceManager::Instance()->SyncStates();
        return m_pEffect->BeginPass(pass);
    }
    HRESULT EndPass() override { return m_pEffect->EndPass(); }
    HRESULT End() override { return m_pEffect->End(); }
    const char* GetKind() const override { return "D3DX"; }

private:
    ID3DXEffect* m_pEffect;
};

} // namespace

// Creates an effect with our own reader. On failure it returns null with the reason in errors and
// a failing code in result; on success errors is empty.
std::unique_ptr<IFxEffect> CreateOwnFxEffect(IDirect3DDevice9* device, const std::string& source,
                                             const std::vector<FxEffectMacro>& macros, std::string& errors,
                                             HRESULT& result)
{
    errors.clear();
    if (!device)
    {
        errors = "no device";
        result = D3DERR_INVALIDCALL;
        return nullptr;
    }
    auto effect = std::make_unique<OwnEffect>(device);
    if (!effect->Parse(source, macros, errors))
    {
        result = E_FAIL;
        // Leaving here destroys the half-read effect, and its destructor releases the shaders that
        // were already created.
        return nullptr;
    }
    result = D3D_OK;
    return effect;
}

// Tries the D3DX framework first if asked to, and falls back to our own reader whenever that gives
// no usable effect. Callers can tell the two apart through GetKind.
std::unique_ptr<IFxEffect> CreateFxEffect(IDirect3DDevice9* device, const std::string& source,
                                          const std::vector<FxEffectMacro>& macros, bool tryNative,
                                          std::string& errors, HRESULT& result)
{
    // The native reader preprocesses the whole file without bound: a file whose macros
    // explode goes to our own reader, which refuses it with its reason.
    std::vector<MacroDefinition> defined;
    for (const FxEffectMacro& macro : macros)
        defined.push_back({macro.name, macro.definition});
    // An empty answer means the expansion stays within bounds. A null device also skips this block
    // and is reported by CreateOwnFxEffect.
    if (tryNative && device && CheckMacroExpansion(source, defined).empty())
    {
        std::vector<D3DXMACRO> list;
        // The entries point into the caller's macro strings, which stay unchanged for the length
        // of the D3DX call.
        for (const FxEffectMacro& macro : macros)
            list.push_back({macro.name.c_str(), macro.definition.c_str()});
        list.push_back({nullptr, nullptr});
        ID3DXEffect* effect = nullptr;
        ID3DXBuffer* messages = nullptr;
        const HRESULT hr = D3DXCreateEffect(device, source.data(), static_cast<UINT>(source.size()),
                                            list.data(), nullptr, 0, nullptr, &effect, &messages);
        // The framework's messages are dropped unread, because after a failure our own reader
        // parses the same source and gives the reason that is returned.
        if (messages)
            messages->Release();
        if (SUCCEEDED(hr) && effect)
        {
            // D3DX may accept a text without techniques. Such an effect cannot be drawn, so it is
            // released and the source goes to our own reader, which demands a technique with a
            // pass.
            if (effect->GetTechnique(0))
            {
                errors.clear();
                result = hr;
                // From here on the NativeEffect owns the D3DX reference and releases it in its
                // destructor.
                return std::make_unique<NativeEffect>(effect);
            }
            effect->Release();
        }
    }
    return CreateOwnFxEffect(device, source, macros, errors, result);
}
