// The shader half of the effect loader: constant registers, vertex declarations,
// assembling or compiling shader code and creating the device shaders.
#include "Engine/Effects/EffectLoader.h"
#include "Engine/Effects/StateNames.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Utils/DXErrorString.h"
#include "Engine/Graphics/ShaderText.h"
#include "Engine/Utils/Log.h"

#include <tinyxml.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace
{

// Shared by every loader in the process. It goes up once the device has created a shader, so a
// failed build or a Link that reuses a named shader leaves it unchanged.
unsigned g_ShadersCreated = 0;

const std::string* kNoTuningNames()
{
    // Static, so the pointer handed out stays valid after the call. Four entries are needed
    // because AddVariable gets the same four-component array here as in ParseShaderConstant.
    static const std::string names[4];
    return names;
}

// The absolute register counts of the two kinds (vs_3_0 256, ps_3_0 224): a constant
// past these fits no profile at all.
constexpr DWORD kMaxVertexRegisters = 256;
constexpr DWORD kMaxPixelRegisters = 224;

const char* AttributeOrNull(const TiXmlElement* element, const char* name)
{
    return element->Attribute(name);
}

bool NameIs(const TiXmlElement* element, const char* name)
{
    // Value() is tested first because strcasecmp must not be given null. Ignoring case lets a
    // description write "code" or "Code" for the same element.
    return element->Value() && strcasecmp(element->Value(), name) == 0;
}

// One line of a header declaration; built without a fixed-size buffer.
std::string ConstantLine(const EffectLoader::ShaderConstantDeclaration& declaration)
{
    // The type name is kept as the description spelled it, so it is compared without regard to
    // case, just as ParseShaderConstantType accepted it. A MatrixArray4x3 count is already in
    // registers, three per matrix: an ArraySize of 20 was stored as 60, and 60 / 3 gives back
    // float4x3 name[20].
    const char* type = "float4";
    unsigned n = 1;
    const char* name = declaration.typeName.c_str();
    if (strcasecmp(name, "Float4") == 0)
        type = "float4";
    else if (strcasecmp(name, "Matrix") == 0)
        type = "float4x4";
    else if (strcasecmp(name, "MatrixArray") == 0)
        type = "float4x4", n = static_cast<unsigned>(declaration.count);
    else if (strcasecmp(name, "MatrixArray4x3") == 0)
        type = "float4x3", n = static_cast<unsigned>(declaration.count / 3);
    else if (strcasecmp(name, "Float4Array") == 0)
        type = "float4", n = static_cast<unsigned>(declaration.count);
    // For a Matrix named world at register 4 this gives "float4x4 world : register(c4);". Brackets
    // are added from two elements up.
    std::string line = std::string(type) + " " + declaration.variableName;
    if (n > 1)
        line += "[" + std::to_string(n) + "]";
    line += " : register(c" + std::to_string(static_cast<unsigned>(declaration.reg)) + ");\n";
    return line;
}

} // namespace

unsigned EffectLoader::GetShadersCreated()
{
    return g_ShadersCreated;
}

// The high word of the token tells vertex (0xFFFE) from pixel (0xFFFF) shaders and the second byte
// is the major version. 0xFFFE0101 (vs_1_1) gives 96, 0xFFFF0200 (ps_2_0) gives 32 and 0xFFFF0300
// (ps_3_0) gives 224. A token of neither kind gives 0.
DWORD ShaderConstantRegisterLimit(DWORD versionToken)
{
    const DWORD kind = versionToken & 0xFFFF0000u;
    const DWORD major = (versionToken >> 8) & 0xFF;
    if (kind == 0xFFFE0000u)
        return major <= 1 ? 96 : 256;
    if (kind == 0xFFFF0000u)
        return major <= 1 ? 8 : (major == 2 ? 32 : 224);
    return 0;
}

// All four numbers must be read before the target is touched, so a failed parse leaves it as it
// was. Since %f skips leading blanks, "(1,0,0,1)" and "(1, 0, 0, 1)" read the same.
bool ParseVector4Literal(const char* text, EffectVariable& target)
{
    D3DXVECTOR4 v(0.0f, 0.0f, 0.0f, 0.0f);
    if (!text || std::sscanf(text, "(%f, %f, %f, %f)", &v.x, &v.y, &v.z, &v.w) != 4)
        return false;
    target.SetVector(v);
    return true;
}

// Keeps the error lines that carry a "(line,column):" position and puts the source line and a
// caret under each. Lines without a position are dropped, so the result can be empty although
// errors is not; CompileCode relies on that to fall back to the raw text.
std::string AnnotateShaderErrors(const std::string& source, const std::string& errors)
{
    std::vector<std::string> sourceLines;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t end = source.find('\n', start);
        // The piece after the last newline is stored too, even when empty, so line numbers map
        // directly to index row - 1.
        sourceLines.push_back(
            source.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }

    std::string result;
    start = 0;
    while (start <= errors.size())
    {
        // Breaking at either character turns "\r\n" into a line and an empty one; the empty one
        // has no position and is skipped further down.
        std::size_t end = errors.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = errors.size();
        const std::string line = errors.substr(start, end - start);
        start = end + 1;

        // The last "(line,column):" of the line, as a greedy match would find it.
        bool found = false;
        unsigned long row = 0, column = 0;
        // Each opening bracket is tried in turn and a later match overwrites an earlier one. In
        // "fx(2)/a.fx(12,7): error" the "(2)" fails for want of a comma, and "(12,7):" gives row
        // 12, column 7.
        for (std::size_t open = line.find('('); open != std::string::npos; open = line.find('(', open + 1))
        {
            std::size_t i = open + 1;
            const std::size_t rowStart = i;
            while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])))
                ++i;
            if (i == rowStart || i >= line.size() || line[i] != ',')
                continue;
            const std::size_t columnStart = ++i;
            while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])))
                ++i;
            // i may equal the line's length here; compare allows that position and simply reports
            // a difference, so a line cut off after the column digits is no match.
            if (i == columnStart || line.compare(i, 2, "):") != 0)
                continue;
            row = std::strtoul(line.c_str() + rowStart, nullptr, 10);
            column = std::strtoul(line.c_str() + columnStart, nullptr, 10);
            found = true;
        }
        if (!found)
            continue;
        result += line + "\n";
        if (row >= 1 && row <= sourceLines.size())
        {
            // Source with "\r\n" endings was split at '\n' alone, so the '\r' still hangs on the
            // end and would disturb the printed text and the caret's limit.
            std::string text = sourceLines[row - 1];
            while (!text.empty() && text.back() == '\r')
                text.pop_back();
            result += text + "\n";
            // A caret far past any source line says nothing; keep it to the line's width.
            const std::size_t caret = std::min<std::size_t>(column, text.size() + 1);
            result += std::string(caret, ' ') + "^\n";
        }
        else
        {
            result += "(no such source line)\n";
        }
    }
    return result;
}

// Guards constants parsed after a shader has set the profile limit; ApplyRegisterLimit looks again
// at those parsed before. While the profile limit is still 0, the absolute count of the kind
// applies.
bool EffectLoader::CheckRegisterRange(bool vertex, const char* registerText, int reg, int registers)
{
    const DWORD absolute = vertex ? kMaxVertexRegisters : kMaxPixelRegisters;
    const DWORD profile = vertex ? m_VsRegisterLimit : m_PsRegisterLimit;
    const DWORD limit = profile ? std::min(profile, absolute) : absolute;
    // One past the last register, in 64 bits so that a huge register number cannot wrap round. A
    // Matrix at 252 ends at 256 and fits a vertex limit of 256; at 254 it ends at 258 and is
    // refused.
    const long long end = static_cast<long long>(reg) + registers;
    if (reg >= 0 && registers >= 0 && end <= static_cast<long long>(limit))
        return true;
    AddMessage(FormatString("Error in %s->Register: Find %s; registers %i to %lli lie past the limit of %u\n",
                            vertex ? "VertexShaderConstant" : "PixelShaderConstant", registerText, reg,
                            end - 1, static_cast<unsigned>(limit)));
    return false;
}

// Settles type, register and size first, then binds either a technique variable or a literal
// vector to the current pass. Each failed check adds a message and returns, so one bad constant is
// left out while loading goes on.
void EffectLoader::ParseShaderConstant(const TiXmlElement* element, bool vertex)
{
    const char* kind = vertex ? "VertexShaderConstant" : "PixelShaderConstant";
    // A reference, so that the assignments below advance the running register of the right kind.
    // Vertex and pixel constants are numbered separately.
    int& nextRegister = vertex ? m_VsNextRegister : m_PsNextRegister;

    const char* registerText = AttributeOrNull(element, "Register");
    const char* typeText = AttributeOrNull(element, "Type");
    const char* value = AttributeOrNull(element, "Value");
    const char* params = AttributeOrNull(element, "Params");
    const char* arraySize = AttributeOrNull(element, "ArraySize");
    if (!typeText)
        typeText = "";
    if (!value)
        value = "";

    std::string expected;
    // A filled expected string is the sign of an unknown type. The returned 0 cannot serve as one,
    // since it is also the index of Float4.
    const auto type = static_cast<ShaderConstantType>(ParseShaderConstantType(typeText, expected));
    if (!expected.empty())
    {
        AddMessage(
            FormatString("Error in %s->Type: Find %s; Expected %s\n", kind, typeText, expected.c_str()));
        return;
    }

    int reg = nextRegister;
    if (registerText)
    {
        // -1 survives if no number can be read and is reported below. %i also takes a base prefix:
        // "0x10" is register 16 and "010" is register 8.
        reg = -1;
        std::sscanf(registerText, "%i", &reg);
        nextRegister = reg;
    }
    // A count read from the description: bounded, so that the register arithmetic
    // cannot overflow; anything this large is refused by the range check below.
    long count = arraySize ? std::atol(arraySize) : 1;
    count = std::max(0L, std::min(count, 100000L));
    int registersPerElement = 1;
    if (type == SCMatrix || type == SCMatrixArray)
        registersPerElement = 4;
    else if (type == SCMatrixArray4x3)
        count *= 3;
    const int registers = static_cast<int>(count) * registersPerElement;
    // A constant without a Register attribute continues here. After a Matrix at register 4 the
    // next one starts at 8; after a MatrixArray4x3 of 20 at register 10 it starts at 70.
    nextRegister = reg + registers;
    if (reg == -1)
    {
        AddMessage(FormatString("Error in %s->Register: Find %s; Expected Integer\n", kind,
                                registerText ? registerText : ""));
        return;
    }
    // A single value is sent whole even when declared with a zero array size.
    const bool single = type == SCFloat4 || type == SCMatrix;
    const int used =
        single ? static_cast<int>(std::max(count, 1L)) * registersPerElement : std::max(registers, 1);
    // The string made by to_string lives until the whole condition has been evaluated, so its
    // c_str() is valid for the length of the call.
    if (!CheckRegisterRange(vertex, registerText ? registerText : std::to_string(reg).c_str(), reg, used))
        return;

    std::string name;
    if (ParseVariableReference(value, name))
    {
        // Params fills all four components and ParamX to ParamW then override single ones:
        // Params="a" with ParamY="b" gives a, b, a, a.
        std::string tuning[4];
        if (params)
            for (std::string& component : tuning)
                component = params;
        static const char* const kComponents[4] = {"ParamX", "ParamY", "ParamZ", "ParamW"};
        for (int i = 0; i < 4; ++i)
            if (const char* component = AttributeOrNull(element, kComponents[i]))
                tuning[i] = component;
        // The variable belongs to the technique and is found by name, so it must be added before
        // GetVariable is asked for it.
        m_Technique.AddVariable(name, m_PassIndex, tuning);
        EffectVariablePtr variable = m_Technique.GetVariable(name);
        variable->SetCapacity(static_cast<unsigned>(count));
        if (type == SCMatrixArray)
            variable->SetMatrixArray(nullptr, 0);
        else if (type == SCMatrixArray4x3 || type == SCFloat4Array)
            variable->SetVectorArray(nullptr, 0);
        if (vertex)
        {
            m_Pass.AddVertexShaderConstant(static_cast<DWORD>(reg), type, variable,
                                           static_cast<DWORD>(count));
            // Recorded besides the pass binding so that MakeVertexShaderHeader can declare the
            // name in HLSL source.
            m_VsConstantDeclarations.push_back({reg, typeText, name, static_cast<int>(count)});
        }
        else
        {
            m_Pass.AddPixelShaderConstant(static_cast<DWORD>(reg), type, variable, static_cast<DWORD>(count));
            m_PsConstantDeclarations.push_back({reg, typeText, name, static_cast<int>(count)});
        }
        return;
    }

    // A literal has no name, so no header declaration is recorded for it; shader code has to
    // address its register itself.
    EffectVariable literal;
    if (!ParseVector4Literal(value, literal))
    {
        AddMessage(FormatString("Error in %s->Value: Find %s; Expected variable or vector\n", kind, value));
        return;
    }
    if (vertex)
        m_Pass.AddVertexShaderConstant(static_cast<DWORD>(reg), type, literal);
    else
        m_Pass.AddPixelShaderConstant(static_cast<DWORD>(reg), type, literal);
}

// A shader element starts with no match and takes its own name, if it has one.
void EffectLoader::BeginShaderElement(const TiXmlElement* element)
{
    // Without this reset a shader that has no Match of its own would be tied to the variable and
    // value of the shader parsed before it.
    m_MatchVariable.clear();
    m_MatchEqual = 0;
    m_MatchDefault = -1;
    const char* shaderName = element->Attribute("Name");
    m_ShaderName = shaderName ? shaderName : "";
}

// Children are handled in document order. Declaration and Match have to stand before Code, because
// BuildVertexShader uses the vertex elements and match values as they are when Code is reached.
// Link is resolved after all children, so a Match anywhere in the element applies to it.
void EffectLoader::ParseVertexShader(const TiXmlElement* element)
{
    BeginShaderElement(element);
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
    {
        if (NameIs(child, "Declaration"))
            ParseDeclaration(child);
        else if (NameIs(child, "Code"))
            BuildVertexShader(child);
        else if (NameIs(child, "Match"))
            ParseMatch(child);
    }
    const char* link = element->Attribute("Link");
    if (!link)
        return;
    auto found = m_NamedVertexShaders.find(link);
    if (found == m_NamedVertexShaders.end())
    {
        AddMessage(FormatString("Can't find link to vertex shader %s\n", link));
        return;
    }
    NamedVertexShader& named = found->second;
    // The pass takes over one reference for each shader and declaration it is given, as it does
    // with newly created ones. The map keeps its own, so another is needed here.
    named.shader->AddRef();
    if (named.declaration)
        named.declaration->AddRef();
    m_Pass.AddVertexShader(named.shader, named.declaration, m_MatchEqual, MatchVariable());
    m_Pass.SetDeclarationUsage(named.semantics);
}

// Works like ParseVertexShader without a Declaration: a Match must come before the Code it is
// meant for, while Link sees every Match of the element.
void EffectLoader::ParsePixelShader(const TiXmlElement* element)
{
    BeginShaderElement(element);
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
    {
        if (NameIs(child, "Code"))
            BuildPixelShader(child);
        else if (NameIs(child, "Match"))
            ParseMatch(child);
    }
    const char* link = element->Attribute("Link");
    if (!link)
        return;
    auto found = m_NamedPixelShaders.find(link);
    if (found == m_NamedPixelShaders.end())
    {
        AddMessage(FormatString("Can't find link to pixel shader %s\n", link));
        return;
    }
    found->second->AddRef();
    m_Pass.AddPixelShader(found->second, m_MatchEqual, MatchVariable());
}

// Stores the condition for the shaders of the current element; nothing reaches the pass until
// MatchVariable is called. With Equal="2" and Default="0" the pass is given 2 along with the
// variable, whose starting value becomes 0.
void EffectLoader::ParseMatch(const TiXmlElement* element)
{
    std::string name;
    if (!ParseVariableReference(element->Attribute("Value"), name))
    {
        AddMessage("Expected variable in 'Value' attribute\n");
        return;
    }
    m_MatchVariable = name;
    const char* equal = element->Attribute("Equal");
    unsigned equalValue = 0;
    if (!equal || std::sscanf(equal, "%u", &equalValue) != 1)
    {
        AddMessage("Expected integer in 'Equal' attribute\n");
        return;
    }
    m_MatchEqual = equalValue;
    const char* defaultText = element->Attribute("Default");
    // Default is optional: when it is missing or unreadable the value stays -1, and MatchVariable
    // takes any negative number as no default.
    int defaultValue = -1;
    if (!defaultText || std::sscanf(defaultText, "%i", &defaultValue) != 1)
        defaultValue = -1;
    m_MatchDefault = defaultValue;
}

// Returns null when the element has no match. Otherwise it registers the variable with the
// technique as a side effect, so it is called at the moment a shader is added to the pass.
EffectVariablePtr EffectLoader::MatchVariable()
{
    if (m_MatchVariable.empty())
        return nullptr;
    m_Technique.AddVariable(m_MatchVariable, m_PassIndex, kNoTuningNames());
    EffectVariablePtr variable = m_Technique.GetVariable(m_MatchVariable);
    if (m_MatchDefault >= 0)
    {
        // The default is written when the variable is still untyped or already a DWORD. A variable
        // of another type keeps its type and value.
        if (variable->GetType() == TVUndefined)
            variable->SetDWORD(static_cast<DWORD>(m_MatchDefault));
        else if (variable->GetType() == TVDWORD)
            *variable->GetDWORDAddress() = static_cast<DWORD>(m_MatchDefault);
    }
    return variable;
}

void EffectLoader::ParseDeclaration(const TiXmlElement* element)
{
    // Everything is rebuilt from nothing, so elements, offsets and usage indices of an earlier
    // declaration do not leak into this one.
    m_StreamIndex = 0;
    m_VertexElements.clear();
    m_DeclarationSemantics.clear();
    m_UsageIndexCounters.clear();
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
        if (NameIs(child, "Stream"))
            ParseStream(child);
    // The end marker Direct3D expects, the same as D3DDECL_END. It also means the list is never
    // empty after a Declaration, which is what BuildVertexShader tests.
    m_VertexElements.push_back(D3DVERTEXELEMENT9{0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0});
}

void EffectLoader::ParseStream(const TiXmlElement* element)
{
    m_StreamOffset = 0;
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
        if (NameIs(child, "Register"))
            ParseDeclarationRegister(child);
    // Advances even when the stream held no registers, so a stream's number is its position among
    // the Stream elements.
    ++m_StreamIndex;
}

void EffectLoader::ParseDeclarationRegister(const TiXmlElement* element)
{
    const char* semantics = element->Attribute("Semantics");
    if (!semantics)
    {
        AddMessage("Error in Declaration->Stream->Register->Semantics: empty value\n");
        return;
    }
    const char* numberText = element->Attribute("Number");
    int number = -1;
    if (numberText)
        std::sscanf(numberText, "%i", &number);
    if (number == -1)
    {
        AddMessage(FormatString("Error in Declaration->Stream->Register->Number: Find %s; Expected Integer\n",
                                numberText ? numberText : ""));
        return;
    }
    const char* typeText = element->Attribute("Type");
    if (!typeText)
        typeText = "";
    std::string typeExpected, usageExpected;
    const DWORD type = LookupDeclarationType(typeText, typeExpected);
    const DWORD usage = LookupDeclarationUsage(semantics, usageExpected);
    // Repeated semantics are numbered in order of appearance across all streams: the first
    // TEXCOORD gets index 0, the second index 1.
    const BYTE usageIndex = m_UsageIndexCounters[usage]++;
    if (!typeExpected.empty())
        AddMessage(
            FormatString("Error in Declaration->Stream->Register->Type: Find %s; Expected one of: %s\n",
                         typeText, typeExpected.c_str()));
    if (!usageExpected.empty())
        AddMessage(
            FormatString("Error in Declaration->Stream->Register->Semantic: Find %s; Expected one of: %s\n",
                         semantics, usageExpected.c_str()));
    if (typeExpected.empty() && usageExpected.empty())
    {
        m_VertexElements.push_back(D3DVERTEXELEMENT9{m_StreamIndex, m_StreamOffset, static_cast<BYTE>(type),
                                                     D3DDECLMETHOD_DEFAULT, static_cast<BYTE>(usage),
                                                     usageIndex});
        // Elements are packed without gaps. FLOAT3, COLOR and FLOAT2 land at offsets 0, 12 and 16
        // and leave the offset at 24. A refused register does not move it.
        m_StreamOffset = static_cast<WORD>(m_StreamOffset + DeclarationTypeSize(type));
    }
    m_DeclarationSemantics.push_back(semantics);
}

// Uses the declarations gathered so far, so a constant must be parsed before the Code that names
// it.
std::string EffectLoader::MakeVertexShaderHeader(const char* source) const
{
    std::string text;
    for (const auto& declaration : m_VsConstantDeclarations)
        text += ConstantLine(declaration);
    return text + (source ? source : "");
}

std::string EffectLoader::MakePixelShaderHeader(const char* source) const
{
    std::string text;
    for (const auto& sampler : m_SamplerDeclarations)
        text += "sampler " + sampler.name + " : register(s" + std::to_string(sampler.stage) + ");\n";
    text += "\n";
    for (const auto& declaration : m_PsConstantDeclarations)
        text += ConstantLine(declaration);
    text += "\n";
    return text + (source ? source : "");
}

// Returns a buffer the caller must release, or null once the error has been added to the messages.
// Code is assembled unless its Type is "hlsl"; Entry and Profile matter for HLSL alone and have
// defaults.
ID3DXBuffer* EffectLoader::CompileCode(const TiXmlElement* code, bool vertex)
{
    const std::string source = ReadElementText(code);
    const char* type = code->Attribute("Type");
    const bool hlsl = type && strcasecmp(type, "hlsl") == 0;
    std::string text;
    ID3DXBuffer* buffer = nullptr;
    std::string errorText;
    HRESULT hr;
    if (hlsl)
    {
        // The generated header shifts the line numbers the compiler reports. Errors are therefore
        // annotated against text, which includes the header, and not against source.
        text = vertex ? MakeVertexShaderHeader(source.c_str()) : MakePixelShaderHeader(source.c_str());
        const char* entry = code->Attribute("Entry");
        const char* profile = code->Attribute("Profile");
        hr = CompileShaderText(text, entry ? entry : "main", profile ? profile : (vertex ? "vs_2_0" : "ps_2_0"),
                               &buffer, &errorText);
    }
    else
    {
        text = source;
        hr = AssembleShaderText(text.c_str(), text.size(), nullptr, &buffer, &errorText);
    }
    if (FAILED(hr) || !buffer)
    {
        if (buffer)
            buffer->Release();
        std::string annotated = AnnotateShaderErrors(text, errorText);
        // A failure without positions still tells what the tool said.
        if (annotated.empty())
            annotated = errorText.empty() ? std::string(DXGetErrorString(hr)) : errorText;
        AddMessage(std::string(vertex ? "Error in vertex shader: " : "Error in pixel shader: \n") +
                   annotated + "\n");
        return nullptr;
    }
    return buffer;
}

// Called when a shader's profile becomes known, to recheck constants the pass already holds
// against the tighter limit. Those that no longer fit are reported before the pass is told to drop
// them.
void EffectLoader::ApplyRegisterLimit(bool vertex, DWORD limit)
{
    DWORD& current = vertex ? m_VsRegisterLimit : m_PsRegisterLimit;
    // The strictest shader of the pass wins: a vs_1_1 shader beside a vs_3_0 one leaves 96. Zero
    // means that no limit has been set yet.
    current = current ? std::min(current, limit) : limit;
    const auto& constants = vertex ? m_Pass.GetVertexShaderConstants() : m_Pass.GetPixelShaderConstants();
    for (const auto& entry : constants)
    {
        // A budget of 0 still counts as one element. The budget of a 4x3 array is already in
        // registers, so it takes the factor 1; a MatrixArray of 20 at register 10 ends at 10 + 20
        // * 4 = 90.
        const DWORD elements = entry.registerBudget > 0 ? entry.registerBudget : 1;
        const DWORD per = (entry.type == SCMatrix || entry.type == SCMatrixArray) ? 4 : 1;
        const DWORD end = entry.firstRegister + elements * per;
        if (end > current)
            AddMessage(FormatString(
                "Error in %s->Register: Find %u; registers %u to %u lie past the limit of %u\n",
                vertex ? "VertexShaderConstant" : "PixelShaderConstant",
                static_cast<unsigned>(entry.firstRegister), static_cast<unsigned>(entry.firstRegister),
                static_cast<unsigned>(end - 1), static_cast<unsigned>(current)));
    }
    m_Pass.DropConstantsPast(vertex, current);
}

// A compile error returns quietly, as CompileCode has already reported it, but a missing device or
// a failed creation throws. Each throwing path first releases what it holds, since no owner has
// taken it yet.
void EffectLoader::BuildVertexShader(const TiXmlElement* code)
{
    // A Code element that is empty or begins with something other than text, such as an XML
    // comment, builds nothing and gives no message.
    const TiXmlNode* child = code->FirstChild();
    if (!child || child->Type() != TiXmlNode::TINYXML_TEXT)
        return;
    ID3DXBuffer* buffer = CompileCode(code, true);
    if (!buffer)
        return;
    const DWORD* function = static_cast<const DWORD*>(buffer->GetBufferPointer());
    IDirect3DDevice9* device = CResourceManager::Instance()->GetDevice();
    if (!device)
    {
        buffer->Release();
        AddMessage(FormatString("Effect %s: Failed to create vertex shader: %s\n", EffectName().c_str(),
                                "no Direct3D device"));
        throw ErrorVertexShaderLoading();
    }
    // The first DWORD of compiled shader code is its version token. It lies inside the buffer, so
    // it must be read before the buffer is released.
    ApplyRegisterLimit(true, std::min<DWORD>(ShaderConstantRegisterLimit(function[0]), kMaxVertexRegisters));

    IDirect3DVertexDeclaration9* declaration = nullptr;
    HRESULT hr = m_VertexElements.empty()
                     ? D3DERR_INVALIDCALL
                     : device->CreateVertexDeclaration(m_VertexElements.data(), &declaration);
    if (FAILED(hr))
    {
        buffer->Release();
        AddMessage(FormatString("Effect %s: Failed to create vertex declaration: %s\n", EffectName().c_str(),
                                DXGetErrorString(hr)));
        throw ErrorVertexShaderLoading();
    }
    IDirect3DVertexShader9* shader = nullptr;
    hr = device->CreateVertexShader(function, &shader);
    // function points into this buffer, so it can go only after CreateVertexShader has read the
    // code, whether that succeeded or not.
    buffer->Release();
    if (FAILED(hr))
    {
        declaration->Release();
        AddMessage(FormatString("Effect %s: Failed to create vertex shader: %s\n", EffectName().c_str(),
                                DXGetErrorString(hr)));
        throw ErrorVertexShaderLoading();
    }
    ++g_ShadersCreated;
    // The references from creation pass to m_Pass here and must not be released in this method any
    // more.
    m_Pass.AddVertexShader(shader, declaration, m_MatchEqual, MatchVariable());
    m_Pass.SetDeclarationUsage(m_DeclarationSemantics);
    if (!m_ShaderName.empty())
    {
        // The map keeps references of its own: the pass that made the shader may be
        // dropped (disabled, or its technique failed) before a later Link uses it.
        shader->AddRef();
        declaration->AddRef();
        // A name used twice replaces the earlier entry. Its references are given back first, as
        // overwriting the entry would lose them; passes already linked to the old shader hold
        // their own.
        ReleaseNamedVertexShader(m_ShaderName);
        m_NamedVertexShaders[m_ShaderName] = {shader, m_DeclarationSemantics, declaration};
    }
}

// Follows the same steps and ownership rules as BuildVertexShader, without a vertex declaration to
// create or release.
void EffectLoader::BuildPixelShader(const TiXmlElement* code)
{
    const TiXmlNode* child = code->FirstChild();
    if (!child || child->Type() != TiXmlNode::TINYXML_TEXT)
        return;
    ID3DXBuffer* buffer = CompileCode(code, false);
    if (!buffer)
        return;
    const DWORD* function = static_cast<const DWORD*>(buffer->GetBufferPointer());
    IDirect3DDevice9* device = CResourceManager::Instance()->GetDevice();
    if (!device)
    {
        buffer->Release();
        AddMessage(FormatString("Effect %s: Failed to create pixel shader: %s\n", EffectName().c_str(),
                                "no Direct3D device"));
        throw ErrorPixelShaderLoading();
    }
    ApplyRegisterLimit(false, std::min<DWORD>(ShaderConstantRegisterLimit(function[0]), kMaxPixelRegisters));

    IDirect3DPixelShader9* shader = nullptr;
    const HRESULT hr = device->CreatePixelShader(function, &shader);
    buffer->Release();
    if (FAILED(hr))
    {
        AddMessage(FormatString("Effect %s: Failed to create pixel shader: %s\n", EffectName().c_str(),
                                DXGetErrorString(hr)));
        throw ErrorPixelShaderLoading();
    }
    ++g_ShadersCreated;
    m_Pass.AddPixelShader(shader, m_MatchEqual, MatchVariable());
    if (!m_ShaderName.empty())
    {
        // One reference went to the pass above; this one belongs to the map and is given back by
        // ReleaseNamedPixelShader.
        shader->AddRef();
        ReleaseNamedPixelShader(m_ShaderName);
        m_NamedPixelShaders[m_ShaderName] = shader;
    }
}

void EffectLoader::ReleaseNamedVertexShader(const std::string& name)
{
    auto found = m_NamedVertexShaders.find(name);
    if (found == m_NamedVertexShaders.end())
        return;
    found->second.shader->Release();
    if (found->second.declaration)
        found->second.declaration->Release();
    // Erased through the iterator, because name may refer to the key inside this very entry, as it
    // does when the destructor calls. It must not be used after this line.
    m_NamedVertexShaders.erase(found);
}

void EffectLoader::ReleaseNamedPixelShader(const std::string& name)
{
    auto found = m_NamedPixelShaders.find(name);
    if (found == m_NamedPixelShaders.end())
        return;
    found->second->Release();
    m_NamedPixelShaders.erase(found);
}

// Gives back the references held by the name maps. Each call erases the first entry, so the loops
// end when the maps are empty; passes keep the references they were given.
EffectLoader::~EffectLoader()
{
    while (!m_NamedVertexShaders.empty())
        ReleaseNamedVertexShader(m_NamedVertexShaders.begin()->first);
    while (!m_NamedPixelShaders.empty())
        ReleaseNamedPixelShader(m_NamedPixelShaders.begin()->first);
}
