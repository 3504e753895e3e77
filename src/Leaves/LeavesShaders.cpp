// Building the leaves' vertex shaders from the assembly files among the resources.
#include "Engine/Leaves/Leaves.h"

#include <d3dx9.h>

#include <vector>

#include "Engine/Graphics/ShaderText.h"
#include "Engine/Storage/MainStorage.h"
#include "Engine/Utils/Log.h"

namespace
{
// Position, normal and two texture-coordinate pairs: 40 bytes a vertex.
const D3DVERTEXELEMENT9 kLeavesVertex[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    {0, 32, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 1},
    D3DDECL_END()};

// The two log texts that differ between the callers; the assembly error is worded in Assemble
// itself.
struct Messages
{
    const char* missing;
    const char* notCreated;
};

// Writes the pair only once both objects exist, so a failure leaves it as it was. The old contents
// are overwritten without a release, so the caller must pass an unbuilt pair, as CreateShaders
// does. The pair then owns one reference to each object, which ReleasePair gives back.
bool Assemble(IDirect3DDevice9* device, LeavesShaderPair& pair, const std::string& fileName,
              const Messages& messages)
{
    if (!device)
        return false;
    // A device below vertex shader 1.1 is turned down without a log entry.
    D3DCAPS9 caps = {};
    if (FAILED(device->GetDeviceCaps(&caps)) || caps.VertexShaderVersion < D3DVS_VERSION(1, 1))
        return false;
    Storage::IStorage* storage = Storage::CMainStorage::Instance();
    Storage::IStorageFile* file = storage->OpenFile(fileName);
    if (!file)
    {
        LogPrint(&g_Log, "%s", messages.missing);
        return false;
    }
    std::vector<char> text(file->GetSize());
    // An empty file counts as read without calling Read, and a short read counts as a failure.
    const bool read = text.empty() || file->Read(text.data(), static_cast<std::uint32_t>(text.size())) ==
                                          static_cast<std::uint32_t>(text.size());
    // Closed before the result is examined, so no later return can leave the file open.
    storage->CloseFile(file);
    ID3DXBuffer* code = nullptr;
    std::string why;
    // A failed read becomes E_FAIL and so shares the reporting and clean-up of a failed assembly.
    const HRESULT hr = read ? AssembleShaderText(text.data(), text.size(), nullptr, &code, &why) : E_FAIL;
    if (FAILED(hr) || !code)
    {
        if (why.empty())
            why = read ? "no code" : "the file could not be read";
        LogPrint(&g_Log, "Error while initializing leafs. Failed to assemble shader from file '%s': %s.\n",
                 fileName.c_str(), why.c_str());
        // Code can be present even though the call reported failure, so it is released here too.
        if (code)
            code->Release();
        return false;
    }
    IDirect3DVertexDeclaration9* declaration = nullptr;
    IDirect3DVertexShader9* shader = nullptr;
    // The shader is tried only if the declaration succeeded. When the shader is what fails, the
    // declaration already exists and has to be released.
    if (FAILED(device->CreateVertexDeclaration(kLeavesVertex, &declaration)) ||
        FAILED(device->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader)))
    {
        LogPrint(&g_Log, "%s", messages.notCreated);
        if (declaration)
            declaration->Release();
        code->Release();
        return false;
    }
    // The device keeps its own copy of the shader code, so the buffer is no longer needed.
    code->Release();
    pair.declaration = declaration;
    pair.shader = shader;
    return true;
}
} // namespace

bool AssembleLeavesShader(IDirect3DDevice9* device, LeavesShaderPair& pair, const std::string& fileName)
{
    return Assemble(device, pair, fileName,
                    {"Error while initializing leafs. No file with shader.\n",
                     "Error while initializing leafs. Failed to create vertex shader.\n"});
}

bool AssembleProjShadowShader(IDirect3DDevice9* device, LeavesShaderPair& pair, const std::string& fileName)
{
    return Assemble(device, pair, fileName,
                    {"Error while initializing leafs. No file with shader LeavesProjShadows.vsh.\n",
                     "Error while initializing leafs. Failed to create vertex shader with projection "
                     "shadows.\n"});
}
