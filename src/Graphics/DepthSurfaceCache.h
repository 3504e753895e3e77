// The process-wide list of depth-stencil surfaces that render targets share, one per
// width, height and format. Each target that uses a cached surface holds a reference
// of its own and is counted as a user; the entry goes when its last user lets go, so
// the list never points at a destroyed surface and never keeps a surface alive across
// a device reset. Main thread only.
#pragma once

#include <d3d9.h>
#include <windows.h>

#include <cstddef>

namespace DepthSurfaceCache
{

// The first cached surface of that size and format, counted as one more user; null
// when there is none. The caller takes its own reference.
IDirect3DSurface9* Use(UINT width, UINT height, D3DFORMAT format);
// Adds a surface just created, with its creator as the one user.
void Add(IDirect3DSurface9* surface);
// One user lets go; the entry goes with the last. Surfaces not in the list are ignored.
void Drop(IDirect3DSurface9* surface);
// Forgets every entry (the users release their own references).
void Clear();
std::size_t Size();

} // namespace DepthSurfaceCache
