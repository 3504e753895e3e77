// The vocabularies of effect descriptions, each table upper case and ordered by byte
// value, filled on first use. The words for states and their values come from the
// state table; transforms and vertex declarations have theirs here.
#include "Engine/Effects/StateNames.h"

#include "Engine/Effects/Effect.h"
#include "Engine/Graphics/StateTable.h"

#include <d3d9.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace
{

using Entries = std::initializer_list<std::pair<const char*, DWORD>>;

NameTable MakeTable(Entries entries)
{
    NameTable table;
    // Keys are stored as written. They have to be in upper case, because LookupName converts the
    // searched word and not the table.
    for (const auto& entry : entries)
        table.emplace(entry.first, entry.second);
    return table;
}

// Null becomes an empty string, so callers can pass a missing attribute straight through. The cast
// to unsigned char matters because toupper is undefined for negative values.
std::string UpperCopy(const char* text)
{
    std::string upper = text ? text : "";
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// On a miss the result is 0 and expected lists the accepted words. 0 is also a real value, for
// example of POSITION and FLOAT1, so callers have to test expected and not the result.
DWORD LookupName(const NameTable& table, const char* text, std::string& expected)
{
    return FindNameValue(table, UpperCopy(text), expected);
}

// "%i", then "0x%x"; true when one of them read a number.
bool ReadInteger(const char* text, DWORD& value)
{
    if (!text)
        return false;
    int number = 0;
    // %i covers decimal, octal and 0x forms and allows a sign: "0x10" gives 16 and "-1" gives
    // 0xFFFFFFFF after the cast. value is left untouched when nothing can be read.
    if (std::sscanf(text, "%i", &number) == 1)
    {
        value = static_cast<DWORD>(number);
        return true;
    }
    unsigned hex = 0;
    if (std::sscanf(text, "0x%x", &hex) == 1)
    {
        value = hex;
        return true;
    }
    return false;
}

DWORD ParseInteger(const char* text, std::string& expected)
{
    DWORD value = 0;
    if (ReadInteger(text, value))
        return value;
    expected = "dec or hex number";
    return 0;
}

DWORD ParseFloat(const char* text, std::string& expected)
{
    float number = 0.0f;
    if (!text || std::sscanf(text, "%f", &number) != 1)
    {
        expected = "float number";
        return 0;
    }
    // Direct3D takes float states as the bits of the float in a DWORD, not as a converted number:
    // "1.0" becomes 0x3F800000. memcpy copies the bits without breaking the aliasing rules.
    DWORD bits = 0;
    std::memcpy(&bits, &number, sizeof(bits));
    return bits;
}

// Accepts the two words in any case; a number such as "1" is refused and fills expected.
DWORD ParseBoolean(const char* text, std::string& expected)
{
    const std::string upper = UpperCopy(text);
    if (upper == "FALSE")
        return 0;
    if (upper == "TRUE")
        return 1;
    expected = "TRUE or FALSE";
    return 0;
}

// The effect files' words for the named states of a family: their names upper-cased.
NameTable StateNameTable(StateKind kind)
{
    NameTable table;
    for (const StateRow& row : StateRows(kind))
    {
        if (row.IsNamed())
            table.emplace(UpperCopy(row.name), row.number);
    }
    return table;
}

const NameTable& StateNames(StateKind kind)
{
    // Indexed by the numeric value of StateKind, so the order here has to follow the order of its
    // enumerators.
    static const NameTable tables[] = {StateNameTable(StateKind::Render),
                                       StateNameTable(StateKind::TextureStage),
                                       StateNameTable(StateKind::Sampler)};
    return tables[static_cast<int>(kind)];
}

// The effect files' words for the values of a kind, each table filled on its first use.
const NameTable& ValueTable(StateValue kind)
{
    // References to the elements of a std::map stay valid when others are added, so a table
    // returned earlier survives the filling of the next one.
    static std::map<StateValue, NameTable> tables;
    auto found = tables.find(kind);
    if (found == tables.end())
    {
        NameTable table;
        for (const StateValueName& name : ValueNames(kind))
        {
            // Values without an effect word are left out and so cannot be written in a
            // description. The words are not converted here, so they must already be in upper case
            // in the state table.
            if (name.effectName)
                table.emplace(name.effectName, name.value);
        }
        found = tables.emplace(kind, std::move(table)).first;
    }
    return found->second;
}

// A value of a named state as effect files spell its kind; 0 for any other state.
DWORD ParseStateValue(StateKind family, DWORD state, const char* text, std::string& expected)
{
    const StateRow* row = StateRows(family).Find(state);
    // expected stays empty here, so a caller sees no complaint about the value; an unknown state
    // name is reported by the lookup of the name.
    if (!row || !row->IsNamed())
        return 0;
    switch (row->kind)
    {
    case StateValue::Bool:
        return ParseBoolean(text, expected);
    case StateValue::Dword:
    case StateValue::Colour:
    case StateValue::WrapFlags:
    case StateValue::ClipPlanes:
    case StateValue::ColourWrite:
        return ParseInteger(text, expected);
    case StateValue::Float:
    case StateValue::DepthBias:
        return ParseFloat(text, expected);
    case StateValue::TexCoordIndex: {
        DWORD number = 0;
        if (ReadInteger(text, number))
            return number;
        // The word list is collected apart from expected so that the message can also mention
        // numbers, which were tried first and are just as valid.
        std::string names;
        const DWORD generation = LookupName(ValueTable(row->kind), text, names);
        if (!names.empty())
            expected = "Dec or Hex number or " + names;
        return generation;
    }
    default:
        return LookupName(ValueTable(row->kind), text, expected);
    }
}

const NameTable& TransformStates()
{
    // The numbers are those of the D3DTS_ constants. A word outside this list, such as WORLD, is
    // refused like any unknown name.
    static const NameTable table = MakeTable({
        {"VIEW", 2},
        {"PROJECTION", 3},
        {"TEXTURE0", 16},
        {"TEXTURE1", 17},
        {"TEXTURE2", 18},
        {"TEXTURE3", 19},
        {"TEXTURE4", 20},
        {"TEXTURE5", 21},
        {"TEXTURE6", 22},
        {"TEXTURE7", 23},
    });
    return table;
}

const NameTable& DeclarationTypes()
{
    // A type added here also needs a case in DeclarationTypeSize; with size 0 the element after it
    // would get the same offset.
    static const NameTable table = MakeTable({
        {"FLOAT1", D3DDECLTYPE_FLOAT1},
        {"FLOAT2", D3DDECLTYPE_FLOAT2},
        {"FLOAT3", D3DDECLTYPE_FLOAT3},
        {"FLOAT4", D3DDECLTYPE_FLOAT4},
        {"COLOR", D3DDECLTYPE_D3DCOLOR},
        {"UBYTE4", D3DDECLTYPE_UBYTE4},
        {"SHORT2", D3DDECLTYPE_SHORT2},
        {"SHORT4", D3DDECLTYPE_SHORT4},
    });
    return table;
}

const NameTable& DeclarationUsages()
{
    static const NameTable table = MakeTable({
        {"POSITION", D3DDECLUSAGE_POSITION},
        {"BLENDWEIGHT", D3DDECLUSAGE_BLENDWEIGHT},
        {"BLENDINDICES", D3DDECLUSAGE_BLENDINDICES},
        {"NORMAL", D3DDECLUSAGE_NORMAL},
        {"TEXCOORD", D3DDECLUSAGE_TEXCOORD},
        {"TANGENT", D3DDECLUSAGE_TANGENT},
        {"BINORMAL", D3DDECLUSAGE_BINORMAL},
        {"COLOR", D3DDECLUSAGE_COLOR},
    });
    return table;
}

} // namespace

// Expects a name already in upper case. A hit leaves expected alone, while a miss appends to it,
// so it should be empty on entry for the list to read properly.
DWORD FindNameValue(const NameTable& table, const std::string& upperName, std::string& expected)
{
    auto found = table.find(upperName);
    if (found != table.end())
        return found->second;
    bool first = true;
    for (const auto& entry : table)
    {
        if (!first)
            expected += ", ";
        expected += entry.first;
        first = false;
    }
    return 0;
}

DWORD LookupTextureStageState(const char* name, std::string& expected)
{
    return LookupName(StateNames(StateKind::TextureStage), name, expected);
}

DWORD ParseTextureStageStateValue(DWORD state, const char* value, std::string& expected)
{
    return ParseStateValue(StateKind::TextureStage, state, value, expected);
}

DWORD LookupSamplerState(const char* name, std::string& expected)
{
    return LookupName(StateNames(StateKind::Sampler), name, expected);
}

DWORD ParseSamplerStateValue(DWORD state, const char* value, std::string& expected)
{
    return ParseStateValue(StateKind::Sampler, state, value, expected);
}

DWORD LookupRenderState(const char* name, std::string& expected)
{
    return LookupName(StateNames(StateKind::Render), name, expected);
}

// Takes the value before the state, the reverse of the texture stage and sampler versions.
DWORD ParseRenderStateValue(const char* value, DWORD state, std::string& expected)
{
    return ParseStateValue(StateKind::Render, state, value, expected);
}

DWORD LookupTransformState(const char* name, std::string& expected)
{
    return LookupName(TransformStates(), name, expected);
}

DWORD LookupDeclarationType(const char* name, std::string& expected)
{
    return LookupName(DeclarationTypes(), name, expected);
}

DWORD LookupDeclarationUsage(const char* name, std::string& expected)
{
    return LookupName(DeclarationUsages(), name, expected);
}

DWORD ParseShaderConstantType(const char* name, std::string& expected)
{
    // The position in this list is the result, and ParseShaderConstant casts it to
    // ShaderConstantType, so the order must agree with that enumeration. The loop bound and the
    // message below have to change along with the list.
    static const char* const kNames[] = {"Float4", "Matrix", "MatrixArray", "MatrixArray4x3", "Float4Array"};
    const std::string upper = UpperCopy(name);
    for (DWORD i = 0; i < 5; ++i)
        if (upper == UpperCopy(kNames[i]))
            return i;
    expected = "\"Matrix\", \"Float4\", \"MatrixArray\", \"MatrixArray4x3\" or \"Float4Array\"";
    return 0;
}

// Size in bytes, by which ParseDeclarationRegister advances the offset within a stream. The packed
// four-byte types and SHORT2 take 4, the same as a single float.
unsigned DeclarationTypeSize(DWORD type)
{
    switch (type)
    {
    case D3DDECLTYPE_FLOAT1:
        return 4;
    case D3DDECLTYPE_FLOAT2:
        return 8;
    case D3DDECLTYPE_FLOAT3:
        return 12;
    case D3DDECLTYPE_FLOAT4:
        return 16;
    case D3DDECLTYPE_D3DCOLOR:
    case D3DDECLTYPE_UBYTE4:
    case D3DDECLTYPE_SHORT2:
        return 4;
    case D3DDECLTYPE_SHORT4:
        return 8;
    default:
        return 0;
    }
}
