// Textures made from files of the main storage: read whole into memory and created
// through the resource manager, which counts their bytes.
#include "Engine/Graphics/DXUtil.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Storage/MainStorage.h"
#include "Engine/Utils/DXErrorString.h"
#include "Engine/Utils/Log.h"

#include <string>
#include <vector>

namespace
{

const char* const kEnvironmentCubeFile = "Environment.dds";
// The fixed size of the sized loader.
constexpr UINT kSizedWidth = 512;
constexpr UINT kSizedHeight = 256;

// The whole file, or false with a log line when it is missing, empty or cannot be read.
bool ReadStorageFile(const char* name, std::vector<unsigned char>* bytes)
{
    if (!name || !*name)
    {
        LogPrint(&g_Log, "Texture not loaded: no file name\n");
        return false;
    }
    Storage::IStorage* storage = Storage::CMainStorage::Instance();
    Storage::IStorageFile* file = storage->OpenFile(name);
    if (!file)
    {
        LogPrint(&g_Log, "FAILED to find and load texture: %s\n", name);
        return false;
    }
    const std::uint32_t size = file->GetSize();
    bytes->resize(size);
    const bool read = size > 0 && file->Read(bytes->data(), size) == size;
    storage->CloseFile(file);
    if (!read)
        LogPrint(&g_Log, "Error loading texture %s: %s\n", name,
                 size == 0 ? "the file is empty" : "the file could not be read");
    return read;
}

template <class TextureType>
TextureType* Created(HRESULT hr, TextureType* texture, const char* name)
{
    if (SUCCEEDED(hr) && texture)
    {
        // The registry keeps its own total of loaded textures besides the manager's.
        CResourceManager::AddTexture(texture);
        return texture;
    }
    LogPrint(&g_Log, "Error loading texture %s: %s\n", name, DXGetErrorString(hr));
    return nullptr;
}

} // namespace

namespace DXUtil
{

IDirect3DTexture9* LoadTexture(const char* name)
{
    std::vector<unsigned char> bytes;
    if (!ReadStorageFile(name, &bytes))
        return nullptr;
    IDirect3DTexture9* texture = nullptr;
    const HRESULT hr = CResourceManager::Instance()->CreateTextureFromFileInMemory(
        bytes.data(), static_cast<UINT>(bytes.size()), &texture);
    return Created(hr, texture, name);
}

IDirect3DTexture9* LoadTextureSized(const char* name, D3DXIMAGE_INFO* info)
{
    std::vector<unsigned char> bytes;
    if (!ReadStorageFile(name, &bytes))
        return nullptr;
    IDirect3DTexture9* texture = nullptr;
    const HRESULT hr = CResourceManager::Instance()->CreateTextureFromFileInMemoryEx(
        bytes.data(), static_cast<UINT>(bytes.size()), kSizedWidth, kSizedHeight, 1, 0, D3DFMT_UNKNOWN,
        D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, info, nullptr, &texture);
    return Created(hr, texture, name);
}

IDirect3DCubeTexture9* LoadEnvironmentCube()
{
    std::vector<unsigned char> bytes;
    if (!ReadStorageFile(kEnvironmentCubeFile, &bytes))
        return nullptr;
    IDirect3DCubeTexture9* cube = nullptr;
    const HRESULT hr = CResourceManager::Instance()->CreateCubeTextureFromFileInMemory(
        bytes.data(), static_cast<UINT>(bytes.size()), &cube);
    return Created(hr, cube, kEnvironmentCubeFile);
}

} // namespace DXUtil
