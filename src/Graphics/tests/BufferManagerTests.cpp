// The shared vertex and index buffers on the real device. The managers live for the
// whole test program, so each test uses a format, usage or pool no other test uses.
#include "Engine/Graphics/BufferManager.h"
#include "Engine/Graphics/ResourceManager.h"
#include "TestDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{

using VertexRange = std::shared_ptr<CManagedVertexBuffer>;
using IndexRange = std::shared_ptr<CManagedIndexBuffer>;

VertexRange AllocateVertices(UINT size, DWORD fvf, DWORD usage, D3DPOOL pool, bool ownBuffer)
{
    return CVertexBufferManager::Instance()->Allocate(size, fvf, usage, pool, ownBuffer, "test");
}

void Fill(const VertexRange& range, std::uint8_t value)
{
    std::memset(range->GetData(true), value, range->GetDataSize());
}

// The bytes the device buffer holds at [offset, offset + size).
std::vector<std::uint8_t> DeviceBytes(IDirect3DVertexBuffer9* buffer, UINT offset, UINT size)
{
    std::vector<std::uint8_t> bytes;
    void* memory = nullptr;
    if (buffer && SUCCEEDED(buffer->Lock(offset, size, &memory, D3DLOCK_READONLY)))
    {
        bytes.assign(static_cast<std::uint8_t*>(memory), static_cast<std::uint8_t*>(memory) + size);
        buffer->Unlock();
    }
    return bytes;
}

std::vector<std::uint8_t> Bytes(UINT size, std::uint8_t value)
{
    return std::vector<std::uint8_t>(size, value);
}

} // namespace

TEST(BufferManager, SharedRequestsArePackedIntoOneBuffer)
{
    ASSERT_TRUE(TestDevice::Get());
    const DWORD fvf = D3DFVF_XYZ | D3DFVF_TEX2; // 28 bytes
    VertexRange first = AllocateVertices(280, fvf, 0, D3DPOOL_MANAGED, false);
    VertexRange second = AllocateVertices(56, fvf, 0, D3DPOOL_MANAGED, false);
    Fill(first, 0x11);
    Fill(second, 0x22);

    EXPECT_EQ(first->GetElementSize(), 28u);
    EXPECT_EQ(first->GetElementCount(), 10u);
    ASSERT_TRUE(first->GetBuffer());
    EXPECT_EQ(second->GetBuffer(), first->GetBuffer());
    EXPECT_EQ(first->GetOffset(), 0u);
    EXPECT_EQ(second->GetOffset(), 280u);
    EXPECT_TRUE(first->IsUploaded());
    EXPECT_TRUE(second->IsUploaded());
    EXPECT_EQ(DeviceBytes(first->GetBuffer(), 0, 280), Bytes(280, 0x11));
    EXPECT_EQ(DeviceBytes(first->GetBuffer(), 280, 56), Bytes(56, 0x22));

    // A static buffer is rewritten from the first changed range on only.
    Fill(second, 0x33);
    EXPECT_FALSE(second->IsUploaded());
    EXPECT_TRUE(first->IsUploaded());
    EXPECT_EQ(second->GetOffset(), 280u);
    EXPECT_EQ(DeviceBytes(first->GetBuffer(), 280, 56), Bytes(56, 0x33));
}

TEST(BufferManager, OwnBufferStartsAnEntryThatLaterSharedRequestsJoin)
{
    ASSERT_TRUE(TestDevice::Get());
    const DWORD fvf = D3DFVF_XYZ | D3DFVF_TEX3; // 36 bytes
    VertexRange shared = AllocateVertices(360, fvf, D3DUSAGE_WRITEONLY, D3DPOOL_MANAGED, false);
    VertexRange own = AllocateVertices(72, fvf, D3DUSAGE_WRITEONLY, D3DPOOL_MANAGED, true);
    VertexRange joining = AllocateVertices(36, fvf, D3DUSAGE_WRITEONLY, D3DPOOL_MANAGED, false);

    EXPECT_NE(own->GetEntry(), shared->GetEntry());
    // The first matching entry in creation order is the shared one.
    EXPECT_EQ(joining->GetEntry(), shared->GetEntry());
    EXPECT_EQ(joining->GetOffset(), 360u);
    EXPECT_EQ(own->GetOffset(), 0u);
    EXPECT_NE(own->GetBuffer(), shared->GetBuffer());

    // A shared request joins an own-buffer entry when it is the first that matches.
    const DWORD fvf2 = D3DFVF_XYZ | D3DFVF_TEX4; // 44 bytes
    VertexRange own2 = AllocateVertices(88, fvf2, D3DUSAGE_WRITEONLY, D3DPOOL_MANAGED, true);
    VertexRange joining2 = AllocateVertices(44, fvf2, D3DUSAGE_WRITEONLY, D3DPOOL_MANAGED, false);
    EXPECT_EQ(joining2->GetEntry(), own2->GetEntry());
    EXPECT_EQ(joining2->GetOffset(), 88u);
    EXPECT_EQ(joining2->GetBuffer(), own2->GetBuffer());
}

TEST(BufferManager, IndexEntriesHoldAtMostAMillionIndices)
{
    ASSERT_TRUE(TestDevice::Get());
    CIndexBufferManager* manager = CIndexBufferManager::Instance();
    // System memory: no other test shares these entries; nothing is uploaded here.
    auto allocate = [&](UINT indices) {
        return manager->Allocate(indices * 2, D3DFMT_INDEX16, 0, D3DPOOL_SYSTEMMEM, false, "test");
    };
    IndexRange a = allocate(600000);
    IndexRange b = allocate(500000);
    IndexRange c = allocate(300000);
    IndexRange d = allocate(200000);
    IndexRange e = allocate(400000);
    EXPECT_NE(b->GetEntry(), a->GetEntry());
    EXPECT_EQ(c->GetEntry(), a->GetEntry()); // 900000 in the first entry
    EXPECT_EQ(d->GetEntry(), b->GetEntry()); // would be 1100000 in the first, 700000 in the second
    EXPECT_NE(e->GetEntry(), a->GetEntry()); // fits in neither
    EXPECT_NE(e->GetEntry(), b->GetEntry());
    EXPECT_EQ(a->GetEntry()->elementCount, 900000u);
    EXPECT_EQ(b->GetEntry()->elementCount, 700000u);

    // An index range of exactly the limit still fits an empty entry.
    IndexRange full = manager->Allocate(1000000 * 4, D3DFMT_INDEX32, 0, D3DPOOL_SYSTEMMEM, false, "test");
    EXPECT_EQ(full->GetEntry()->elementCount, 1000000u);
    EXPECT_EQ(full->GetElementSize(), 4u);
}

// Buffers grow in whole steps of 5000 vertices, strictly larger than needed, and
// the byte counters follow every creation and release.
TEST(BufferManager, GrowthFollowsTheStepsAndTheCounters)
{
    ASSERT_TRUE(TestDevice::Get());
    CResourceManager* resources = CResourceManager::Instance();
    struct Case
    {
        DWORD fvf;
        UINT elementSize;
        UINT size;
        UINT expected;
    };
    const Case cases[] = {
        {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, 32, 3 * 5000 * 32, 4 * 5000 * 32},
        {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2, 40, 1, 5000 * 40},
        {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX3, 48, 5000 * 48 - 1, 5000 * 48},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fvf);
        // Every shared vertex buffer dropped first: the counters then hold only this case's.
        CVertexBufferManager::Instance()->InvalidateDeviceObjects();
        const int vertexBefore = resources->GetVertexBufferMemory();
        const int totalBefore = resources->GetTotalMemory();
        VertexRange range = AllocateVertices(c.size, c.fvf, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false);
        EXPECT_EQ(range->GetElementSize(), c.elementSize);
        ASSERT_TRUE(range->GetBuffer());
        const auto entry = range->GetEntry();
        EXPECT_EQ(entry->allocated, c.expected);
        D3DVERTEXBUFFER_DESC desc;
        range->GetBuffer()->GetDesc(&desc);
        EXPECT_EQ(desc.Size, c.expected);
        EXPECT_EQ(resources->GetVertexBufferMemory() - vertexBefore, static_cast<int>(c.expected));
        EXPECT_EQ(resources->GetTotalMemory() - totalBefore, static_cast<int>(c.expected));

        // One step more than fits: the buffer is made again, one step larger.
        VertexRange more = AllocateVertices(c.expected - c.size + c.elementSize, c.fvf, D3DUSAGE_WRITEONLY,
                                            D3DPOOL_DEFAULT, false);
        ASSERT_EQ(more->GetEntry(), entry);
        ASSERT_TRUE(more->GetBuffer());
        EXPECT_EQ(entry->allocated, c.expected + 5000 * c.elementSize);
        EXPECT_EQ(resources->GetVertexBufferMemory() - vertexBefore,
                  static_cast<int>(c.expected + 5000 * c.elementSize));

        CVertexBufferManager::Instance()->InvalidateDeviceObjects();
        EXPECT_EQ(entry->allocated, 0u);
        EXPECT_EQ(resources->GetVertexBufferMemory(), vertexBefore);
        EXPECT_EQ(resources->GetTotalMemory(), totalBefore);
    }
}

// A released range leaves its bytes in the buffer until an upload of its entry meets
// it; then the ranges after it move down and the ones before it stay.
TEST(BufferManager, ReleasedRangesAreDroppedAtTheNextUpload)
{
    ASSERT_TRUE(TestDevice::Get());
    const DWORD fvf = D3DFVF_XYZ | D3DFVF_TEX5; // 52 bytes
    VertexRange a = AllocateVertices(520, fvf, 0, D3DPOOL_MANAGED, false);
    VertexRange b = AllocateVertices(104, fvf, 0, D3DPOOL_MANAGED, false);
    VertexRange c = AllocateVertices(52, fvf, 0, D3DPOOL_MANAGED, false);
    Fill(a, 0xAA);
    Fill(b, 0xBB);
    Fill(c, 0xCC);
    ASSERT_EQ(c->GetOffset(), 624u);
    const auto entry = a->GetEntry();
    const UINT allocated = entry->allocated;
    EXPECT_EQ(entry->total, 676u);

    b.reset();
    EXPECT_EQ(entry->members.size(), 3u);
    EXPECT_EQ(entry->total, 676u);
    Fill(c, 0xCD);
    EXPECT_EQ(c->GetOffset(), 520u);
    EXPECT_EQ(a->GetOffset(), 0u);
    EXPECT_EQ(entry->members.size(), 2u);
    EXPECT_EQ(entry->total, 572u);
    EXPECT_EQ(entry->elementCount, 11u);
    EXPECT_EQ(entry->allocated, allocated);
    EXPECT_EQ(DeviceBytes(a->GetBuffer(), 0, 520), Bytes(520, 0xAA));
    EXPECT_EQ(DeviceBytes(c->GetBuffer(), 520, 52), Bytes(52, 0xCD));
}

// After a reset the first use of any range makes its entry's buffer again and fills it
// from the CPU copies; every range of the entry is placed as before.
TEST(BufferManager, RangesKeepContentsAndOffsetsAcrossAReset)
{
    ASSERT_TRUE(TestDevice::Get());
    const DWORD fvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1; // 24 bytes
    std::vector<VertexRange> ranges;
    for (int i = 0; i < 4; ++i)
    {
        ranges.push_back(AllocateVertices(48 * (i + 1), fvf, D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, false));
        Fill(ranges.back(), static_cast<std::uint8_t>(0x40 + i));
    }
    std::vector<UINT> offsets;
    for (const VertexRange& range : ranges)
        offsets.push_back(range->GetOffset());
    IDirect3DVertexBuffer9* before = ranges[0]->GetBuffer();
    ASSERT_TRUE(before);

    ASSERT_TRUE(TestDevice::ResetToDefaults());
    for (const VertexRange& range : ranges)
    {
        EXPECT_FALSE(range->IsUploaded());
        EXPECT_EQ(range->GetPlacedBuffer(), nullptr);
    }

    IDirect3DVertexBuffer9* after = ranges[2]->GetBuffer();
    ASSERT_TRUE(after);
    for (std::size_t i = 0; i < ranges.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_TRUE(ranges[i]->IsUploaded());
        EXPECT_EQ(ranges[i]->GetPlacedBuffer(), after);
        EXPECT_EQ(ranges[i]->GetOffset(), offsets[i]);
        EXPECT_EQ(DeviceBytes(after, offsets[i], ranges[i]->GetDataSize()),
                  Bytes(ranges[i]->GetDataSize(), static_cast<std::uint8_t>(0x40 + i)));
    }
}

TEST(BufferManager, FailedCreationIsLoggedAndRetried)
{
    ASSERT_TRUE(TestDevice::Get());
    // Vertex buffers cannot live in the scratch pool.
    VertexRange range = AllocateVertices(64, D3DFVF_XYZRHW | D3DFVF_TEX6, 0, D3DPOOL_SCRATCH, false);
    const std::size_t mark = TestDevice::LogMark();
    EXPECT_EQ(range->GetBuffer(), nullptr);
    EXPECT_FALSE(range->IsUploaded());
    EXPECT_EQ(range->GetBuffer(), nullptr);
    const std::string log = TestDevice::LogSince(mark);
    const std::string line =
        "FAILED to create buffer: CBufferManager<struct IDirect3DVertexBuffer9 *,unsigned "
        "long,4294967295,5000>::TBufferInfo::UpdateManagedBuffers (D3DERR_INVALIDCALL)\n";
    const std::size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find(line, first + 1), std::string::npos) << log;
    EXPECT_EQ(range->GetEntry()->allocated, 0u);
    // The CPU copy is still there to write.
    EXPECT_NE(range->GetData(true), nullptr);
}

TEST(BufferManager, CpuCopiesAreAlignedAndZeroed)
{
    ASSERT_TRUE(TestDevice::Get());
    for (UINT size : {1u, 17u, 100u, 4096u})
    {
        VertexRange range = AllocateVertices(size, D3DFVF_XYZ | D3DFVF_TEX7, 0, D3DPOOL_MANAGED, true);
        auto* data = static_cast<std::uint8_t*>(range->GetData(false));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % 16, 0u);
        EXPECT_EQ(std::vector<std::uint8_t>(data, data + size), Bytes(size, 0));
    }
}
