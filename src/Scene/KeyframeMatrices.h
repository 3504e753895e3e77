// The key-frame matrices of an object's animation, in storage aligned for SIMD-friendly
// matrix reads.
#pragma once

#include <d3dx9math.h>

#include <cstddef>
#include <new>
#include <vector>

// Storage aligned for SIMD-friendly matrix reads.
template <class T, std::size_t Alignment> struct AlignedAllocator
{
    using value_type = T;
    // Must be spelled out: std::allocator_traits cannot derive a rebind for a template with a
    // non-type parameter such as Alignment.
    template <class U> struct rebind
    {
        using other = AlignedAllocator<U, Alignment>;
    };
    AlignedAllocator() = default;
    template <class U> AlignedAllocator(const AlignedAllocator<U, Alignment>&) {}
    T* allocate(std::size_t n)
    {
        return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(Alignment)));
    }
    // Memory from the aligned operator new must go back through the delete with the same
    // alignment.
    void deallocate(T* p, std::size_t) { ::operator delete(p, std::align_val_t(Alignment)); }
    // The allocator has no state, so one instance can free what another allocated.
    template <class U> bool operator==(const AlignedAllocator<U, Alignment>&) const { return true; }
    template <class U> bool operator!=(const AlignedAllocator<U, Alignment>&) const { return false; }
};

// A D3DXMATRIX takes 64 bytes, so with the start aligned to 64 each matrix begins on such a
// boundary.
struct KeyframeMatrices : std::vector<D3DXMATRIX, AlignedAllocator<D3DXMATRIX, 64>>
{
    using Base = std::vector<D3DXMATRIX, AlignedAllocator<D3DXMATRIX, 64>>;
    using Base::Base;
};
