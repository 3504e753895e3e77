// Whole surfaces and textures texel by texel: copies between formats, fills from a
// generator, a grid or one colour, and alpha derived from colour.
#include "Engine/Graphics/TextureUtil.h"

#include "Engine/Graphics/TextureRegistry.h"
#include "Engine/Utils/Log.h"

#include <algorithm>
#include <cstddef>

namespace
{

// The single-precision third of the mean alpha; a sum of exactly 3 gives just over 1.
constexpr float kThird = 0.33333334f;

// Plain average without luminance weights: (0.9, 0.6, 0.3) gives 0.6. Nothing is clamped here.
float MeanOf(float r, float g, float b)
{
    return (r + g + b) * kThird;
}

// Pitch is the distance between rows in bytes and may exceed the width times the texel size, so
// rows must be found through it. The cast keeps the product signed; multiplying a UINT by the INT
// pitch would turn a negative pitch into a huge offset.
unsigned char* RowOf(const D3DLOCKED_RECT& locked, UINT y)
{
    return static_cast<unsigned char*>(locked.pBits) + static_cast<std::ptrdiff_t>(y) * locked.Pitch;
}

// DXT formats store blocks of 4x4 texels, so no single texel has an address of its own that a row
// pointer and an x could reach.
bool IsCompressed(D3DFORMAT format)
{
    return format == D3DFMT_DXT1 || format == D3DFMT_DXT2 || format == D3DFMT_DXT3 || format == D3DFMT_DXT4 ||
           format == D3DFMT_DXT5;
}

// Texels of a format outside the table cannot be told apart from their neighbours, so
// a copy from or into one would read nothing or write nothing and still look done.
bool CanCopy(D3DFORMAT destination, D3DFORMAT source)
{
    // The source is tested first; when both formats are outside the table only the source is named
    // in the log.
    if (!TextureUtil::IsSupportedFormat(source))
    {
        LogPrint(&g_Log, "FAILED to read texels of a %s texture!\n", GetFormatName(source));
        return false;
    }
    if (!TextureUtil::IsSupportedFormat(destination))
    {
        LogPrint(&g_Log, "FAILED to write texels of a %s texture!\n", GetFormatName(destination));
        return false;
    }
    return true;
}

// Both surfaces locked, the overlap copied, both unlocked; true when the locks held and
// the sizes are equal. The formats are known to be in the table.
bool CopyLocked(IDirect3DSurface9* destination, IDirect3DSurface9* source)
{
    D3DSURFACE_DESC dd = {}, sd = {};
    destination->GetDesc(&dd);
    source->GetDesc(&sd);
    // Only the shared top-left area is copied, without scaling. A 256x256 destination and a
    // 128x128 source get 128x128 texels copied, and the result is false because the sizes differ.
    const UINT width = std::min(dd.Width, sd.Width);
    const UINT height = std::min(dd.Height, sd.Height);
    D3DLOCKED_RECT dl = {}, sl = {};
    if (FAILED(destination->LockRect(&dl, nullptr, 0)))
    {
        LogPrint(&g_Log, "FAILED to lock destination texture!\n");
        return false;
    }
    if (FAILED(source->LockRect(&sl, nullptr, 0)))
    {
        LogPrint(&g_Log, "FAILED to lock source texture!\n");
        // The destination is already locked at this point; leaving without this unlock would keep
        // it locked for its owner.
        destination->UnlockRect();
        return false;
    }
    for (UINT y = 0; y < height; ++y)
    {
        const unsigned char* from = RowOf(sl, y);
        unsigned char* to = RowOf(dl, y);
        for (UINT x = 0; x < width; ++x)
        {
            // Starts from zero for every texel, so a channel that ReadPixel does not fill cannot
            // carry over from the neighbour before it.
            D3DXCOLOR colour(0.0f, 0.0f, 0.0f, 0.0f);
            TextureUtil::ReadPixel(from, sd.Format, x, &colour);
            TextureUtil::WritePixel(to, dd.Format, x, colour);
        }
    }
    source->UnlockRect();
    destination->UnlockRect();
    return dd.Width == sd.Width && dd.Height == sd.Height;
}

// Visits every texel of a locked level column by column, as the generator expects.
template <class Visit>
void ForEachTexel(const D3DLOCKED_RECT& locked, UINT width, UINT height, Visit visit)
{
    for (UINT x = 0; x < width; ++x)
        for (UINT y = 0; y < height; ++y)
            visit(RowOf(locked, y), x, y);
}

// Colour goes first with alpha 0, then the alpha is written on its own as the mean of the
// unquantised input channels: (1, 0.5, 0) gets alpha 0.5. The alpha must come second, or the
// colour write could replace it.
void WriteColourWithMeanAlpha(unsigned char* row, D3DFORMAT format, UINT x, const TextureUtil::GridColour& c)
{
    TextureUtil::WritePixel(row, format, x, D3DXCOLOR(c.r, c.g, c.b, 0.0f));
    TextureUtil::WritePixelAlpha(row, format, x, MeanOf(c.r, c.g, c.b));
}

// The grid is read at [x][y] for every texel; one that does not reach that far is
// refused rather than read past its end.
bool GridCovers(const TextureUtil::ColourGrid& grid, UINT width, UINT height)
{
    if (grid.size() < width)
        return false;
    for (UINT x = 0; x < width; ++x)
        if (grid[x].size() < height)
            return false;
    return true;
}

// Locks each level that `accept` takes in turn and hands it to `write` with its
// description; levels that cannot be locked are skipped.
template <class Accept, class Write>
void WriteLevels(IDirect3DTexture9* texture, Accept accept, Write write)
{
    const DWORD levels = texture->GetLevelCount();
    for (DWORD level = 0; level < levels; ++level)
    {
        D3DSURFACE_DESC desc = {};
        D3DLOCKED_RECT locked = {};
        // The order matters: `accept` needs the filled description, and it runs before the lock so
        // that a refused level is never locked. Past this test the lock is held, and it is
        // released below once `write` returns.
        if (FAILED(texture->GetLevelDesc(level, &desc)) || !accept(level, desc) ||
            FAILED(texture->LockRect(level, &locked, nullptr, 0)))
            continue;
        write(level, desc, locked);
        texture->UnlockRect(level);
    }
}

} // namespace

namespace TextureUtil
{

// Checks pointers and formats before anything is locked. False can also mean that the surfaces
// differ in size and only their overlap was copied.
bool CopySurface(IDirect3DSurface9* destination, IDirect3DSurface9* source)
{
    if (!destination || !source)
    {
        // With both pointers null the message names the destination.
        LogPrint(&g_Log, "FAILED to copy texels: no %s surface\n", destination ? "source" : "destination");
        return false;
    }
    D3DSURFACE_DESC dd = {}, sd = {};
    destination->GetDesc(&dd);
    source->GetDesc(&sd);
    return CanCopy(dd.Format, sd.Format) && CopyLocked(destination, source);
}

// Copies level by level from the largest down, as far as both chains reach. True needs equal level
// counts and a full copy of every level; false may therefore leave a partly written destination.
bool CopyTexture(IDirect3DTexture9* destination, IDirect3DTexture9* source)
{
    if (!destination || !source)
    {
        LogPrint(&g_Log, "FAILED to copy texels: no %s texture\n", destination ? "source" : "destination");
        return false;
    }
    D3DSURFACE_DESC dd = {}, sd = {};
    source->GetLevelDesc(0, &sd);
    // Tested before the general format check, so a DXT source gets its own message.
    if (IsCompressed(sd.Format))
    {
        LogPrint(&g_Log, "FAILED to read info from DXT texture!\n");
        return false;
    }
    // All levels of a texture share one format, so checking level 0 covers the whole chain.
    destination->GetLevelDesc(0, &dd);
    if (!CanCopy(dd.Format, sd.Format))
        return false;
    const DWORD levels = std::min(destination->GetLevelCount(), source->GetLevelCount());
    // A destination with 9 levels and a source with 1 still get level 0 copied, but the result is
    // false from the start.
    bool whole = destination->GetLevelCount() == source->GetLevelCount();
    for (DWORD level = 0; level < levels; ++level)
    {
        IDirect3DSurface9* to = nullptr;
        IDirect3DSurface9* from = nullptr;
        bool copied = false;
        // If the destination level cannot be had, the source is not asked for and `from` stays
        // null, which the releases below rely on.
        if (SUCCEEDED(destination->GetSurfaceLevel(level, &to)) && SUCCEEDED(source->GetSurfaceLevel(level, &from)))
            copied = CopyLocked(to, from);
        // One failed level makes the result false for good, yet the loop goes on with the
        // remaining levels.
        whole = whole && copied;
        // GetSurfaceLevel adds a reference to each surface it returns; without these releases the
        // textures could not be freed.
        if (from)
            from->Release();
        if (to)
            to->Release();
    }
    return whole;
}

// Calls the generator once per texel of each level that can be locked, while that level is locked.
// The x and y count texels of the level itself: in a 256x256 texture they run to 255 at level 0
// and to 127 at level 1, so a pattern that should look alike on all levels must scale them by
// `level`.
void GenerateTexture(IDirect3DTexture9* texture, const Generator& generator)
{
    if (!texture || !generator)
    {
        LogPrint(&g_Log, "Texture generation skipped: no %s\n", texture ? "generator" : "texture");
        return;
    }
    WriteLevels(
        texture, [](DWORD, const D3DSURFACE_DESC&) { return true; },
        [&](DWORD level, const D3DSURFACE_DESC& desc, const D3DLOCKED_RECT& locked) {
            ForEachTexel(locked, desc.Width, desc.Height, [&](unsigned char* row, UINT x, UINT y) {
                WriteColourWithMeanAlpha(row, desc.Format, x, generator(level, x, y));
            });
        });
}

// Every level reads the same grid at its own texel coordinates, unscaled: texel (10, 20) takes
// grid[10][20] on level 0 and on level 1 alike, so smaller levels show the grid's top-left part.
void WriteTexture(IDirect3DTexture9* texture, const ColourGrid& grid)
{
    if (!texture)
    {
        LogPrint(&g_Log, "Texture write skipped: no texture\n");
        return;
    }
    WriteLevels(
        texture,
        [&](DWORD level, const D3DSURFACE_DESC& desc) {
            // Decided per level: a 128x128 grid on a 256x256 texture skips level 0 with a log line
            // and still fills level 1 and below.
            if (GridCovers(grid, desc.Width, desc.Height))
                return true;
            LogPrint(&g_Log, "Texture write: level %lu is %ux%u, larger than its colour grid; skipped\n",
                     static_cast<unsigned long>(level), desc.Width, desc.Height);
            return false;
        },
        [&](DWORD, const D3DSURFACE_DESC& desc, const D3DLOCKED_RECT& locked) {
            ForEachTexel(locked, desc.Width, desc.Height, [&](unsigned char* row, UINT x, UINT y) {
                WriteColourWithMeanAlpha(row, desc.Format, x, grid[x][y]);
            });
        });
}

// Single-surface counterpart of WriteTexture, with a result: D3DERR_INVALIDCALL for a missing
// surface or a grid that is too small, otherwise the lock's error or S_OK.
HRESULT WriteSurface(IDirect3DSurface9* surface, const ColourGrid& grid)
{
    if (!surface)
    {
        LogPrint(&g_Log, "Surface write skipped: no surface\n");
        return D3DERR_INVALIDCALL;
    }
    D3DSURFACE_DESC desc = {};
    surface->GetDesc(&desc);
    // A format outside the table leaves the surface untouched and still returns S_OK, so success
    // does not prove that texels were written. This test precedes the grid check, so the grid's
    // size does not matter for such a surface.
    if (!IsSupportedFormat(desc.Format))
        return S_OK;
    if (!GridCovers(grid, desc.Width, desc.Height))
    {
        LogPrint(&g_Log, "Surface write: the surface is %ux%u, larger than its colour grid; skipped\n", desc.Width,
                 desc.Height);
        return D3DERR_INVALIDCALL;
    }
    D3DLOCKED_RECT locked = {};
    const HRESULT hr = surface->LockRect(&locked, nullptr, 0);
    if (FAILED(hr))
        return hr;
    ForEachTexel(locked, desc.Width, desc.Height, [&](unsigned char* row, UINT x, UINT y) {
        WriteColourWithMeanAlpha(row, desc.Format, x, grid[x][y]);
    });
    surface->UnlockRect();
    return S_OK;
}

// Unlike the grid and generator writes, the alpha is the caller's own colour.a and not the mean of
// the channels. As in WriteSurface, a format outside the table returns S_OK without a change.
HRESULT FillSurface(IDirect3DSurface9* surface, const D3DXCOLOR& colour)
{
    if (!surface)
    {
        LogPrint(&g_Log, "Surface fill skipped: no surface\n");
        return D3DERR_INVALIDCALL;
    }
    D3DSURFACE_DESC desc = {};
    surface->GetDesc(&desc);
    if (!IsSupportedFormat(desc.Format))
        return S_OK;
    D3DLOCKED_RECT locked = {};
    const HRESULT hr = surface->LockRect(&locked, nullptr, 0);
    if (FAILED(hr))
        return hr;
    ForEachTexel(locked, desc.Width, desc.Height, [&](unsigned char* row, UINT x, UINT) {
        WritePixel(row, desc.Format, x, colour);
        WritePixelAlpha(row, desc.Format, x, colour.a);
    });
    surface->UnlockRect();
    return S_OK;
}

// Works in place under one lock: each texel is read back, and only its alpha is rewritten. The
// mean comes from the stored colour, so it carries the rounding of the surface's format.
void SetAlphaFromColour(IDirect3DSurface9* surface)
{
    if (!surface)
    {
        LogPrint(&g_Log, "Alpha from colour skipped: no surface\n");
        return;
    }
    D3DSURFACE_DESC desc = {};
    surface->GetDesc(&desc);
    if (!IsSupportedFormat(desc.Format))
        return;
    D3DLOCKED_RECT locked = {};
    if (FAILED(surface->LockRect(&locked, nullptr, 0)))
        return;
    ForEachTexel(locked, desc.Width, desc.Height, [&](unsigned char* row, UINT x, UINT) {
        D3DXCOLOR colour(0.0f, 0.0f, 0.0f, 0.0f);
        ReadPixel(row, desc.Format, x, &colour);
        WritePixelAlpha(row, desc.Format, x, MeanOf(colour.r, colour.g, colour.b));
    });
    surface->UnlockRect();
}

// Treats each level on its own, so a level's alpha follows that level's colours and is not
// filtered down from level 0. A level whose surface cannot be had is skipped without a message.
void SetTextureAlphaFromColour(IDirect3DTexture9* texture)
{
    if (!texture)
    {
        LogPrint(&g_Log, "Alpha from colour skipped: no texture\n");
        return;
    }
    const DWORD levels = texture->GetLevelCount();
    for (DWORD level = 0; level < levels; ++level)
    {
        IDirect3DSurface9* surface = nullptr;
        if (FAILED(texture->GetSurfaceLevel(level, &surface)))
            continue;
        SetAlphaFromColour(surface);
        // Gives back the reference GetSurfaceLevel added; the texture keeps its own hold on the
        // level.
        surface->Release();
    }
}

} // namespace TextureUtil
