// The description of a grass area: its checks and its height map.
#include "Engine/Vegetation/Grass.h"

#include "Engine/Graphics/ImageCheck.h"
#include "Engine/Graphics/TextureUtil.h"
#include "Engine/Storage/MainStorage.h"
#include "Engine/Utils/Log.h"

#include <algorithm>
#include <vector>

namespace
{

// Larger height-map files are refused before they are read into memory.
constexpr std::uint32_t kMaxHeightMapBytes = 64u << 20;

} // namespace

// The level must be unlocked before the texture is let go.
GrassAreaParams::~GrassAreaParams()
{
    UnlockHeightMap();
    ReleaseHeightMap();
}

// Both copies share one height map texture, each with its own reference. The map held so far is
// dropped first.
void GrassAreaParams::CopyFrom(const GrassAreaParams& o)
{
    // Without this test a copy onto itself would release the height map and then copy the null
    // pointer.
    if (&o == this)
        return;
    UnlockHeightMap();
    ReleaseHeightMap();
    sample = o.sample;
    surfaceObject = o.surfaceObject;
    walkableSurface = o.walkableSurface;
    heightCells = o.heightCells;
    widthCells = o.widthCells;
    grassPerCell = o.grassPerCell;
    heightSubAreas = o.heightSubAreas;
    widthSubAreas = o.widthSubAreas;
    minHeight = o.minHeight;
    totalScale = o.totalScale;
    maxScaleDelta = o.maxScaleDelta;
    heightMapName = o.heightMapName;
    heightMap = o.heightMap;
    if (heightMap)
        heightMap->AddRef();
    // A lock belongs to the params that made it; the copy locks on its own.
    heightMapLocked = false;
    lockedLevel = nullptr;
    lockedRect = {};
    surfaceDesc = {};
}

// Expects heightMap to be null, as IsValid makes sure; a texture still held would be overwritten
// without a Release.
bool GrassAreaParams::LoadHeightMap(IDirect3DDevice9* device)
{
    Storage::CMainStorage* storage = Storage::CMainStorage::Instance();
    Storage::IStorageFile* file = storage->OpenFile(heightMapName);
    if (!file)
    {
        LogPrint(&g_Log, "Error while generating grass. Failed to open file for height map \"%s\"\n",
                 heightMapName.c_str());
        return false;
    }
    const std::uint32_t size = file->GetSize();
    // An oversized file gets an empty buffer, and the size tests in the next line then stop before
    // Read is called.
    std::vector<std::uint8_t> bytes(size <= kMaxHeightMapBytes ? size : 0);
    const bool read = size > 0 && size <= kMaxHeightMapBytes && file->Read(bytes.data(), size) == size;
    storage->CloseFile(file);
    if (!read)
    {
        LogPrint(&g_Log, "Error while generating grass. The height map \"%s\" cannot be read (%u bytes).\n",
                 heightMapName.c_str(), size);
        return false;
    }
    // The image is checked before it is decoded, and a refusal becomes an error code so that both
    // failures share one path. The texture has a single level in system memory, where
    // LockHeightMap can read it with the processor.
    HRESULT hr = !ImageFitsDevice(device, bytes.data(), bytes.size(), "Grass height map", heightMapName)
                     ? D3DXERR_INVALIDDATA
                     : D3DXCreateTextureFromFileInMemoryEx(
        device, bytes.data(), size, D3DX_DEFAULT, D3DX_DEFAULT, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8,
        D3DPOOL_SYSTEMMEM, D3DX_FILTER_TRIANGLE, D3DX_FILTER_TRIANGLE, 0, nullptr, nullptr, &heightMap);
    if (FAILED(hr))
    {
        // Null lets a later IsValid try the file again and keeps ReleaseHeightMap from touching a
        // bad pointer.
        heightMap = nullptr;
        LogPrint(&g_Log, "Error while generating grass. The height map \"%s\" does not decode (0x%08lX).\n",
                 heightMapName.c_str(), static_cast<unsigned long>(hr));
        return false;
    }
    return true;
}

// Reports the first failed check and skips the rest, so the file is not opened until the pointers,
// cell counts and density have passed. The negated density test also refuses NaN. A negative
// minHeight turns into a huge unsigned number and fails the same comparison as 256.
bool GrassAreaParams::IsValid(IDirect3DDevice9* device)
{
    const char* error = nullptr;
    if (!sample)
        error = "Error while generating grass. Grass instance is NULL.\n";
    else if (!surfaceObject)
        error = "Error while generating grass. Grass surface is NULL.\n";
    else if (heightCells <= 0)
        error = "Error while generating grass. Surface height cells must be > 0. \n";
    else if (widthCells <= 0)
        error = "Error while generating grass. Surface width cells must be > 0. \n";
    else if (!(grassPerCell > 0.0f))
        error = "Error while generating grass. Grasses per cell must be > 0. \n";
    else if (!heightMap && !LoadHeightMap(device))
        error = "Error while generating grass. Failed to load height map. \n";
    else if (widthSubAreas <= 0)
        error = "Error while generating grass. Width sub areas must be greater than 0. \n";
    else if (heightSubAreas <= 0)
        error = "Error while generating grass. Height sub areas must be greater than 0. \n";
    else if (static_cast<unsigned>(minHeight) > 255u)
        error = "Error while generating grass. Grass min height must be in range [0..255].\n";
    if (error)
        LogPrint(&g_Log, "%s", error);
    return error == nullptr;
}

// Locks do not nest: a second call returns true without locking again, and one UnlockHeightMap
// ends them all. Since IsValid runs first, a released map is loaded anew.
bool GrassAreaParams::LockHeightMap(IDirect3DDevice9* device)
{
    if (heightMapLocked || !IsValid(device))
        return heightMapLocked;
    if (FAILED(heightMap->GetSurfaceLevel(0, &lockedLevel)) || FAILED(lockedLevel->GetDesc(&surfaceDesc)) ||
        !TextureUtil::IsSupportedFormat(surfaceDesc.Format) || FAILED(lockedLevel->LockRect(&lockedRect, nullptr, 0)))
    {
        // GetSurfaceLevel added a reference that has to be given back. No unlock is needed,
        // because LockRect comes last in the chain and has not succeeded here.
        if (lockedLevel)
            lockedLevel->Release();
        lockedLevel = nullptr;
        return false;
    }
    heightMapLocked = true;
    return true;
}

void GrassAreaParams::UnlockHeightMap()
{
    if (!heightMapLocked)
        return;
    // The order matters, as the level must still be held while it is unlocked. Afterwards
    // lockedRect is stale, and heightMapLocked is what keeps SampleHeightMap from reading it.
    lockedLevel->UnlockRect();
    lockedLevel->Release();
    lockedLevel = nullptr;
    heightMapLocked = false;
}

// May be called repeatedly, since both the lock flag and the pointer are reset.
void GrassAreaParams::ReleaseHeightMap()
{
    UnlockHeightMap();
    if (heightMap)
        heightMap->Release();
    heightMap = nullptr;
}

float GrassAreaParams::SampleHeightMap(float u, float v) const
{
    // Without a lock the map counts as fully white, so callers see the full height of 1.0
    // everywhere.
    if (!heightMapLocked || surfaceDesc.Width == 0 || surfaceDesc.Height == 0)
        return 1.0f;
    // Out-of-range and non-finite coordinates land on the last texel, never past it.
    auto index = [](float t, UINT size) {
        const float scaled = static_cast<float>(size) * t;
        // Written as a negation so that NaN, like negative values, gives texel 0.
        if (!(scaled >= 0.0f))
            return 0u;
        // With a size of 256, t = 0.5 gives texel 128 and t = 1.0 gives 255. Comparing before the
        // cast keeps huge or infinite values from being converted.
        return scaled >= static_cast<float>(size - 1) ? size - 1 : static_cast<UINT>(scaled);
    };
    const UINT col = index(u, surfaceDesc.Width), row = index(v, surfaceDesc.Height);
    // Rows are stepped by Pitch, which can be larger than the width times the pixel size.
    const auto* line =
        static_cast<const std::uint8_t*>(lockedRect.pBits) + static_cast<std::size_t>(row) * lockedRect.Pitch;
    D3DXCOLOR colour(0.0f, 0.0f, 0.0f, 0.0f);
    TextureUtil::ReadPixel(line, surfaceDesc.Format, col, &colour);
    // Red alone counts as the height; in a grey image the three colour channels are equal.
    return colour.r;
}
