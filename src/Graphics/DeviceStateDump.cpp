// Device-state dumps: the fixed-function state as text files and bitmaps.
#include "Engine/Graphics/DeviceStateDump.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Graphics/StateTable.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/UserFolder.h"

#include <d3dx9.h>

#include <cstdio>
#include <cstring>

namespace DeviceStateDump
{
namespace
{

// Indexed by the D3DCUBEMAP_FACES value, so the order must stay that of the enumeration, from
// positive X at 0 to negative Z at 5.
const char* const kCubeFaceNames[6] = {"PosX", "NegX", "PosY", "NegY", "PosZ", "NegZ"};

std::string Undefined(DWORD number)
{
    return FormatString("Undefined: %u", static_cast<unsigned>(number));
}

std::string Hex(DWORD value)
{
    return FormatString("0x%08x", static_cast<unsigned>(value));
}

// Float states travel as the raw bits of a DWORD. The bits are copied, not converted: 0x3F800000
// prints as 1.000000, where a numeric cast would give 1065353216.
std::string FloatText(DWORD bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return FormatString("%f", static_cast<double>(value));
}

// The row of a state the dump names; null for any other number, which it calls undefined.
const StateRow* NamedRow(StateKind kind, DWORD number)
{
    // A row may exist in the table and still have no dump name. Returning null for it spares the
    // callers a second test before they use dumpName.
    const StateRow* row = StateRows(kind).Find(number);
    return row && row->IsNamed() ? row : nullptr;
}

std::string NameText(StateKind kind, DWORD number)
{
    const StateRow* row = NamedRow(kind, number);
    return row ? row->dumpName : Undefined(number);
}

// Turns a raw state value into text by the kind its table row declares. A state without a named
// row yields the undefined text with the state's number, not the value.
std::string ValueText(StateKind kind, DWORD number, DWORD value)
{
    const StateRow* row = NamedRow(kind, number);
    if (!row)
        return Undefined(number);
    switch (row->kind)
    {
    // The dump tells only whether these are set at all.
    case StateValue::Bool:
    // These kinds hold more than two values, but any non-zero one prints as True: a depth-buffer
    // mode of 1 and one of 2 read the same.
    case StateValue::ZBuffer:
    case StateValue::DebugMonitor:
    case StateValue::ClipPlanes:
    case StateValue::ColourWrite:
        return value != 0 ? "True" : "False";
    case StateValue::Float:
        return FloatText(value);
    case StateValue::Dword:
    case StateValue::Colour:
    case StateValue::WrapFlags:
    case StateValue::DepthBias:
    case StateValue::TexCoordIndex:
        return Hex(value);
    default:
        // The remaining kinds are enumerations, looked up by value. An entry without a dump name
        // is passed over, because building a string from a null pointer is undefined.
        for (const StateValueName& name : ValueNames(row->kind))
        {
            if (name.value == value && name.dumpName)
                return name.dumpName;
        }
        return std::string(); // a value outside its state's list
    }
}

// The dump reads the device itself: restores that pops left pending go out first.
IDirect3DDevice9* Device()
{
    CResourceManager* manager = CResourceManager::Instance();
    manager->SyncStates();
    return manager->GetDevice();
}

// A file of the dump, closed with the scope; null when it cannot be created.
class TextFile
{
public:
    // Mode "wt" truncates a file left by an earlier dump and writes each newline as a Windows line
    // ending.
    explicit TextFile(const char* path) : m_pFile(std::fopen(path, "wt")) {}
    ~TextFile()
    {
        if (m_pFile)
            std::fclose(m_pFile);
    }
    // A copy would hold the same FILE pointer, and the second destructor would close it again.
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;
    explicit operator bool() const { return m_pFile != nullptr; }
    // Needs an open file, so the writers test the object before their first Put. The text is
    // written as it stands; a percent sign in it is not taken as a format.
    void Put(const std::string& text) { std::fputs(text.c_str(), m_pFile); }

private:
    std::FILE* m_pFile;
};

// The null palette and null rectangle make D3DX save the whole surface.
void SaveSurface(const std::string& path, IDirect3DSurface9* surface)
{
    D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_BMP, surface, nullptr, nullptr);
}

} // namespace

std::string RenderStateName(D3DRENDERSTATETYPE state)
{
    return NameText(StateKind::Render, state);
}

std::string RenderStateValueText(D3DRENDERSTATETYPE state, DWORD value)
{
    return ValueText(StateKind::Render, state, value);
}

std::string TextureStageStateName(D3DTEXTURESTAGESTATETYPE type)
{
    return NameText(StateKind::TextureStage, type);
}

// Takes the value before the type, the reverse of the render and sampler versions. Both arguments
// are integral, so check the order when adding a call.
std::string TextureStageValueText(DWORD value, D3DTEXTURESTAGESTATETYPE type)
{
    return ValueText(StateKind::TextureStage, type, value);
}

std::string SamplerStateName(D3DSAMPLERSTATETYPE type)
{
    return NameText(StateKind::Sampler, type);
}

std::string SamplerStateValueText(D3DSAMPLERSTATETYPE type, DWORD value)
{
    return ValueText(StateKind::Sampler, type, value);
}

std::string TransformName(D3DTRANSFORMSTATETYPE type)
{
    // D3DTS_WORLD and its siblings are macros outside the enumeration.
    const DWORD number = static_cast<DWORD>(type);
    if (number == D3DTS_VIEW)
        return "View";
    if (number == D3DTS_PROJECTION)
        return "Projection";
    // The eight texture transforms are consecutive, so the difference is the stage: D3DTS_TEXTURE0
    // + 2 gives "Texture2".
    if (number >= D3DTS_TEXTURE0 && number <= D3DTS_TEXTURE7)
        return FormatString("Texture%u", static_cast<unsigned>(number - D3DTS_TEXTURE0));
    switch (number)
    {
    // D3DTS_WORLD is 256, and the further world matrices for vertex blending follow it. The first
    // four are named here; a higher index falls to the default.
    case 256:
        return "World";
    case 257:
        return "World1";
    case 258:
        return "World2";
    case 259:
        return "World3";
    default:
        return "Undefined";
    }
}

// Joins the sixteen elements row by row. The separator goes before each number except the very
// first and the newline after each fourth, so the second, third and fourth lines begin with a
// comma.
std::string MatrixText(const D3DMATRIX& matrix)
{
    std::string text;
    for (int row = 0; row < 4; ++row)
    {
        for (int column = 0; column < 4; ++column)
        {
            if (row != 0 || column != 0)
                text += ", ";
            text += FormatString("%f", static_cast<double>(matrix.m[row][column]));
            if (column == 3)
                text += "\n";
        }
    }
    return text;
}

// Writes one "name = value" line for each named render state, in table order. The file is created
// before the device is tested, so without a device an empty file remains.
void WriteRenderStates(const char* path)
{
    IDirect3DDevice9* device = Device();
    TextFile file(path);
    if (!file || !device)
        return;
    for (unsigned i = 0; i < kNamedRenderStateCount; ++i)
    {
        const StateRow& row = NamedRenderState(i);
        // Starting from zero keeps an uninitialised number out of the dump should the query fail.
        DWORD value = 0;
        device->GetRenderState(static_cast<D3DRENDERSTATETYPE>(row.number), &value);
        file.Put(
            FormatString("%s = %s\n", row.dumpName, ValueText(StateKind::Render, row.number, value).c_str()));
    }
}

void WriteTextureStageStates(const char* path)
{
    IDirect3DDevice9* device = Device();
    TextFile file(path);
    if (!file || !device)
        return;
    // Covers the eight stages of the fixed-function pipeline, each as a heading followed by
    // tab-indented lines.
    for (DWORD stage = 0; stage < 8; ++stage)
    {
        file.Put(FormatString("Stage: %u\n", static_cast<unsigned>(stage)));
        for (const StateRow& row : StateRows(StateKind::TextureStage))
        {
            // Unnamed rows are skipped because dumpName goes straight into a %s below.
            if (!row.IsNamed())
                continue;
            DWORD value = 0;
            device->GetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(row.number), &value);
            file.Put(FormatString("\t%s = %s\n", row.dumpName,
                                  ValueText(StateKind::TextureStage, row.number, value).c_str()));
        }
    }
}

// Takes the matrices from the resource manager's own transforms, not from the device. That is why
// it does not go through Device() as the other writers do.
void WriteMatrices(const char* path)
{
    TextFile file(path);
    if (!file)
        return;
    const CResourceManager* manager = CResourceManager::Instance();
    // Writes the title and then four lines of four numbers, each number followed by a space. The
    // layout differs from that of MatrixText, so the two cannot stand in for each other.
    auto put = [&](const char* title, D3DTRANSFORMSTATETYPE type) {
        file.Put(title);
        const D3DXMATRIX& matrix = *manager->GetTransform(type);
        for (int row = 0; row < 4; ++row)
        {
            for (int column = 0; column < 4; ++column)
                file.Put(FormatString("%f ", static_cast<double>(matrix.m[row][column])));
            file.Put("\n");
        }
    };
    put("World:\n", D3DTS_WORLD);
    put("View:\n", D3DTS_VIEW);
    put("Projections:\n", D3DTS_PROJECTION);
    // Titles run from "Texture00:" to "Texture07:". The temporary string lives until the whole put
    // call ends, so its c_str() stays valid throughout.
    for (int i = 0; i < 8; ++i)
        put(FormatString("Texture%02i:\n", i).c_str(),
            static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + i));
}

// Saves the mip levels of the bound textures as bitmaps. The walk ends at the first stage without
// a texture: with stages 0, 1 and 3 bound, only 0 and 1 are written.
void WriteBoundTextures(const std::string& directory)
{
    IDirect3DDevice9* device = Device();
    if (!device)
        return;
    for (DWORD stage = 0; stage < 8; ++stage)
    {
        // GetTexture adds a reference, which the Release at the end of the loop body gives back.
        // An early exit added in between would have to release it too.
        IDirect3DBaseTexture9* texture = nullptr;
        if (FAILED(device->GetTexture(stage, &texture)) || !texture)
            break;
        const DWORD levels = texture->GetLevelCount();
        const D3DRESOURCETYPE type = texture->GetType();
        // The folder is never part of a format: it may hold any character.
        if (type == D3DRTYPE_TEXTURE)
        {
            // The downcast relies on the resource type tested just above. A volume texture matches
            // neither branch: it yields no bitmap but is still released.
            auto* plain = static_cast<IDirect3DTexture9*>(texture);
            for (DWORD level = 0; level < levels; ++level)
            {
                // Level 2 of stage 0 becomes Texture_0_2.bmp. Each surface obtained carries its
                // own reference, released once it is saved; a level that cannot be fetched is
                // skipped and the loop goes on.
                IDirect3DSurface9* surface = nullptr;
                if (SUCCEEDED(plain->GetSurfaceLevel(level, &surface)))
                {
                    SaveSurface(directory + FormatString("\\Texture_%u_%u.bmp", static_cast<unsigned>(stage),
                                                         static_cast<unsigned>(level)),
                                surface);
                    surface->Release();
                }
            }
        }
        else if (type == D3DRTYPE_CUBETEXTURE)
        {
            auto* cube = static_cast<IDirect3DCubeTexture9*>(texture);
            for (DWORD level = 0; level < levels; ++level)
            {
                // Each level gives six files, told apart by face name: stage 1, face 1, level 0
                // becomes Texture_1_NegX_0.bmp.
                for (int face = 0; face < 6; ++face)
                {
                    IDirect3DSurface9* surface = nullptr;
                    if (SUCCEEDED(
                            cube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), level, &surface)))
                    {
                        SaveSurface(directory +
                                        FormatString("\\Texture_%u_%s_%u.bmp", static_cast<unsigned>(stage),
                                                     kCubeFaceNames[face], static_cast<unsigned>(level)),
                                    surface);
                        surface->Release();
                    }
                }
            }
        }
        texture->Release();
    }
}

void WriteMaterial(const char* path)
{
    IDirect3DDevice9* device = Device();
    TextFile file(path);
    if (!file || !device)
        return;
    // Zeroed first, so that a failed GetMaterial leaves defined numbers to print.
    D3DMATERIAL9 material = {};
    device->GetMaterial(&material);
    // The format must contain exactly four %f fields, filled in the order red, green, blue, alpha.
    auto put = [&](const char* format, const D3DCOLORVALUE& c) {
        file.Put(FormatString(format, static_cast<double>(c.r), static_cast<double>(c.g),
                              static_cast<double>(c.b), static_cast<double>(c.a)));
    };
    put("Ambient: R:%f G:%f B:%f A:%f\n", material.Ambient);
    put("Diffuse: R:%f G:%f B:%f A:%f\n", material.Diffuse);
    put("Emissive: R:%f G:%f B:%f A:%f\n", material.Emissive);
    put("Specular: R:%f G:%f B:%f A:%f\n", material.Specular);
    file.Put(FormatString("Power: %f\n", static_cast<double>(material.Power)));
}

void WriteShaders(const char* path)
{
    IDirect3DDevice9* device = Device();
    TextFile file(path);
    if (!file || !device)
        return;
    // Both stay null while the fixed-function pipeline is in use, and the null pointer is then
    // what gets printed. A non-null result carries a reference, hence the releases after printing.
    IDirect3DVertexShader9* vertexShader = nullptr;
    IDirect3DPixelShader9* pixelShader = nullptr;
    device->GetVertexShader(&vertexShader);
    device->GetPixelShader(&pixelShader);
    file.Put(FormatString("VertexShader: 0x%p\n", static_cast<void*>(vertexShader)));
    file.Put(FormatString("PixelShader: 0x%p\n", static_cast<void*>(pixelShader)));
    if (vertexShader)
        vertexShader->Release();
    if (pixelShader)
        pixelShader->Release();
}

// Returns an empty string when there is no user folder, which DumpDeviceState takes as a reason to
// write nothing. No separator is added between the two parts, so the user folder has to end with
// one.
std::string GetDeviceStateDumpFolder(const std::string& directory)
{
    const std::string userFolder = GetUserDataFolder();
    if (userFolder.empty())
        return std::string();
    // One folder inside the per-user folder, whatever the name holds (object names
    // come from the scene file): a drive, a share, a root or ".." cannot lead out.
    return userFolder + PlainFileName(directory);
}

// Writes the whole dump into one folder, with each writer opening and closing its own file. A
// writer that cannot create its file returns quietly and the others still run.
void DumpDeviceState(const std::string& directory)
{
    const std::string folder = GetDeviceStateDumpFolder(directory);
    if (folder.empty())
    {
        LogPrint(&g_Log, "DumpDeviceState: no folder to write the dump of \"%s\" to\n", directory.c_str());
        return;
    }
    // Must come before the writers, since fopen does not create folders. The call also fails when
    // the folder already exists; the dump then goes into it, and older bitmaps that are not
    // overwritten remain there.
    CreateDirectoryA(folder.c_str(), nullptr);
    WriteRenderStates((folder + "\\RenderStates.txt").c_str());
    WriteTextureStageStates((folder + "\\TextureStageStates.txt").c_str());
    WriteMatrices((folder + "\\Matrices.txt").c_str());
    WriteBoundTextures(folder);
    WriteMaterial((folder + "\\Material.txt").c_str());
    WriteShaders((folder + "\\Shaders.txt").c_str());
}

} // namespace DeviceStateDump
