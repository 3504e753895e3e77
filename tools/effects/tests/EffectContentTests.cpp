// The shipped effect descriptions as the renderer embeds them: every one is well-formed
// XML with the name, condition textures, techniques and pass and shader counts that
// materials and the shore application rely on; the Lua blocks of the meta descriptions
// expand (through the shipped modules) into descriptions of the same shape for every
// input the materials can give; and every shader in them assembles and is accepted by
// the real device.
#include <d3d9.h>
#include <d3dx9.h>
#include <gtest/gtest.h>
#include <tinyxml.h>
#include <windows.h>

#include "ContentSupport.h"
#include "DescriptionTable.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{

// ---- Reading a description -----------------------------------------------------------------

bool NameIs(const TiXmlNode* node, const char* name)
{
    // Text and comment nodes give null from ToElement and never match. Element names are compared
    // without regard to case.
    return node->ToElement() && _stricmp(node->Value(), name) == 0;
}

// Takes only the first child, so an element that is empty or begins with a comment or another
// element gives an empty string.
std::string Text(const TiXmlNode* element)
{
    const TiXmlNode* child = element->FirstChild();
    return child && child->ToText() ? child->Value() : "";
}

// The mere presence of a direct Disabled child counts; its content is not looked at.
bool HasDisabled(const TiXmlNode* element)
{
    for (const TiXmlNode* child = element->FirstChild(); child; child = child->NextSibling())
        if (NameIs(child, "Disabled"))
            return true;
    return false;
}

// What ReadShape extracts from one description, in document order. Faults are collected in
// problems rather than reported on the spot, so that the tests can add their own context to the
// message.
struct Shape
{
    std::string name;
    std::vector<std::string> condition;
    // passElements counts each Pass, while passes, vs and ps cover only the enabled ones: two Pass
    // elements with one disabled give passElements 2 and passes 1.
    struct Tech
    {
        std::string name;
        bool disabled = false;
        int passes = 0, passElements = 0, vs = 0, ps = 0;
    };
    std::vector<Tech> techniques;
    // Every shader source with its kind (true: vertex) and, for vertex shaders, the
    // declaration in force.
    struct Source
    {
        bool vertex;
        std::string code;
        // The Type attribute of the Code element, empty when it is absent. BuildShaders takes
        // empty to mean assembly and fails anything else.
        std::string type;
        // A copy, because the declaration in force may be replaced by a later vertex shader.
        std::vector<D3DVERTEXELEMENT9> declaration;
    };
    std::vector<Source> shaders;
    std::vector<std::string> problems;
};

// D3DDECL_END is a braced initialiser and not an expression, so it has to pass through a variable
// before it can go into a vector.
D3DVERTEXELEMENT9 End()
{
    D3DVERTEXELEMENT9 end = D3DDECL_END();
    return end;
}

// Turns a Declaration element into the array that CreateVertexDeclaration takes, replacing what
// elements held. Offsets are derived from the sizes of the registers before: FLOAT3, FLOAT3 and
// FLOAT2 in one stream start at 0, 12 and 24. A register that cannot be understood is reported and
// left out, and the reading goes on.
void ReadDeclaration(const TiXmlNode* declaration, std::vector<D3DVERTEXELEMENT9>& elements,
                     std::vector<std::string>& problems)
{
    // Each type comes with its size in bytes, which moves the offset on.
    static const std::map<std::string, std::pair<BYTE, WORD>> types = {{"FLOAT1", {D3DDECLTYPE_FLOAT1, 4}},
                                                                       {"FLOAT2", {D3DDECLTYPE_FLOAT2, 8}},
                                                                       {"FLOAT3", {D3DDECLTYPE_FLOAT3, 12}},
                                                                       {"FLOAT4", {D3DDECLTYPE_FLOAT4, 16}}};
    static const std::map<std::string, BYTE> usages = {{"POSITION", D3DDECLUSAGE_POSITION},
                                                       {"NORMAL", D3DDECLUSAGE_NORMAL},
                                                       {"TEXCOORD", D3DDECLUSAGE_TEXCOORD},
                                                       {"TANGENT", D3DDECLUSAGE_TANGENT},
                                                       {"BINORMAL", D3DDECLUSAGE_BINORMAL}};
    elements.clear();
    // Counted over the whole declaration and not per stream, because a usage and its index must be
    // unique across streams: the first TEXCOORD gets index 0 and the next one index 1, wherever
    // they stand.
    std::map<BYTE, BYTE> usageIndex;
    WORD streamIndex = 0;
    for (const TiXmlNode* stream = declaration->FirstChild(); stream; stream = stream->NextSibling())
    {
        if (!NameIs(stream, "Stream"))
            continue;
        // Offsets start again at 0 in each stream, since each stream reads its own vertex buffer.
        WORD offset = 0;
        for (const TiXmlNode* reg = stream->FirstChild(); reg; reg = reg->NextSibling())
        {
            if (!NameIs(reg, "Register"))
                continue;
            const char* type = reg->ToElement()->Attribute("Type");
            const char* semantics = reg->ToElement()->Attribute("Semantics");
            const char* number = reg->ToElement()->Attribute("Number");
            auto t = types.find(Upper(type ? type : ""));
            auto u = usages.find(Upper(semantics ? semantics : ""));
            // The Number attribute has to be present, but its value does not enter the element.
            if (t == types.end() || u == usages.end() || !number)
            {
                problems.push_back(std::string("bad declaration register ") + (type ? type : "?") + " " +
                                   (semantics ? semantics : "?"));
                continue;
            }
            elements.push_back({streamIndex, offset, t->second.first, D3DDECLMETHOD_DEFAULT, u->second,
                                usageIndex[u->second]++});
            offset = static_cast<WORD>(offset + t->second.second);
        }
        // Only Stream elements reach this, so comments and other nodes between them do not shift
        // the numbering.
        ++streamIndex;
    }
    // Direct3D finds the end of the array by this element and would read past the vector without
    // it.
    elements.push_back(End());
}

// The declaration is passed by reference and outlives the call, so a vertex shader without a
// Declaration of its own takes over the one read last. Within a shader, the Declaration must come
// before the Code, because the Code stores a copy as soon as it is met.
void ReadShader(const TiXmlNode* shader, bool vertex, std::vector<D3DVERTEXELEMENT9>& declaration,
                Shape& shape)
{
    for (const TiXmlNode* child = shader->FirstChild(); child; child = child->NextSibling())
    {
        if (vertex && NameIs(child, "Declaration"))
            ReadDeclaration(child, declaration, shape.problems);
        else if (NameIs(child, "Code"))
        {
            const char* type = child->ToElement()->Attribute("Type");
            shape.shaders.push_back({vertex, Text(child), type ? type : "", declaration});
        }
    }
}

// Parses a description without running any Lua, so it serves both raw and expanded text. If the
// XML is malformed or the root is not Effect, the shape comes back with that one problem and
// nothing else filled in.
Shape ReadShape(const std::string& text)
{
    Shape shape;
    TiXmlDocument document;
    document.Parse(text.c_str());
    if (document.Error())
    {
        char where[64];
        std::snprintf(where, sizeof where, " (row %d, column %d)", document.ErrorRow(), document.ErrorCol());
        shape.problems.push_back(std::string("XML: ") + document.ErrorDesc() + where);
        return shape;
    }
    const TiXmlElement* effect = document.RootElement();
    if (!effect || _stricmp(effect->Value(), "Effect") != 0)
    {
        shape.problems.push_back("no Effect element");
        return shape;
    }
    // Declared outside the loops so that it carries over from pass to pass and from technique to
    // technique. It starts as an empty but terminated array.
    std::vector<D3DVERTEXELEMENT9> declaration(1, End());
    for (const TiXmlNode* child = effect->FirstChild(); child; child = child->NextSibling())
    {
        if (NameIs(child, "Name"))
            shape.name = Text(child);
        else if (NameIs(child, "Condition"))
        {
            for (const TiXmlNode* texture = child->FirstChild(); texture; texture = texture->NextSibling())
                if (NameIs(texture, "Texture"))
                    shape.condition.push_back(Text(texture));
        }
        else if (NameIs(child, "Technique"))
        {
            Shape::Tech tech;
            // A disabled technique is still read and counted in full; ExpectShape is what rejects
            // it.
            tech.disabled = HasDisabled(child);
            for (const TiXmlNode* item = child->FirstChild(); item; item = item->NextSibling())
            {
                if (NameIs(item, "Name"))
                    tech.name = Text(item);
                if (!NameIs(item, "Pass"))
                    continue;
                // This has to come before the test for Disabled, as passElements includes disabled
                // passes.
                ++tech.passElements;
                // Skipping the pass here also keeps its shaders from being built and its
                // declarations from becoming the one in force.
                if (HasDisabled(item))
                    continue;
                ++tech.passes;
                for (const TiXmlNode* entry = item->FirstChild(); entry; entry = entry->NextSibling())
                {
                    if (NameIs(entry, "VertexShader"))
                    {
                        ++tech.vs;
                        ReadShader(entry, true, declaration, shape);
                    }
                    else if (NameIs(entry, "PixelShader"))
                    {
                        ++tech.ps;
                        ReadShader(entry, false, declaration, shape);
                    }
                }
            }
            shape.techniques.push_back(tech);
        }
    }
    return shape;
}

// Compares a shape with its table entry. The context goes into each message, because the same
// entry is checked once for every set of variables.
void ExpectShape(const DescriptionSpec& spec, const Shape& shape, const std::string& context)
{
    EXPECT_TRUE(shape.problems.empty())
        << context << ": " << (shape.problems.empty() ? "" : shape.problems[0]);
    EXPECT_EQ(spec.name, shape.name) << context;
    EXPECT_EQ(spec.condition, shape.condition) << context;
    // Stops this function when the counts differ, since the loop below uses one index for both
    // lists. Only this function is left; the calling test carries on.
    ASSERT_EQ(spec.techniques.size(), shape.techniques.size()) << context;
    for (std::size_t i = 0; i < spec.techniques.size(); ++i)
    {
        const TechniqueSpec& want = spec.techniques[i];
        const Shape::Tech& got = shape.techniques[i];
        const std::string where = context + " technique " + want.name;
        EXPECT_EQ(want.name, got.name) << where;
        EXPECT_FALSE(got.disabled) << where;
        EXPECT_EQ(want.passes, got.passes) << where;
        // kAny in passElements does not skip the check here: it demands that no pass is disabled.
        EXPECT_EQ(want.passElements == kAny ? want.passes : want.passElements, got.passElements) << where;
        // For shader counts kAny does skip the check, because the scripts decide how many there
        // are.
        if (want.vs != kAny)
        {
            EXPECT_EQ(want.vs, got.vs) << where;
        }
        if (want.ps != kAny)
        {
            EXPECT_EQ(want.ps, got.ps) << where;
        }
    }
}

// Assembles every shader and has the device create it (and the vertex declaration);
// returns the number built.
int BuildShaders(const Shape& shape, const std::string& context)
{
    // The device is used without a check, so the calling test must first have made sure that there
    // is one.
    IDirect3DDevice9* device = Device();
    int built = 0;
    for (const Shape::Source& source : shape.shaders)
    {
        EXPECT_TRUE(source.type.empty())
            << context << ": shaders are shipped in assembly, not " << source.type;
        ID3DXBuffer* code = nullptr;
        ID3DXBuffer* errors = nullptr;
        const HRESULT hr = D3DXAssembleShader(source.code.c_str(), static_cast<UINT>(source.code.size()),
                                              nullptr, nullptr, 0, &code, &errors);
        // The error text ends in its terminating zero.
        const std::string messages = errors ? static_cast<const char*>(errors->GetBufferPointer()) : "";
        // The message was copied into a string above, so the buffer can go now. It may exist even
        // when assembling succeeded.
        if (errors)
            errors->Release();
        // A shader that does not assemble is recorded as a failure and skipped, so one run reports
        // all the broken shaders of a shape.
        if (FAILED(hr) || !code)
        {
            ADD_FAILURE() << context << ": does not assemble:\n" << messages << "\n" << source.code;
            continue;
        }
        const DWORD* function = static_cast<const DWORD*>(code->GetBufferPointer());
        if (source.vertex)
        {
            IDirect3DVertexShader9* shader = nullptr;
            IDirect3DVertexDeclaration9* declaration = nullptr;
            EXPECT_EQ(D3D_OK, device->CreateVertexShader(function, &shader)) << context << "\n"
                                                                             << source.code;
            // The declaration is created on its own to check that its elements are valid; no draw
            // call joins it to the shader.
            EXPECT_EQ(D3D_OK, device->CreateVertexDeclaration(source.declaration.data(), &declaration))
                << context;
            // Only a shader that the device really created counts towards the figure the test
            // prints.
            built += shader ? 1 : 0;
            if (shader)
                shader->Release();
            if (declaration)
                declaration->Release();
        }
        else
        {
            IDirect3DPixelShader9* shader = nullptr;
            EXPECT_EQ(D3D_OK, device->CreatePixelShader(function, &shader)) << context << "\n" << source.code;
            built += shader ? 1 : 0;
            if (shader)
                shader->Release();
        }
        code->Release();
    }
    return built;
}

// ---- Tests ---------------------------------------------------------------------------------

TEST(EffectContent, EmbedsExactlyTheTableAndTheModules)
{
    // Lists the resources that must be present, so that the comparison finds a missing, a surplus
    // and a doubled one alike.
    std::vector<std::string> expected;
    for (const DescriptionSpec& spec : Table())
        expected.push_back(spec.resource);
    for (const char* module : kModules)
        expected.push_back(module);
    std::vector<std::string> names;
    // The values file is neither a description nor a module; a test of its own covers it.
    for (const std::string& name : ResourceNames())
        if (name != "VALUES.TXT")
            names.push_back(name);
    // Both lists are sorted because the modules were appended after the descriptions, and the
    // order in which Windows enumerates resources should not matter.
    std::sort(expected.begin(), expected.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(expected, names);
    // A description that vanished from both the table and the resources would pass the comparison
    // above; the fixed count catches it.
    EXPECT_EQ(41u, Table().size());
}

TEST(EffectContent, EveryDescriptionHasItsShapeAndItsShadersBuild)
{
    // Checked first, as BuildShaders calls the device directly. A failed ASSERT in this body ends
    // the whole test, while a failed EXPECT lets the remaining descriptions be examined.
    ASSERT_NE(nullptr, Device()) << "no Direct3D 9 device";
    const auto start = std::chrono::steady_clock::now();
    int shaders = 0, expansions = 0;
    for (const DescriptionSpec& spec : Table())
    {
        std::string text;
        ASSERT_TRUE(ReadResource(spec.resource, text)) << spec.resource;
        // Decides which path the description takes, and the table must agree, so a plain
        // description that gains a script also needs its lua flag set.
        const bool hasBlocks = text.find("<lua>") != std::string::npos;
        EXPECT_EQ(spec.lua, hasBlocks) << spec.resource;

        // The raw text is what the effect manager reads names and conditions from.
        const Shape raw = ReadShape(text);
        EXPECT_TRUE(raw.problems.empty())
            << spec.resource << ": " << (raw.problems.empty() ? "" : raw.problems[0]);
        EXPECT_EQ(spec.name, raw.name) << spec.resource;
        EXPECT_EQ(spec.condition, raw.condition) << spec.resource;
        if (hasBlocks)
        {
            // Meta texts are read for their name and condition without running Lua: both
            // must stand on one line.
            for (const char* tag : {"<Name>", "<Condition>"})
            {
                const std::size_t open = text.find(tag);
                // Skipping the first character of the tag turns "<Name>" into "Name>", which gives
                // "</Name>".
                const std::string close = std::string("</") + (tag + 1);
                ASSERT_NE(std::string::npos, open) << spec.resource << " " << tag;
                // The closing tag must touch the line end: for "<Name>Foam</Name>" at position 0
                // it starts at 10 and the line ends at 17, and 17 - 7 = 10. A trailing space or a
                // break inside the block makes the two sides differ.
                EXPECT_EQ(text.find(close, open), text.find_first_of("\r\n", open) - close.size())
                    << spec.resource << ": " << tag << " block must end on its line";
            }
        }
        else
        {
            // Without scripts the raw text is already final, so it is compared in full and built
            // once.
            ExpectShape(spec, raw, spec.resource);
            shaders += BuildShaders(raw, spec.resource);
            continue;
        }
        // The same table entry must hold for each set of inputs; counts that may vary between sets
        // are marked kAny there.
        for (const auto& variables : VariableSets())
        {
            // Names the inputs in each message, so that a failing combination can be repeated.
            std::string context = spec.resource;
            for (const auto& v : variables)
                context += " " + v.first + "=" + std::to_string(v.second);
            std::vector<std::string> errors;
            const std::string expanded = Expand(text, variables, errors);
            ++expansions;
            EXPECT_TRUE(errors.empty()) << context << ": " << (errors.empty() ? "" : errors[0]);
            // Expand leaves an unclosed block in the text without reporting an error, and this
            // finds it.
            EXPECT_EQ(std::string::npos, expanded.find("<lua>")) << context;
            const Shape shape = ReadShape(expanded);
            ExpectShape(spec, shape, context);
            shaders += BuildShaders(shape, context);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The shader figure counts each expansion separately, so a shader that comes out the same for
    // several sets of variables is counted several times.
    std::printf("[ figures ] %d shaders assembled and created, %d meta expansions, %.2f s\n", shaders,
                expansions, seconds);
}

TEST(EffectContent, ScriptsFollowTheTextureCoordinateSets)
{
    std::string text;
    ASSERT_TRUE(ReadResource("PS2_DIFFUSEBUMPLIGHTENVALPHA.XML", text));
    std::vector<std::string> errors;
    // With an empty map each variable reads as 0, which puts the light map on the first coordinate
    // set.
    const std::string first = Expand(text, {}, errors);
    const std::string second = Expand(text, {{"LightTexCoordIndex", 1}}, errors);
    EXPECT_TRUE(errors.empty());
    // The light map on the second set: the declaration reads two sets and the shader
    // takes the light-map coordinates from the second.
    EXPECT_EQ(std::string::npos, first.find("dcl_texcoord1"));
    // These compare the exact assembly text, register included, so giving the second set another
    // register in the script means changing them too.
    EXPECT_NE(std::string::npos, second.find("dcl_texcoord1 v3"));
    EXPECT_NE(std::string::npos, second.find("mov oT2.xy, v3"));
}

// The shore binds the foam post's and the bottom's parameters under these prefixes; the
// shipped values file must give each parameter the descriptions name.
TEST(EffectContent, TheValuesFileGivesEveryParameterOfTheShoreEffects)
{
    std::string values;
    ASSERT_TRUE(ReadResource("VALUES.TXT", values));
    const struct
    {
        const char* resource;
        const char* prefix;
    } uses[] = {{"FOAM.XML", "FoamPost.Material."}, {"CAUSTIC.XML", "Bottom01."}};
    // The walk goes by depth alone, taking the children of the children of the root's children. It
    // checks neither element names nor Disabled, so parameters of disabled passes must have values
    // as well.
    for (const auto& use : uses)
    {
        std::string text;
        ASSERT_TRUE(ReadResource(use.resource, text));
        TiXmlDocument document;
        document.Parse(text.c_str());
        int parameters = 0;
        for (const TiXmlNode* technique = document.RootElement()->FirstChild(); technique;
             technique = technique->NextSibling())
            for (const TiXmlNode* pass = technique->FirstChild(); pass; pass = pass->NextSibling())
                for (const TiXmlNode* item = pass->FirstChild(); item; item = item->NextSibling())
                    for (const char* attribute : {"Params", "ParamX", "ParamY", "ParamZ", "ParamW"})
                    {
                        // Comments and text have no attributes, and an element may carry several
                        // of these, each of which is checked.
                        const char* name =
                            item->ToElement() ? item->ToElement()->Attribute(attribute) : nullptr;
                        if (!name)
                            continue;
                        ++parameters;
                        // The newline ties the match to the start of a line and the space ends the
                        // name, so "Bottom01.Scale " is not satisfied by a line for
                        // "Bottom01.ScaleX". An entry on the very first line of the file would not
                        // be found.
                        const std::string line = std::string("\n") + use.prefix + name + " ";
                        EXPECT_NE(std::string::npos, values.find(line))
                            << use.resource << ": " << use.prefix << name;
                    }
        // Guards against an empty pass: if the walk met no parameters, the checks inside it would
        // never run.
        EXPECT_GT(parameters, 1) << use.resource;
    }
}

} // namespace
