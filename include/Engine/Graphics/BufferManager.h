// Shared vertex and index buffers. Users ask a manager for a range of a given size
// and get a CManagedBuffer with a CPU copy; ranges of equal format, usage and pool
// are packed into one device buffer that grows in large steps and is refilled
// lazily, just before a range is drawn. On device loss the managers drop every
// device buffer and rebuild it from the CPU copies at the next update, so users
// never re-create anything themselves.
//
// Typical use per frame: write through GetData(true), then bind GetBuffer() with
// GetOffset() (vertices) or draw from GetStartIndex() (indices). Main thread only.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>
#include <windows.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "Engine/Graphics/DeviceObject.h"
#include "Engine/Utils/Singleton.h"

template <class BufferType, class FormatType, unsigned MaxElements, unsigned GrowElements>
class CBufferManager : public singleton<CBufferManager<BufferType, FormatType, MaxElements, GrowElements>>,
                       public CDeviceObject
{
public:
    static constexpr bool kIsVertexManager = std::is_same<BufferType, IDirect3DVertexBuffer9*>::value;

    class CManagedBuffer;

    // One shared device buffer and the ranges packed into it.
    struct TBufferInfo
    {
        TBufferInfo(DWORD usage, D3DPOOL pool, FormatType format, UINT elementSize);
        TBufferInfo(const TBufferInfo&) = delete;
        TBufferInfo& operator=(const TBufferInfo&) = delete;
        ~TBufferInfo();

        // Brings the device buffer up to date with the members' CPU copies: grows it
        // when they no longer fit, then rewrites from the first changed range on (all
        // of it when rebuilt or dynamic), dropping ranges whose owners let go.
        void UpdateManagedBuffers();
        // Releases the device buffer and takes its bytes off the counters.
        void ReleaseDeviceBuffer();

        UINT total = 0;     // bytes of all members' CPU copies, end to end
        UINT allocated = 0; // bytes of the device buffer; 0 without one
        DWORD usage;
        D3DPOOL pool;
        FormatType format;
        BufferType buffer = nullptr;
        UINT elementSize;
        std::uint64_t elementCount = 0;
        std::list<std::weak_ptr<CManagedBuffer>> members;
    };

    // One range: its CPU copy and where it was last placed.
    class CManagedBuffer
    {
    public:
        CManagedBuffer(UINT size, FormatType format, DWORD usage, D3DPOOL pool, bool ownBuffer,
                       const char* name);
        CManagedBuffer(const CManagedBuffer&) = delete;
        CManagedBuffer& operator=(const CManagedBuffer&) = delete;
        ~CManagedBuffer();

        // The CPU copy (16-byte aligned, zero-filled at creation). Asking for writing
        // marks the range for upload at its next update.
        void* GetData(bool forWriting);
        // Uploads the range (and its neighbours) when it is not current on the device.
        void Update();
        // Each of these updates first.
        BufferType GetBuffer();
        UINT GetOffset();
        UINT GetStartIndex();

        UINT GetElementSize() const { return m_ElementSize; }
        UINT GetElementCount() const { return m_ElementCount; }
        UINT GetDataSize() const { return m_DataSize; }
        bool IsUploaded() const { return m_bUploaded; }
        bool IsOwnBuffer() const { return m_bOwnBuffer; }
        const std::string& GetName() const { return m_Name; }
        // Where the range sits now, without updating (diagnostics).
        BufferType GetPlacedBuffer() const { return m_pBuffer; }
        UINT GetPlacedOffset() const { return m_Offset; }
        std::shared_ptr<TBufferInfo> GetEntry() const { return m_Entry.lock(); }

    private:
        friend class CBufferManager;
        friend struct TBufferInfo;

        std::uint8_t* m_pData;
        UINT m_DataSize;
        std::weak_ptr<TBufferInfo> m_Entry;
        BufferType m_pBuffer = nullptr;
        UINT m_Offset = 0;
        bool m_bUploaded = false;
        bool m_bOwnBuffer;
        FormatType m_Format;
        DWORD m_Usage;
        D3DPOOL m_Pool;
        UINT m_ElementSize;
        UINT m_ElementCount;
        std::string m_Name;
    };

    ~CBufferManager() override;

    // A new range of `size` bytes. `format` is the FVF code or the index format;
    // usage and pool go to the device buffer unchanged; `ownBuffer` asks for a device
    // buffer that no earlier range shares; `name` tags the range.
    std::shared_ptr<CManagedBuffer> Allocate(UINT size, FormatType format, DWORD usage, D3DPOOL pool,
                                             bool ownBuffer, const char* name);

    void InvalidateDeviceObjects() override;

    std::size_t GetEntryCount() const { return m_Entries.size(); }
    const TBufferInfo& GetEntry(std::size_t index) const { return *m_Entries[index]; }

    static UINT ElementSizeOf(FormatType format);

private:
    friend class singleton<CBufferManager>;
    CBufferManager() = default;

    void AddBuffer(const std::shared_ptr<CManagedBuffer>& range);

    std::vector<std::shared_ptr<TBufferInfo>> m_Entries;
};

using CVertexBufferManager = CBufferManager<IDirect3DVertexBuffer9*, unsigned long, 4294967295u, 5000>;
using CIndexBufferManager = CBufferManager<IDirect3DIndexBuffer9*, D3DFORMAT, 1000000, 40000>;
using CManagedVertexBuffer = CVertexBufferManager::CManagedBuffer;
using CManagedIndexBuffer = CIndexBufferManager::CManagedBuffer;

// Bytes per vertex of an FVF code and per index of an index format.
UINT VertexSizeOfFVF(DWORD fvf);
UINT IndexSizeOfFormat(D3DFORMAT format);

extern template class CBufferManager<IDirect3DVertexBuffer9*, unsigned long, 4294967295u, 5000>;
extern template class CBufferManager<IDirect3DIndexBuffer9*, D3DFORMAT, 1000000, 40000>;
