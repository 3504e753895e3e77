// Texel access of locked surfaces in the uncompressed formats the engine uses, with a
// colour of four floats as the common currency, and whole-texture operations built on
// it: copying between formats, filling from a generator or a grid of colours, filling
// a surface with one colour and deriving alpha from colour. Works on textures and
// surfaces the caller owns; nothing survives a call. Device thread only.
//
// Formats read and written (every other format is left alone):
//   A8R8G8B8, X8R8G8B8     4 bytes   alpha (or X) in the top byte
//   R8G8B8                 3 bytes   blue, green, red bytes; no alpha
//   R5G6B5                 2 bytes   no alpha
//   X1R5G5B5, A1R5G5B5     2 bytes   alpha (or X) in bit 15
//   A4R4G4B4, X4R4G4B4     2 bytes   alpha (or X) in bits 12-15
//   A8R3G3B2               2 bytes   alpha in the high byte
//   V8U8                   2 bytes   U as red, V as green, unsigned; no blue, no alpha
//   L6V5U5                 2 bytes   U as red, V as green, L as blue, unsigned; no alpha
// The X bits are read and written as the alpha of the A twin.
//
// Reading gives each field over its maximum (a full field reads exactly 1.0); a channel
// the format lacks reads 0.0. Writing stores the value times the field's maximum,
// truncated toward zero and wrapped into the field (no clamping: 0.999 in 8 bits stores
// 254, 1.5 in 8 bits stores 126); a channel the format lacks is dropped. Where alpha is
// derived from colour it is the mean (red + green + blue) × 0.33333334, written the
// same way, so a one-bit alpha is set only by a mean of 1.0.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>
#include <windows.h>

#include <functional>
#include <vector>

namespace TextureUtil
{

// The red, green and blue a grid or a generator gives for one texel.
struct GridColour
{
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
};

// grid[x][y] is the colour of texel column x, row y.
using ColourGrid = std::vector<std::vector<GridColour>>;

// The colour of texel (x, y) of mip level `level`.
using Generator = std::function<GridColour(unsigned level, unsigned x, unsigned y)>;

// Whether the format is one of the table above, and its texel size in bytes (0 when not).
bool IsSupportedFormat(D3DFORMAT format);
UINT GetTexelSize(D3DFORMAT format);

// Reads texel `index` of the row as four floats. A format outside the table, or a null
// row or colour, leaves the colour as it was.
void ReadPixel(const void* row, D3DFORMAT format, UINT index, D3DXCOLOR* colour);
// Writes red, green and blue of texel `index`; the alpha (or X) bits are never written.
void WritePixel(void* row, D3DFORMAT format, UINT index, const D3DXCOLOR& colour);
// Writes only the alpha field of texel `index` (nothing for formats without one).
void WritePixelAlpha(void* row, D3DFORMAT format, UINT index, float alpha);

// Copies the colour of `source` into `destination` texel by texel over the overlapping
// rectangle, converting formats; the destination keeps its alpha bits. True when both
// surfaces were locked and their sizes are equal: a partial copy still copies the
// overlap and returns false. A source or destination in a format outside the table is
// refused with a log line before anything is locked (false); lock failures are logged.
bool CopySurface(IDirect3DSurface9* destination, IDirect3DSurface9* source);
// CopySurface level by level up to the smaller level count. A compressed source is
// refused with "FAILED to read info from DXT texture!". True only when the level counts
// are equal and every level was copied whole.
bool CopyTexture(IDirect3DTexture9* destination, IDirect3DTexture9* source);

// Writes every texel of every level: colour from the generator, alpha the mean. A level
// that cannot be locked is skipped. An empty generator is refused with a log line.
void GenerateTexture(IDirect3DTexture9* texture, const Generator& generator);
// Writes every texel of every level from grid[x][y], alpha the mean. Each level uses the
// grid's corner of its own size; a level larger than the grid is skipped with a log line.
void WriteTexture(IDirect3DTexture9* texture, const ColourGrid& grid);
// The same for one surface: the lock's HRESULT, S_OK for a format outside the table
// (nothing written) and D3DERR_INVALIDCALL (logged, nothing locked) for a null surface
// or a grid smaller than the surface.
HRESULT WriteSurface(IDirect3DSurface9* surface, const ColourGrid& grid);
// Writes every texel with the colour, alpha from its fourth value: the lock's HRESULT,
// S_OK for a format outside the table, D3DERR_INVALIDCALL for a null surface.
HRESULT FillSurface(IDirect3DSurface9* surface, const D3DXCOLOR& colour);
// Sets every texel's alpha to the mean of its colour; the colour bits stay.
void SetAlphaFromColour(IDirect3DSurface9* surface);
void SetTextureAlphaFromColour(IDirect3DTexture9* texture);

} // namespace TextureUtil
