/*
 * Puts one pass of an XML effect description onto a Direct3D 9 device. Apply finds the pass by its
 * technique and pass numbers and walks its children in document order, setting device state as it
 * goes. Words in the XML become Direct3D values through the upper-case tables, while names after
 * "Variable:" are looked up in the caller's PassValues. Reader handles stages, constants and
 * shaders and writes into the applier's own lists of created objects and problems. Those objects
 * live until the next Apply or the destructor, and a single recorded problem makes Apply return
 * false.
 */
#include "PassApplier.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstring>

namespace
{

using Table = std::map<std::string, DWORD>;

std::string Upper(const char* text)
{
    // A null text counts as empty. The cast to unsigned char below is needed because toupper is
    // undefined for negative char values.
    std::string upper = text ? text : "";
    for (char& c : upper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return upper;
}

bool Is(const TiXmlNode* node, const char* name)
{
    // ToElement is null for comments and text, so those nodes match no name and the walks that
    // test with Is pass over them.
    return node->ToElement() && _stricmp(node->Value(), name) == 0;
}

// The node must be an element. A missing attribute reads as an empty string, so callers can
// compare or parse the result without a null test.
const char* Attr(const TiXmlNode* node, const char* name)
{
    const char* value = node->ToElement()->Attribute(name);
    return value ? value : "";
}

// The prefix is matched in any case, but the rest is kept as written, and the maps in PassValues
// are case-sensitive: "variable:Diffuse" gives "Diffuse". Without the prefix, name stays
// untouched.
bool VariableName(const char* value, std::string& name)
{
    if (_strnicmp(value, "Variable:", 9) != 0)
        return false;
    name = value + 9;
    return true;
}

// Find upper-cases the name it looks up, so a key in these tables must be upper case or it will
// not be found.
const Table kRenderStates = {{"LIGHTING", D3DRS_LIGHTING},
                             {"TEXTUREFACTOR", D3DRS_TEXTUREFACTOR},
                             {"ALPHABLENDENABLE", D3DRS_ALPHABLENDENABLE},
                             {"SRCBLEND", D3DRS_SRCBLEND},
                             {"DESTBLEND", D3DRS_DESTBLEND},
                             {"ALPHATESTENABLE", D3DRS_ALPHATESTENABLE},
                             {"ALPHAFUNC", D3DRS_ALPHAFUNC},
                             {"ZWRITEENABLE", D3DRS_ZWRITEENABLE},
                             {"ZFUNC", D3DRS_ZFUNC},
                             {"SPECULARENABLE", D3DRS_SPECULARENABLE},
                             {"FOGENABLE", D3DRS_FOGENABLE},
                             {"CULLMODE", D3DRS_CULLMODE},
                             {"COLORVERTEX", D3DRS_COLORVERTEX}};
// Blend factors, compare functions and cull modes share one table, which works as long as no word
// needs two meanings. Words and digits differ: "ONE" is D3DBLEND_ONE, which is 2, while "1" is
// read by Dword as the number 1.
const Table kRenderValues = {{"TRUE", 1},
                             {"FALSE", 0},
                             {"ZERO", D3DBLEND_ZERO},
                             {"ONE", D3DBLEND_ONE},
                             {"SRCALPHA", D3DBLEND_SRCALPHA},
                             {"INVSRCALPHA", D3DBLEND_INVSRCALPHA},
                             {"DESTCOLOR", D3DBLEND_DESTCOLOR},
                             {"GREATER", D3DCMP_GREATER},
                             {"LESSEQUAL", D3DCMP_LESSEQUAL},
                             {"NONE", D3DCULL_NONE}};
// Also holds the coordinate index and transform flags, which are set through the same call as the
// operations and arguments.
const Table kStageStates = {{"COLOROP", D3DTSS_COLOROP},
                            {"COLORARG0", D3DTSS_COLORARG0},
                            {"COLORARG1", D3DTSS_COLORARG1},
                            {"COLORARG2", D3DTSS_COLORARG2},
                            {"ALPHAOP", D3DTSS_ALPHAOP},
                            {"ALPHAARG0", D3DTSS_ALPHAARG0},
                            {"ALPHAARG1", D3DTSS_ALPHAARG1},
                            {"ALPHAARG2", D3DTSS_ALPHAARG2},
                            {"TEXCOORDINDEX", D3DTSS_TEXCOORDINDEX},
                            {"TEXTURETRANSFORMFLAGS", D3DTSS_TEXTURETRANSFORMFLAGS}};
// Operations, arguments and flags overlap in number, for example DISABLE and CURRENT are both 1;
// the state they are set for tells them apart.
const Table kStageValues = {{"DISABLE", D3DTOP_DISABLE},
                            {"SELECTARG1", D3DTOP_SELECTARG1},
                            {"MODULATE", D3DTOP_MODULATE},
                            {"ADD", D3DTOP_ADD},
                            {"ADDSMOOTH", D3DTOP_ADDSMOOTH},
                            {"MODULATEALPHAADDCOLOR", D3DTOP_MODULATEALPHA_ADDCOLOR},
                            {"MULTIPLYADD", D3DTOP_MULTIPLYADD},
                            {"LERP", D3DTOP_LERP},
                            {"DIFFUSE", D3DTA_DIFFUSE},
                            {"CURRENT", D3DTA_CURRENT},
                            {"TEXTURE", D3DTA_TEXTURE},
                            {"TFACTOR", D3DTA_TFACTOR},
                            {"SPECULAR", D3DTA_SPECULAR},
                            {"CAMERASPACEPOSITION", D3DTSS_TCI_CAMERASPACEPOSITION},
                            {"COUNT2", D3DTTFF_COUNT2}};
const Table kSamplerStates = {{"ADDRESSU", D3DSAMP_ADDRESSU},   {"ADDRESSV", D3DSAMP_ADDRESSV},
                              {"ADDRESSW", D3DSAMP_ADDRESSW},   {"MINFILTER", D3DSAMP_MINFILTER},
                              {"MAGFILTER", D3DSAMP_MAGFILTER}, {"MIPFILTER", D3DSAMP_MIPFILTER}};
const Table kSamplerValues = {
    {"WRAP", D3DTADDRESS_WRAP}, {"CLAMP", D3DTADDRESS_CLAMP}, {"LINEAR", D3DTEXF_LINEAR}};
// Declaration works out the size of an element from its type, so a type added here needs its size
// added there.
const Table kTypes = {{"FLOAT2", D3DDECLTYPE_FLOAT2}, {"FLOAT3", D3DDECLTYPE_FLOAT3}};
const Table kUsages = {{"POSITION", D3DDECLUSAGE_POSITION},
                       {"NORMAL", D3DDECLUSAGE_NORMAL},
                       {"TEXCOORD", D3DDECLUSAGE_TEXCOORD}};

// Carries what the steps of one Apply share. It is filled by position, so the order of the members
// must match the initializer in Apply. The references point into the applier and the caller's
// values and must not outlive that call.
struct Reader
{
    IDirect3DDevice9* device;
    const PassValues& values;
    std::vector<IUnknown*>& objects;
    std::vector<std::string>& problems;
    // Kept from one Shader call to the next within an Apply, so a vertex shader without a
    // Declaration of its own uses the one read last.
    std::vector<D3DVERTEXELEMENT9> declaration;

    // An unknown name is recorded as a problem and leaves value as it was; callers set it to 0
    // beforehand.
    bool Find(const Table& table, const char* name, DWORD& value)
    {
        auto found = table.find(Upper(name));
        if (found == table.end())
        {
            problems.push_back(std::string("unknown name ") + name);
            return false;
        }
        value = found->second;
        return true;
    }

    // Tries a variable first, then a number, then a word from the table. A variable without a
    // value gives 0 and records no problem, whereas an unknown word gives 0 and does record one.
    DWORD Dword(const Table& table, const char* text)
    {
        std::string name;
        if (VariableName(text, name))
        {
            auto found = values.dwords.find(name);
            return found == values.dwords.end() ? 0 : found->second;
        }
        // With %i the prefix picks the base: "16" and "0x10" both give 16, and "010" gives 8.
        int number = 0;
        if (std::sscanf(text, "%i", &number) == 1)
            return static_cast<DWORD>(number);
        DWORD value = 0;
        Find(table, text, value);
        return value;
    }

    // Uploads a vector to one register or a matrix to four, so a matrix at register 0 fills c0 to
    // c3. The matrix goes up as stored, without transposing, so the caller must supply it in the
    // layout the shader reads.
    void Constant(const TiXmlNode* node, bool vertex)
    {
        const int reg = std::atoi(Attr(node, "Register"));
        std::string name;
        D3DXVECTOR4 vector(0, 0, 0, 0);
        D3DXMATRIX matrix;
        D3DXMatrixIdentity(&matrix);
        const bool isMatrix = _stricmp(Attr(node, "Type"), "Matrix") == 0;
        if (VariableName(Attr(node, "Value"), name))
        {
            // A variable without a value falls back to a zero vector or the identity matrix, and
            // no problem is recorded.
            if (values.vectors.count(name))
                vector = values.vectors.at(name);
            if (values.matrices.count(name))
                matrix = values.matrices.at(name);
        }
        else if (std::sscanf(Attr(node, "Value"), "(%f, %f, %f, %f)", &vector.x, &vector.y, &vector.z,
                             &vector.w) != 4)
            problems.push_back(std::string("bad constant ") + Attr(node, "Value"));
        const float* data = isMatrix ? static_cast<const float*>(matrix) : static_cast<const float*>(vector);
        const UINT count = isMatrix ? 4 : 1;
        if (vertex)
            device->SetVertexShaderConstantF(reg, data, count);
        else
            device->SetPixelShaderConstantF(reg, data, count);
    }

    // The index is the position of the Stage element in its pass, and it serves as both texture
    // stage and sampler number.
    void Stage(const TiXmlNode* stage, DWORD index)
    {
        for (const TiXmlNode* s = stage->FirstChild(); s; s = s->NextSibling())
        {
            DWORD state = 0;
            if (Is(s, "TextureStageState") && Find(kStageStates, Attr(s, "State"), state))
                device->SetTextureStageState(index, static_cast<D3DTEXTURESTAGESTATETYPE>(state),
                                             Dword(kStageValues, Attr(s, "Value")));
            else if (Is(s, "SamplerState") && Find(kSamplerStates, Attr(s, "State"), state))
                device->SetSamplerState(index, static_cast<D3DSAMPLERSTATETYPE>(state),
                                        Dword(kSamplerValues, Attr(s, "Value")));
            else if (Is(s, "Texture"))
            {
                std::string name;
                // Stays null for a literal value or a variable without a texture, which unbinds
                // whatever an earlier pass left on this stage.
                IDirect3DBaseTexture9* texture = nullptr;
                if (VariableName(Attr(s, "Value"), name) && values.textures.count(name))
                    texture = values.textures.at(name);
                device->SetTexture(index, texture);
            }
        }
    }

    // The first shader of the element whose Match holds (or that has none).
    bool Matches(const TiXmlNode* shader)
    {
        // Only the first Match decides. With Default 1 and Equal 1 it holds while the variable has
        // no value, and fails once the caller supplies 0.
        for (const TiXmlNode* m = shader->FirstChild(); m; m = m->NextSibling())
        {
            if (!Is(m, "Match"))
                continue;
            std::string name;
            VariableName(Attr(m, "Value"), name);
            DWORD value = static_cast<DWORD>(std::atoi(Attr(m, "Default")));
            if (values.dwords.count(name))
                value = values.dwords.at(name);
            return value == static_cast<DWORD>(std::atoi(Attr(m, "Equal")));
        }
        return true;
    }

    void Declaration(const TiXmlNode* node)
    {
        declaration.clear();
        // Counts each usage across all streams, so the first TEXCOORD gets index 0 and the second
        // index 1, even if it lies in another stream.
        std::map<DWORD, BYTE> usageIndex;
        WORD stream = 0;
        for (const TiXmlNode* s = node->FirstChild(); s; s = s->NextSibling(), ++stream)
        {
            // Offsets start again in every stream. FLOAT3 position, FLOAT3 normal and FLOAT2
            // texcoord land at 0, 12 and 24, which makes 32 bytes.
            WORD offset = 0;
            for (const TiXmlNode* r = s->FirstChild(); r; r = r->NextSibling())
            {
                DWORD type = 0, usage = 0;
                if (!Find(kTypes, Attr(r, "Type"), type) || !Find(kUsages, Attr(r, "Semantics"), usage))
                    continue;
                declaration.push_back({stream, offset, static_cast<BYTE>(type), D3DDECLMETHOD_DEFAULT,
                                       static_cast<BYTE>(usage), usageIndex[usage]++});
                offset = static_cast<WORD>(offset + (type == D3DDECLTYPE_FLOAT2 ? 8 : 12));
            }
        }
        // CreateVertexDeclaration finds the end of the array by this marker.
        declaration.push_back(D3DDECL_END());
    }

    // Returns true when this shader is the one chosen, which stops Apply from trying later ones of
    // the same kind. A failed Match or a failed assembly returns false, so the next candidate gets
    // its turn, but the assembly problem stays recorded.
    bool Shader(const TiXmlNode* shader, bool vertex)
    {
        // Read before the Match test, so that a declaration inside a shader that is not chosen
        // still reaches the ones after it.
        for (const TiXmlNode* c = shader->FirstChild(); c; c = c->NextSibling())
            if (Is(c, "Declaration"))
                Declaration(c);
        if (!Matches(shader))
            return false;
        for (const TiXmlNode* c = shader->FirstChild(); c; c = c->NextSibling())
        {
            if (!Is(c, "Code") || !c->FirstChild())
                continue;
            const std::string code = c->FirstChild()->Value();
            ID3DXBuffer* function = nullptr;
            if (FAILED(D3DXAssembleShader(code.c_str(), static_cast<UINT>(code.size()), nullptr, nullptr, 0,
                                          &function, nullptr)))
            {
                problems.push_back("shader does not assemble");
                return false;
            }
            const DWORD* words = static_cast<const DWORD*>(function->GetBufferPointer());
            if (vertex)
            {
                IDirect3DVertexShader9* vs = nullptr;
                IDirect3DVertexDeclaration9* decl = nullptr;
                device->CreateVertexShader(words, &vs);
                device->CreateVertexDeclaration(declaration.data(), &decl);
                objects.push_back(vs);
                objects.push_back(decl);
                device->SetVertexShader(vs);
                device->SetVertexDeclaration(decl);
            }
            else
            {
                IDirect3DPixelShader9* ps = nullptr;
                device->CreatePixelShader(words, &ps);
                objects.push_back(ps);
                device->SetPixelShader(ps);
            }
            // The assembled words are needed only for the create calls; the shader objects stay in
            // the list until Release.
            function->Release();
        }
        return true;
    }
};

// Counts from 0, and n drops only on a child with the right name. A null parent gives null, so
// calls can be nested and a missing technique simply ends as a missing pass.
const TiXmlNode* Nth(const TiXmlNode* parent, const char* name, int n)
{
    for (const TiXmlNode* c = parent ? parent->FirstChild() : nullptr; c; c = c->NextSibling())
        if (Is(c, name) && n-- == 0)
            return c;
    return nullptr;
}

} // namespace

PassApplier::~PassApplier()
{
    Release();
}

void PassApplier::Release()
{
    // A create call that fails leaves a null pointer in the list, hence the test.
    for (IUnknown* object : m_Objects)
        if (object)
            object->Release();
    m_Objects.clear();
}

// Sets only what the pass names; other render states keep the device's values, so the caller sets
// its defaults first. When it returns false for a problem inside the pass, the rest of the pass
// has still been applied.
bool PassApplier::Apply(const std::string& description, int technique, int pass, const PassValues& values)
{
    // Unbound first, so that a pass without shaders runs on the fixed pipeline and not with those
    // of an earlier pass, and so that Release does not drop objects still set here.
    m_Device->SetVertexShader(nullptr);
    m_Device->SetPixelShader(nullptr);
    Release();
    m_Problems.clear();
    TiXmlDocument document;
    document.Parse(description.c_str());
    const TiXmlNode* passNode = Nth(Nth(document.RootElement(), "Technique", technique), "Pass", pass);
    if (!passNode)
    {
        m_Problems.push_back("no such pass");
        return false;
    }
    Reader reader{m_Device, values, m_Objects, m_Problems, {}};
    DWORD stage = 0;
    bool vertexShader = false;
    bool pixelShader = false;
    for (const TiXmlNode* e = passNode->FirstChild(); e; e = e->NextSibling())
    {
        DWORD state = 0;
        if (Is(e, "RenderState") && reader.Find(kRenderStates, Attr(e, "State"), state))
            m_Device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(state),
                                     reader.Dword(kRenderValues, Attr(e, "Value")));
        else if (Is(e, "Stage"))
            reader.Stage(e, stage++);
        else if (Is(e, "Transform"))
        {
            std::string name;
            D3DXMATRIX matrix;
            D3DXMatrixIdentity(&matrix);
            if (VariableName(Attr(e, "Value"), name) && values.matrices.count(name))
                matrix = values.matrices.at(name);
            // Skips the seven letters of "Texture": "Texture2" gives 2 and so D3DTS_TEXTURE2.
            const int n = std::atoi(Attr(e, "State") + 7); // "TextureN"
            m_Device->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + n), &matrix);
        }
        else if (Is(e, "VertexShaderConstant") || Is(e, "PixelShaderConstant"))
            reader.Constant(e, Is(e, "VertexShaderConstant"));
        else if (Is(e, "VertexShader") && !vertexShader)
            vertexShader = reader.Shader(e, true);
        else if (Is(e, "PixelShader") && !pixelShader)
            pixelShader = reader.Shader(e, false);
    }
    // Here stage equals the number of Stage elements. After two of them, stage 2 is disabled,
    // which ends the cascade and keeps leftovers of an earlier pass out of the picture. With all
    // eight in use there is nothing to end.
    if (stage < 8)
    {
        m_Device->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
        m_Device->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    // A vertex shader writes its own texture coordinates, so each stage must take the set of its
    // own number without a transform. This comes after the walk because it has to override what
    // the pass or an earlier one set.
    if (vertexShader)
        for (DWORD i = 0; i < 8; ++i)
        {
            m_Device->SetTextureStageState(i, D3DTSS_TEXCOORDINDEX, i);
            m_Device->SetTextureStageState(i, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
        }
    return m_Problems.empty();
}
