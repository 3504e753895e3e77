// The live-heap count behind the long-run check: every form of new adds what it was asked
// for and one block, its delete takes exactly that back, aligned blocks keep their
// alignment, and a request the heap cannot meet counts nothing.
#include "Engine/Utils/HeapCount.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

namespace
{

// An alignment above the default of operator new makes a vector of these use the aligned forms.
struct alignas(64) CacheLine
{
    unsigned char bytes[64];
};

} // namespace

TEST(HeapCount, EachFormOfNewCountsWhatItGaveAndItsDeleteTakesItBack)
{
    // Each row pairs an allocation with the delete that matches it. `size` repeats the number
    // inside the lambdas and must be changed with them. `alignment` is what the pointer is checked
    // for, which can exceed what was asked: the last row asks for 4 and expects 16.
    struct Case
    {
        const char* form;
        std::size_t size;
        std::size_t alignment;
        std::function<void*()> allocate;
        std::function<void(void*)> release;
    };
    const std::align_val_t a64{64};
    const std::align_val_t a4k{4096};
    // The zero-size row still expects a real pointer and one block, with no bytes added.
    const Case cases[] = {
        {"new", 24, 16, [] { return ::operator new(24); }, [](void* p) { ::operator delete(p); }},
        {"new of nothing", 0, 16, [] { return ::operator new(0); }, [](void* p) { ::operator delete(p); }},
        {"new[]", 1000, 16, [] { return ::operator new[](1000); }, [](void* p) { ::operator delete[](p); }},
        {"sized delete", 48, 16, [] { return ::operator new(48); }, [](void* p) { ::operator delete(p, 48); }},
        {"nothrow new", 7, 16, [] { return ::operator new(7, std::nothrow); },
         [](void* p) { ::operator delete(p, std::nothrow); }},
        {"nothrow new[]", 300, 16, [] { return ::operator new[](300, std::nothrow); },
         [](void* p) { ::operator delete[](p, std::nothrow); }},
        {"aligned 64", 100, 64, [=] { return ::operator new(100, a64); },
         [=](void* p) { ::operator delete(p, a64); }},
        {"aligned 4096 array", 5000, 4096, [=] { return ::operator new[](5000, a4k); },
         [=](void* p) { ::operator delete[](p, a4k); }},
        {"aligned sized delete", 64, 64, [=] { return ::operator new(64, a64); },
         [=](void* p) { ::operator delete(p, 64, a64); }},
        {"aligned nothrow", 10, 64, [=] { return ::operator new(10, a64, std::nothrow); },
         [=](void* p) { ::operator delete(p, a64, std::nothrow); }},
        {"aligned below the default", 12, 16, [] { return ::operator new(12, std::align_val_t{4}); },
         [](void* p) { ::operator delete(p, std::align_val_t{4}); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.form);
        // Only differences are compared, because the test framework holds heap blocks of its own.
        // The trace above is set first, so that whatever it allocates is already in this figure.
        const HeapCount::Figures before = HeapCount::Live();
        void* p = c.allocate();
        // Taken before the checks, so nothing they allocate can enter the difference.
        const HeapCount::Figures during = HeapCount::Live();
        // Fatal, because the steps below write through the pointer.
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % c.alignment, 0u);
        EXPECT_EQ(during.bytes - before.bytes, c.size);
        EXPECT_EQ(during.blocks - before.blocks, 1u);
        // The whole block is the caller's: the header in front is not overwritten by it.
        std::memset(p, 0xA5, c.size);
        // Releasing after the fill also shows that the bookkeeping survived a caller who used
        // every byte.
        c.release(p);
        const HeapCount::Figures after = HeapCount::Live();
        EXPECT_EQ(after.bytes, before.bytes);
        EXPECT_EQ(after.blocks, before.blocks);
    }
}

TEST(HeapCount, ContainersAndClassesAreCountedThroughTheSameForms)
{
    const HeapCount::Figures before = HeapCount::Live();
    {
        // The inner scope destroys both objects before the closing figures are read.
        std::vector<CacheLine> lines(3);
        // Too long for the string's internal buffer, so it needs a heap block; with the vector's
        // single block that makes two.
        std::string text(1000, 'x');
        const HeapCount::Figures during = HeapCount::Live();
        EXPECT_EQ(during.blocks - before.blocks, 2u);
        // A lower bound of 3 * 64 + 1000 = 1192 bytes, since the string also stores a terminator
        // and may reserve more.
        EXPECT_GE(during.bytes - before.bytes, 3 * sizeof(CacheLine) + 1000);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(lines.data()) % 64, 0u);
        // A class-free new and delete in one statement must leave the block count where it was.
        delete new int(1);
        EXPECT_EQ(HeapCount::Live().blocks, during.blocks);
    }
    EXPECT_EQ(HeapCount::Live().bytes, before.bytes);
    EXPECT_EQ(HeapCount::Live().blocks, before.blocks);
}

TEST(HeapCount, ARequestTheHeapCannotMeetCountsNothing)
{
    // The failing requests below must not leave a count behind, whether they report by a null
    // pointer or by an exception.
    const HeapCount::Figures before = HeapCount::Live();
    // Read at run time, so the compiler does not refuse the size before the heap does.
    volatile std::size_t huge = static_cast<std::size_t>(-1) - 8;
    // `huge` lies 8 below the largest size_t, so adding more than 8 bytes for a header would wrap
    // to a small size that the heap could grant. This one, 2^62, leaves room for the addition and
    // has to be turned down by the heap itself.
    volatile std::size_t tooMuch = std::size_t{1} << 62;
    EXPECT_EQ(::operator new(huge, std::nothrow), nullptr);
    EXPECT_EQ(::operator new(huge, std::align_val_t{64}, std::nothrow), nullptr);
    EXPECT_EQ(::operator new[](tooMuch, std::nothrow), nullptr);
    // The cast to void discards the result on purpose, as only the exception matters.
    EXPECT_THROW(static_cast<void>(::operator new(huge)), std::bad_alloc);
    EXPECT_THROW(static_cast<void>(::operator new[](tooMuch)), std::bad_alloc);
    EXPECT_EQ(HeapCount::Live().bytes, before.bytes);
    EXPECT_EQ(HeapCount::Live().blocks, before.blocks);
}
