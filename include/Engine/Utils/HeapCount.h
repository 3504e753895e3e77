// What the program itself holds on the heap: the bytes and blocks that operator new gave
// out and operator delete has not taken back yet.
//
// Counted by the global operator new and delete that HeapCount.cpp puts in every program
// linking Utils (all their forms, aligned and nothrow included), so a long run can show
// that our own code does not grow. Not in it: what C libraries take with malloc (Lua,
// Ogg Vorbis) and what Wine, Direct3D and the GL driver allocate for themselves.
#pragma once

#include <cstddef>

namespace HeapCount
{

struct Figures
{
    std::size_t bytes = 0;  // as asked for, without the counter's own header
    std::size_t blocks = 0;
};

// Safe from any thread; a count taken while another thread allocates is a moment's view.
Figures Live();

} // namespace HeapCount
