// The shared vertex and index buffer managers.
#include "Engine/Graphics/BufferManager.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Utils/DXErrorString.h"
#include "Engine/Utils/Log.h"

#include <malloc.h>

#include <cstring>

// An FVF code of 0 gives a size of 0, which ElementSizeOf turns into 1.
UINT VertexSizeOfFVF(DWORD fvf)
{
    return D3DXGetFVFVertexSize(fvf);
}

UINT IndexSizeOfFormat(D3DFORMAT format)
{
    return format == D3DFMT_INDEX16 ? 2 : 4;
}

namespace
{

// The overloads in this group let the template use one name for both buffer kinds; the type of the
// buffer argument picks the version.
HRESULT CreateDeviceBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer)
{
    return CResourceManager::Instance()->CreateVertexBuffer(length, usage, fvf, pool, buffer);
}

HRESULT CreateDeviceBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                           IDirect3DIndexBuffer9** buffer)
{
    return CResourceManager::Instance()->CreateIndexBuffer(length, usage, format, pool, buffer);
}

// The pointer serves only to choose the overload and is not read, so null will do.
// UpdateManagedBuffers relies on the same thing when it logs a failure with a null buffer.
void ReleaseBufferMemory(IDirect3DVertexBuffer9*, UINT length)
{
    CResourceManager::Instance()->ReleaseVertexBufferMemory(length);
}

void ReleaseBufferMemory(IDirect3DIndexBuffer9*, UINT length)
{
    CResourceManager::Instance()->ReleaseIndexBufferMemory(length);
}

const char* UpdateFunctionName(IDirect3DVertexBuffer9*)
{
    return "CBufferManager<struct IDirect3DVertexBuffer9 *,unsigned long,4294967295,5000>::TBufferInfo::"
           "UpdateManagedBuffers";
}

const char* UpdateFunctionName(IDirect3DIndexBuffer9*)
{
    return "CBufferManager<struct IDirect3DIndexBuffer9 *,enum _D3DFORMAT,1000000,40000>::TBufferInfo::"
           "UpdateManagedBuffers";
}

} // namespace

#define BUFFER_MANAGER_TEMPLATE                                                                              \
    template <class BufferType, class FormatType, unsigned MaxElements, unsigned GrowElements>
#define BUFFER_MANAGER CBufferManager<BufferType, FormatType, MaxElements, GrowElements>

BUFFER_MANAGER_TEMPLATE
UINT BUFFER_MANAGER::ElementSizeOf(FormatType format)
{
    // The choice has to be made at compile time: a plain DWORD does not convert to D3DFORMAT, so
    // the index branch would not compile for the vertex manager.
    UINT size;
    if constexpr (kIsVertexManager)
        size = VertexSizeOfFVF(format);
    else
        size = IndexSizeOfFormat(format);
    // Vertex data described by a declaration has no FVF code: count it in bytes.
    return size ? size : 1;
}

// --- CManagedBuffer -------------------------------------------------------------

BUFFER_MANAGER_TEMPLATE
BUFFER_MANAGER::CManagedBuffer::CManagedBuffer(UINT size, FormatType format, DWORD usage, D3DPOOL pool,
                                               bool ownBuffer, const char* name)
    : m_DataSize(size), m_bOwnBuffer(ownBuffer), m_Format(format), m_Usage(usage), m_Pool(pool),
      m_ElementSize(ElementSizeOf(format)), m_ElementCount(size / m_ElementSize), m_Name(name ? name : "")
{
    // An empty range still gets one byte, so a null pointer here can only mean that memory ran
    // out.
    m_pData = static_cast<std::uint8_t*>(_aligned_malloc(size ? size : 1, 16));
    if (!m_pData)
        throw std::bad_alloc();
    std::memset(m_pData, 0, size);
}

BUFFER_MANAGER_TEMPLATE
BUFFER_MANAGER::CManagedBuffer::~CManagedBuffer()
{
    _aligned_free(m_pData);
}

// Asking for write access marks the range as changed, and the next GetBuffer, GetOffset or
// GetStartIndex uploads it. Finish writing before calling those, and ask again before later
// writes, or they will not reach the device.
BUFFER_MANAGER_TEMPLATE
void* BUFFER_MANAGER::CManagedBuffer::GetData(bool forWriting)
{
    if (forWriting)
        m_bUploaded = false;
    return m_pData;
}

BUFFER_MANAGER_TEMPLATE
void BUFFER_MANAGER::CManagedBuffer::Update()
{
    if (m_bUploaded)
        return;
    if (std::shared_ptr<TBufferInfo> entry = m_Entry.lock())
        entry->UpdateManagedBuffers();
}

// Fetch the buffer and the offset anew for each draw: an update started by another range in the
// same entry can move this one or replace the buffer.
BUFFER_MANAGER_TEMPLATE
BufferType BUFFER_MANAGER::CManagedBuffer::GetBuffer()
{
    Update();
    return m_pBuffer;
}

BUFFER_MANAGER_TEMPLATE
UINT BUFFER_MANAGER::CManagedBuffer::GetOffset()
{
    Update();
    return m_Offset;
}

// With 24-byte vertices an offset of 480 gives start index 20. The division is exact only while
// the ranges in front are whole multiples of the element size.
BUFFER_MANAGER_TEMPLATE
UINT BUFFER_MANAGER::CManagedBuffer::GetStartIndex()
{
    Update();
    return m_Offset / m_ElementSize;
}

// --- TBufferInfo ----------------------------------------------------------------

BUFFER_MANAGER_TEMPLATE
BUFFER_MANAGER::TBufferInfo::TBufferInfo(DWORD usage_, D3DPOOL pool_, FormatType format_, UINT elementSize_)
    : usage(usage_), pool(pool_), format(format_), elementSize(elementSize_)
{
}

BUFFER_MANAGER_TEMPLATE
BUFFER_MANAGER::TBufferInfo::~TBufferInfo()
{
    if (buffer)
        buffer->Release();
}

// Setting allocated to 0 makes the next UpdateManagedBuffers create a new buffer as soon as there
// is data to hold.
BUFFER_MANAGER_TEMPLATE
void BUFFER_MANAGER::TBufferInfo::ReleaseDeviceBuffer()
{
    if (allocated)
        ReleaseBufferMemory(buffer, allocated);
    allocated = 0;
    if (buffer)
    {
        buffer->Release();
        buffer = nullptr;
    }
}

// Packs the living ranges one behind the other into the device buffer, growing it first if needed,
// and tells each range its new place. Ranges are held weakly, so this is also where those that no
// longer exist are dropped.
BUFFER_MANAGER_TEMPLATE
void BUFFER_MANAGER::TBufferInfo::UpdateManagedBuffers()
{
    if (members.empty())
    {
        ReleaseDeviceBuffer();
        total = 0;
        elementCount = 0;
        return;
    }

    bool rebuilt = false;
    if (total > allocated)
    {
        ReleaseDeviceBuffer();
        // Whole growth steps, strictly more than needed.
        const std::uint64_t step = static_cast<std::uint64_t>(elementSize) * GrowElements;
        // For 24-byte vertices a step is 24 × 5000 = 120000 bytes: a total of 100 gets 120000, and
        // a total of exactly 120000 gets 240000. The sum is done in 64 bits so that a size too
        // large for a UINT is caught below.
        const std::uint64_t size = (total / step + 1) * step;
        BufferType created = nullptr;
        const HRESULT hr = size > 0xFFFFFFFFu
                               ? E_OUTOFMEMORY
                               : CreateDeviceBuffer(static_cast<UINT>(size), usage, format, pool, &created);
        if (FAILED(hr) || !created)
        {
            LogPrint(&g_Log, "FAILED to create buffer: %s (%s)\n", UpdateFunctionName(buffer),
                     DXGetErrorString(FAILED(hr) ? hr : E_FAIL));
            return;
        }
        buffer = created;
        allocated = static_cast<UINT>(size);
        rebuilt = true;
    }
    if (!buffer)
        return;

    // D3DLOCK_DISCARD hands out memory with undefined contents, so a dynamic buffer has to be
    // rewritten in full. The search for the first changed range is skipped for it.
    const bool dynamic = (usage & D3DUSAGE_DYNAMIC) != 0;
    const DWORD lockFlags = dynamic ? D3DLOCK_DISCARD : 0;

    // A static buffer is rewritten from the first range that changed or was never put
    // into this buffer; ranges before it keep their place and contents.
    auto start = members.begin();
    UINT startOffset = 0;
    if (!rebuilt && !dynamic)
    {
        // For ranges of 100, 200 and 300 bytes with a change in the second, writing starts at
        // offset 100 and covers 500 bytes.
        UINT running = 0;
        for (auto it = members.begin(); it != members.end(); ++it)
        {
            // A range that has gone leaves a gap. Stopping here keeps start at the first member,
            // so everything is written again and the gap closes.
            std::shared_ptr<CManagedBuffer> member = it->lock();
            if (!member)
                break;
            if (!member->m_bUploaded || member->m_pBuffer != buffer)
            {
                start = it;
                startOffset = running;
                break;
            }
            running += member->m_DataSize;
        }
    }

    // total still counts ranges that have gone, so the lock may cover more than is written, but
    // not less. A length of 0 is not locked, because Direct3D takes it to mean the whole buffer.
    const UINT lockSize = total - startOffset;
    std::uint8_t* locked = nullptr;
    if (lockSize > 0)
    {
        void* memory = nullptr;
        if (FAILED(buffer->Lock(startOffset, lockSize, &memory, lockFlags)) || !memory)
            return;
        locked = static_cast<std::uint8_t*>(memory);
    }

    UINT writeOffset = 0;
    bool removed = false;
    for (auto it = start; it != members.end();)
    {
        std::shared_ptr<CManagedBuffer> member = it->lock();
        if (!member)
        {
            it = members.erase(it);
            removed = true;
            continue;
        }
        // writeOffset counts from the start of the locked part, while m_Offset counts from the
        // start of the buffer.
        member->m_Offset = startOffset + writeOffset;
        member->m_pBuffer = buffer;
        if (member->m_DataSize > 0 && locked)
            std::memcpy(locked + writeOffset, member->m_pData, member->m_DataSize);
        member->m_bUploaded = true;
        writeOffset += member->m_DataSize;
        ++it;
    }
    if (locked)
        buffer->Unlock();

    // The sizes of the dropped ranges went with them, so both sums are taken again from the living
    // ones. This also gives AddBuffer the room back.
    if (removed)
    {
        total = 0;
        elementCount = 0;
        for (const std::weak_ptr<CManagedBuffer>& weak : members)
        {
            if (std::shared_ptr<CManagedBuffer> member = weak.lock())
            {
                total += member->m_DataSize;
                elementCount += member->m_ElementCount;
            }
        }
    }
}

// --- CBufferManager -------------------------------------------------------------

BUFFER_MANAGER_TEMPLATE
BUFFER_MANAGER::~CBufferManager() = default;

// The returned pointer is what keeps the range alive, as its entry holds just a weak one. Once the
// caller lets go, the place is reclaimed by a later update.
BUFFER_MANAGER_TEMPLATE
std::shared_ptr<typename BUFFER_MANAGER::CManagedBuffer> BUFFER_MANAGER::Allocate(
    UINT size, FormatType format, DWORD usage, D3DPOOL pool, bool ownBuffer, const char* name)
{
    // Without stream offsets a range can only be drawn from the start of its buffer.
    const D3DCAPS9* caps = CResourceManager::Instance()->GetDeviceCaps();
    if (!(caps->DevCaps2 & D3DDEVCAPS2_STREAMOFFSET))
        ownBuffer = true;
    auto range = std::make_shared<CManagedBuffer>(size, format, usage, pool, ownBuffer, name);
    AddBuffer(range);
    return range;
}

// Takes the first entry with the same format, usage and pool that has room: for indices, 990000 +
// 10000 still fits the limit of 1000000. No device work happens here; the first getter on the
// range brings it about.
BUFFER_MANAGER_TEMPLATE
void BUFFER_MANAGER::AddBuffer(const std::shared_ptr<CManagedBuffer>& range)
{
    std::shared_ptr<TBufferInfo> entry;
    if (!range->m_bOwnBuffer)
    {
        for (const std::shared_ptr<TBufferInfo>& candidate : m_Entries)
        {
            if (candidate->format == range->m_Format && candidate->usage == range->m_Usage &&
                candidate->pool == range->m_Pool &&
                candidate->elementCount + range->m_ElementCount <= static_cast<std::uint64_t>(MaxElements))
            {
                entry = candidate;
                break;
            }
        }
    }
    if (!entry)
    {
        entry = std::make_shared<TBufferInfo>(range->m_Usage, range->m_Pool, range->m_Format,
                                              range->m_ElementSize);
        m_Entries.push_back(entry);
    }
    entry->total += range->m_DataSize;
    entry->elementCount += range->m_ElementCount;
    entry->members.push_back(range);
    range->m_Entry = entry;
}

// Direct3D 9 needs default-pool buffers released before a device reset. The data stays in each
// range's own memory, so clearing the flags is enough for the next getter to build the buffer
// again.
BUFFER_MANAGER_TEMPLATE
void BUFFER_MANAGER::InvalidateDeviceObjects()
{
    for (const std::shared_ptr<TBufferInfo>& entry : m_Entries)
    {
        entry->ReleaseDeviceBuffer();
        for (const std::weak_ptr<CManagedBuffer>& weak : entry->members)
        {
            if (std::shared_ptr<CManagedBuffer> member = weak.lock())
            {
                member->m_bUploaded = false;
                member->m_pBuffer = nullptr;
            }
        }
    }
}

// The member functions are defined in this source file, so other code can link only to the
// combinations instantiated here; a new one needs its own line.
template class CBufferManager<IDirect3DVertexBuffer9*, unsigned long, 4294967295u, 5000>;
template class CBufferManager<IDirect3DIndexBuffer9*, D3DFORMAT, 1000000, 40000>;
