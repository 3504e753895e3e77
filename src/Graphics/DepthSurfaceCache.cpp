/*
 * Tracks shared depth surfaces as borrowed pointers with user counts, all in one static vector. A
 * target tries Use first and passes a surface to Add only after creating it on a null result. Each
 * successful Use or Add is matched by one Drop, so two users need two Drops before the entry goes.
 */
#include "DepthSurfaceCache.h"

#include <vector>

namespace
{

struct Entry
{
    IDirect3DSurface9* surface;
    unsigned users;
};

std::vector<Entry>& Entries()
{
    static std::vector<Entry> entries;
    return entries;
}

} // namespace

namespace DepthSurfaceCache
{

IDirect3DSurface9* Use(UINT width, UINT height, D3DFORMAT format)
{
    for (Entry& entry : Entries())
    {
        D3DSURFACE_DESC desc;
        if (SUCCEEDED(entry.surface->GetDesc(&desc)) && desc.Width == width && desc.Height == height &&
            desc.Format == format)
        {
            ++entry.users;
            return entry.surface;
        }
    }
    return nullptr;
}

void Add(IDirect3DSurface9* surface)
{
    if (surface)
        Entries().push_back(Entry{surface, 1});
}

void Drop(IDirect3DSurface9* surface)
{
    std::vector<Entry>& entries = Entries();
    for (auto it = entries.begin(); it != entries.end(); ++it)
    {
        if (it->surface == surface)
        {
            // Erasing invalidates the iterator, so the function returns without advancing it.
            if (--it->users == 0)
                entries.erase(it);
            return;
        }
    }
}

void Clear()
{
    Entries().clear();
}

std::size_t Size()
{
    return Entries().size();
}

} // namespace DepthSurfaceCache
