// Global operator new and delete that count what is live. Every block carries a header
// in front with its size, so a delete knows what it gives back without asking the C
// heap; the header is as wide as the block's alignment, so the block keeps it.
#include "Engine/Utils/HeapCount.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{

std::atomic<std::size_t> g_Bytes{0};
std::atomic<std::size_t> g_Blocks{0};

// malloc's own alignment on x64; aligned forms asking less get this too.
constexpr std::size_t kHeader = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
static_assert(kHeader >= sizeof(std::size_t), "the header holds the size");

std::size_t HeaderFor(std::align_val_t alignment)
{
    const std::size_t wanted = static_cast<std::size_t>(alignment);
    return wanted > kHeader ? wanted : kHeader;
}

void* Counted(void* block, std::size_t header, std::size_t size)
{
    *static_cast<std::size_t*>(block) = size;
    g_Bytes.fetch_add(size, std::memory_order_relaxed);
    g_Blocks.fetch_add(1, std::memory_order_relaxed);
    return static_cast<char*>(block) + header;
}

void* Uncounted(void* p, std::size_t header)
{
    void* block = static_cast<char*>(p) - header;
    g_Bytes.fetch_sub(*static_cast<std::size_t*>(block), std::memory_order_relaxed);
    g_Blocks.fetch_sub(1, std::memory_order_relaxed);
    return block;
}

// The standard's loop: ask the new-handler to free memory until the heap gives some.
void* Allocate(std::size_t size, std::size_t alignment, bool aligned, bool nothrow)
{
    const std::size_t header = alignment;
    if (size > static_cast<std::size_t>(-1) - header)
    {
        if (nothrow)
            return nullptr;
        throw std::bad_alloc();
    }
    for (;;)
    {
        void* block = aligned ? _aligned_malloc(size + header, alignment) : std::malloc(size + header);
        if (block)
            return Counted(block, header, size);
        std::new_handler handler = std::get_new_handler();
        if (!handler)
        {
            if (nothrow)
                return nullptr;
            throw std::bad_alloc();
        }
        if (nothrow)
        {
            try
            {
                handler();
            }
            catch (...)
            {
                return nullptr;
            }
        }
        else
            handler();
    }
}

void Release(void* p)
{
    if (p)
        std::free(Uncounted(p, kHeader));
}

void ReleaseAligned(void* p, std::align_val_t alignment)
{
    if (p)
        _aligned_free(Uncounted(p, HeaderFor(alignment)));
}

} // namespace

namespace HeapCount
{

Figures Live()
{
    Figures figures;
    figures.bytes = g_Bytes.load(std::memory_order_relaxed);
    figures.blocks = g_Blocks.load(std::memory_order_relaxed);
    return figures;
}

} // namespace HeapCount

// Every replaceable form is defined here: a form left to the C++ library would pull in
// its own object file and clash with these or pair its blocks with the wrong delete.
void* operator new(std::size_t size)
{
    return Allocate(size, kHeader, false, false);
}
void* operator new[](std::size_t size)
{
    return Allocate(size, kHeader, false, false);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size, kHeader, false, true);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size, kHeader, false, true);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return Allocate(size, HeaderFor(alignment), true, false);
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return Allocate(size, HeaderFor(alignment), true, false);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return Allocate(size, HeaderFor(alignment), true, true);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return Allocate(size, HeaderFor(alignment), true, true);
}

void operator delete(void* p) noexcept
{
    Release(p);
}
void operator delete[](void* p) noexcept
{
    Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    Release(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    Release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    Release(p);
}
void operator delete(void* p, std::align_val_t alignment) noexcept
{
    ReleaseAligned(p, alignment);
}
void operator delete[](void* p, std::align_val_t alignment) noexcept
{
    ReleaseAligned(p, alignment);
}
void operator delete(void* p, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    ReleaseAligned(p, alignment);
}
void operator delete[](void* p, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    ReleaseAligned(p, alignment);
}
void operator delete(void* p, std::size_t, std::align_val_t alignment) noexcept
{
    ReleaseAligned(p, alignment);
}
void operator delete[](void* p, std::size_t, std::align_val_t alignment) noexcept
{
    ReleaseAligned(p, alignment);
}
