// How a map gets its textures: from the scene's texture cache, the images packed in the
// scene file or the main storage; created by D3DX in a format the display supports,
// smaller DXT files cut down before decoding, alpha made from colour where asked.
#include "Engine/Scene/TexMap.h"

#include "Engine/Graphics/ImageCheck.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Graphics/TextureUtil.h"
#include "Engine/Storage/MainStorage.h"
#include "Engine/Utils/DXErrorString.h"
#include "Engine/Utils/ImageHeader.h"
#include "Engine/Utils/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

// Four bytes of magic and the 124-byte header; the pixels of a DDS file without an extended header
// start here.
constexpr std::uint32_t kDdsHeaderSize = 128;
// An asked edge of at least this size makes a load that ran out of memory worth a second try at
// half the size.
constexpr unsigned kHalfSizeRetryFrom = 2048;
constexpr const char* kFallbackName = "<missing texture>";

// The extension keeps its dot and its case, so "wall.tga" gives ".tga". A name without a dot gives
// an empty string.
std::string Extension(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

bool EndsWithNoCase(const std::string& name, const char* suffix)
{
    const std::size_t n = std::strlen(suffix);
    if (name.size() < n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(name[name.size() - n + i])) !=
            std::tolower(static_cast<unsigned char>(suffix[i])))
            return false;
    return true;
}

// Put together byte by byte, lowest first, as DDS files store numbers; the pointer therefore needs
// no alignment. Four bytes must be readable, which the callers check by length beforehand.
std::uint32_t ReadU32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void WriteU32(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Offsets in the file (magic included) of the header fields the skipping reads.
constexpr std::size_t kHeightOffset = 12;
// These offsets count the magic: the width is 12 bytes into the header structure, and so 16 bytes
// into the file.
constexpr std::size_t kWidthOffset = 16;
constexpr std::size_t kMipCountOffset = 28;
constexpr std::size_t kFourCCOffset = 84;

// The order of the list is the order of preference. A refresh is passed on for the first format
// only, since one renewal of the cached adapter mode is enough for the whole list.
D3DFORMAT FirstSupported(IDirect3DDevice9* device, const D3DFORMAT* formats, std::size_t count,
                         bool refreshFirst)
{
    for (std::size_t i = 0; i < count; ++i)
        if (IsTextureFormatSupported(device, formats[i], refreshFirst && i == 0))
            return formats[i];
    // D3DX reads this value as "take the format of the file", so a texture can still be made when
    // nothing on the list is supported.
    return D3DFMT_UNKNOWN;
}

// Only R5G6B5 counts as 16 bits. Without a device, or when the mode cannot be read, the answer is
// false and the callers use their lists for deeper displays.
bool IsSixteenBitDisplay(IDirect3DDevice9* device)
{
    D3DDISPLAYMODE mode = {};
    if (!device || FAILED(device->GetDisplayMode(0, &mode)))
        return false;
    return mode.Format == D3DFMT_R5G6B5;
}

} // namespace

// --- Formats -----------------------------------------------------------------------

bool IsTextureFormatSupported(IDirect3DDevice9* device, D3DFORMAT format, bool refresh)
{
    // The Direct3D object and the adapter's mode stay cached between calls, so the device is asked
    // only the first time or on a refresh. GetDirect3D adds a reference, which is held here until
    // a refresh replaces it.
    static IDirect3D9* direct3d = nullptr;
    static D3DDISPLAYMODE mode = {};
    if ((!direct3d || refresh) && device)
    {
        IDirect3D9* fresh = nullptr;
        if (SUCCEEDED(device->GetDirect3D(&fresh)))
        {
            // The old object is released only once the new one is in hand; a failed query leaves
            // the former object and mode in use.
            if (direct3d)
                direct3d->Release();
            direct3d = fresh;
            direct3d->GetAdapterDisplayMode(0, &mode);
        }
    }
    // Until a call has brought a device, nothing can be asked, and each format counts as
    // unsupported.
    if (!direct3d)
        return false;
    return SUCCEEDED(
        direct3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, mode.Format, 0, D3DRTYPE_TEXTURE, format));
}

// A 16-bit display prefers four bits per channel to save memory, other displays prefer full depth.
// Both lists hold the same formats, so they differ only in preference.
D3DFORMAT ChooseAlphaTextureFormat(IDirect3DDevice9* device)
{
    static const D3DFORMAT low[] = {D3DFMT_A4R4G4B4, D3DFMT_A8R3G3B2, D3DFMT_A8R8G8B8};
    static const D3DFORMAT high[] = {D3DFMT_A8R8G8B8, D3DFMT_A8R3G3B2, D3DFMT_A4R4G4B4};
    return IsSixteenBitDisplay(device) ? FirstSupported(device, low, 3, false)
                                       : FirstSupported(device, high, 3, false);
}

// Unlike ChooseAlphaTextureFormat, the list for 16-bit displays leaves out the 32-bit format; when
// neither entry is supported the result is D3DFMT_UNKNOWN and D3DX picks.
D3DFORMAT ChooseDiffuseAlphaTextureFormat(IDirect3DDevice9* device)
{
    static const D3DFORMAT low[] = {D3DFMT_A4R4G4B4, D3DFMT_A8R3G3B2};
    static const D3DFORMAT high[] = {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_A8R3G3B2};
    return IsSixteenBitDisplay(device) ? FirstSupported(device, low, 2, false)
                                       : FirstSupported(device, high, 3, false);
}

// None of these formats stores alpha. On a 16-bit display the first check also renews the cached
// adapter mode that the support test compares against.
D3DFORMAT ChooseOpaqueTextureFormat(IDirect3DDevice9* device)
{
    static const D3DFORMAT low[] = {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_R3G3B2};
    static const D3DFORMAT high[] = {D3DFMT_X8R8G8B8, D3DFMT_R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5,
                                     D3DFMT_R3G3B2};
    return IsSixteenBitDisplay(device) ? FirstSupported(device, low, 4, true)
                                       : FirstSupported(device, high, 5, false);
}

// Prefers a format with alpha on either kind of display; the list for 16-bit displays goes on to
// smaller formats, the other one ends after two.
D3DFORMAT ChooseLightMapTextureFormat(IDirect3DDevice9* device)
{
    static const D3DFORMAT low[] = {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5,
                                    D3DFMT_R3G3B2};
    static const D3DFORMAT high[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8};
    return IsSixteenBitDisplay(device) ? FirstSupported(device, low, 5, true)
                                       : FirstSupported(device, high, 2, false);
}

// Each entry gives the bits per texel, then mask and shift for alpha, red, green and blue. A
// channel is read as (texel & mask) >> shift: for A4R4G4B4 a texel of 0xF000 has alpha 15.
PixelFormatLayout GetPixelFormatLayout(D3DFORMAT format)
{
    switch (format)
    {
    // Both formats place colour alike; for X8R8G8B8 the unused top byte is described as if it were
    // alpha.
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
        return {32, 0xFF000000u, 24, 0xFF0000, 16, 0xFF00, 8, 0xFF, 0};
    case D3DFMT_R5G6B5:
        return {16, 0, 0, 0xF800, 11, 0x07E0, 5, 0x1F, 0};
    case D3DFMT_X1R5G5B5:
        return {16, 0, 0, 0x7C00, 10, 0x03E0, 5, 0x1F, 0};
    case D3DFMT_A4R4G4B4:
        return {16, 0xF000, 12, 0x0F00, 8, 0xF0, 4, 0x0F, 0};
    case D3DFMT_A8:
        return {8, 0xFF, 0, 0, 0, 0, 0, 0, 0};
    case D3DFMT_A8R3G3B2:
        return {16, 0xFF00, 8, 0xE0, 5, 0x1C, 2, 0x03, 0};
    default:
        // Zero bits tell the caller that the format is not one of these, as with the compressed
        // DXT kinds.
        return {};
    }
}

// --- DDS mip skipping --------------------------------------------------------------

int MipLevelsToSkip(unsigned stored, unsigned requested)
{
    // Zero on either side means the size is not known or not asked for, and a request as large as
    // the stored size needs all levels.
    if (stored == 0 || requested == 0 || requested >= stored)
        return 0;
    int levels = 0;
    // Counts the halvings that fit into the whole-number ratio. 1024 to 256 gives 4 and so 2
    // levels; 1024 to 300 gives 3 and so 1 level, which leaves 512, so the result does not fall
    // below the request.
    for (unsigned ratio = stored / requested; ratio > 1; ratio >>= 1)
        ++levels;
    return levels;
}

// Each level's size is counted in 64 bits and checked against the file's length, so a
// header that claims more than the file holds (or sizes that would overflow) leaves the
// file as it is for D3DX to judge.
bool SkipDdsMipLevels(const void* data, std::uint32_t length, int levels, std::vector<unsigned char>& out)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    // The length test also guarantees that all header reads below stay inside the data.
    if (!bytes || length <= kDdsHeaderSize || levels <= 0)
        return false;
    // Only DXT files are cut, since the level sizes below are computed in blocks of 4x4 texels.
    if (std::memcmp(bytes, "DDS ", 4) != 0 || std::memcmp(bytes + kFourCCOffset, "DXT", 3) != 0)
        return false;
    // DXT1 packs a block into 8 bytes, the other DXT kinds take 16.
    const bool dxt1 = bytes[kFourCCOffset + 3] == '1';
    std::uint64_t height = ReadU32(bytes + kHeightOffset);
    std::uint64_t width = ReadU32(bytes + kWidthOffset);
    std::uint32_t mipCount = ReadU32(bytes + kMipCountOffset);
    std::uint64_t skipped = 0;
    int done = 0;
    // Stopping at a count of 1 leaves at least one level in the file, even when more levels were
    // to be skipped.
    while (done < levels && mipCount > 1)
    {
        // Compressed blocks cover 4x4 texels: a level takes at least one block each way.
        const std::uint64_t blocks =
            std::max<std::uint64_t>(1, (width + 3) / 4) * std::max<std::uint64_t>(1, (height + 3) / 4);
        // A 1024x1024 DXT1 level has 256 * 256 blocks and takes 524288 bytes; its 512x512 level
        // adds 131072, so skipping both drops 655360 bytes.
        skipped += blocks * (dxt1 ? 8 : 16);
        if (skipped >= length)
            return false;
        // A narrow picture may reach 0 on one edge; the block count above and the header written
        // below both raise it to 1.
        height >>= 1;
        width >>= 1;
        --mipCount;
        ++done;
    }
    if (done == 0)
        return false;
    // Cannot wrap, as the loop has already refused a skipped size that reaches the file's length.
    const std::uint64_t remaining = static_cast<std::uint64_t>(length) - skipped;
    if (remaining <= kDdsHeaderSize)
        return false;
    // The output is touched only after all checks have passed, so a false return leaves it as it
    // was. The header is copied whole, and just the height, width and level count are rewritten:
    // 1024x1024 with 11 levels, cut by 2, becomes 256x256 with 9.
    out.assign(bytes, bytes + kDdsHeaderSize);
    WriteU32(out.data() + kHeightOffset, static_cast<std::uint32_t>(std::max<std::uint64_t>(1, height)));
    WriteU32(out.data() + kWidthOffset, static_cast<std::uint32_t>(std::max<std::uint64_t>(1, width)));
    WriteU32(out.data() + kMipCountOffset, mipCount);
    // The largest remaining level now follows directly on the header, where a DDS reader expects
    // the first one.
    out.insert(out.end(), bytes + kDdsHeaderSize + skipped, bytes + length);
    return true;
}

// --- DDS checks --------------------------------------------------------------------

namespace
{
constexpr std::uint32_t kMaxDdsEdge = 16384;
// A full chain from the largest edge down to 1 has exactly this many levels, as 16384 is 2 to the
// power of 14.
constexpr std::uint32_t kMaxDdsMips = 15;
constexpr std::size_t kPixelFormatFlagsOffset = 80;
constexpr std::size_t kRgbBitCountOffset = 88;
constexpr std::uint32_t kFourCCFlag = 0x4;

// Why the decoder must not see a DDS file, or null when its header agrees with its
// length. The decoder trusts the header; a file shorter than its header claims would
// be read past its end.
const char* DdsFault(const void* data, std::uint32_t length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Other picture formats pass with null, because this check knows only DDS. The length is
    // compared first, so the magic is never read from fewer than four bytes.
    if (length < 4 || std::memcmp(bytes, "DDS ", 4) != 0)
        return nullptr;
    // From here on all 128 header bytes are present, which the fixed offsets below depend on.
    if (length < kDdsHeaderSize || ReadU32(bytes + 4) != 124)
        return "DDS header truncated or of the wrong size";
    const std::uint32_t height = ReadU32(bytes + kHeightOffset);
    const std::uint32_t width = ReadU32(bytes + kWidthOffset);
    std::uint32_t mips = ReadU32(bytes + kMipCountOffset);
    // Beyond refusing odd files, the limits keep the byte count below far from overflowing 64
    // bits.
    if (width == 0 || height == 0 || width > kMaxDdsEdge || height > kMaxDdsEdge)
        return "DDS size out of range";
    if (mips > kMaxDdsMips)
        return "DDS mip count out of range";
    if (ReadU32(bytes + 76) != 32)
        return "DDS pixel format of the wrong size";
    // A level count of 0 in the header stands for a picture with just its main level.
    mips = std::max<std::uint32_t>(1, mips);
    const bool fourCC = (ReadU32(bytes + kPixelFormatFlagsOffset) & kFourCCFlag) != 0;
    const bool dxt = fourCC && std::memcmp(bytes + kFourCCOffset, "DXT", 3) == 0;
    const bool dxt1 = dxt && bytes[kFourCCOffset + 3] == '1';
    const std::uint32_t bits = ReadU32(bytes + kRgbBitCountOffset);
    if (fourCC && !dxt)
        return nullptr; // other compressed kinds: left to the decoder's own checks
    // Uncompressed texels must be 1 to 4 whole bytes; the division by 8 further down would
    // otherwise lose bits.
    if (!fourCC && (bits == 0 || bits > 32 || bits % 8 != 0))
        return "DDS bit count out of range";
    // Adds up the bytes of all claimed levels. A 256x256 DXT1 picture with one level needs 64 * 64
    // * 8 = 32768 bytes, so its file must have at least 32896 with the header.
    std::uint64_t needed = 0;
    std::uint64_t w = width, h = height;
    for (std::uint32_t level = 0; level < mips; ++level)
    {
        if (dxt)
            needed += std::max<std::uint64_t>(1, (w + 3) / 4) * std::max<std::uint64_t>(1, (h + 3) / 4) *
                      (dxt1 ? 8 : 16);
        else
            needed += w * h * (bits / 8);
        // Edges stop at 1 while the other one goes on halving: a 4x1 picture continues with 2x1
        // and 1x1.
        w = std::max<std::uint64_t>(1, w / 2);
        h = std::max<std::uint64_t>(1, h / 2);
    }
    // Cube maps and volumes carry more than one image; the first is the least they hold.
    if (needed > static_cast<std::uint64_t>(length) - kDdsHeaderSize)
        return "DDS file shorter than its header says";
    return nullptr;
}
} // namespace

// --- Creation ----------------------------------------------------------------------

IDirect3DTexture9* LoadTextureFromMemory(const TextureData& data, const TextureLoadInfo& info, UINT mipLevels,
                                         D3DFORMAT format)
{
    // Cuts surplus levels, checks the header, creates the texture and, when memory ran out, tries
    // once more at half size. The result carries the reference from its creation, and null means
    // that the reason has been logged.
    CResourceManager* manager = CResourceManager::Instance();
    const void* bytes = data.data;
    std::uint32_t length = data.length;
    // Must live until the last creation call, because the data pointer refers into it once levels
    // were skipped.
    std::vector<unsigned char> smaller;
    // A false result is no error: the file is then used at its full length, as with pictures that
    // are not DXT.
    if (info.skip != 0 && SkipDdsMipLevels(bytes, length, info.skip, smaller))
    {
        bytes = smaller.data();
        length = static_cast<std::uint32_t>(smaller.size());
    }
    // The check comes after the cutting, so it judges the very bytes that the decoder will get.
    if (const char* fault = DdsFault(bytes, length))
    {
        LogPrint(&g_Log, "Error loading texture %s: %s\n", info.name.c_str(), fault);
        return nullptr;
    }
    IDirect3DTexture9* texture = nullptr;
    D3DXIMAGE_INFO imageInfo = {};
    // The manager counts the bytes of what it creates; the registry gets them once more
    // as its own total of loaded textures.
    HRESULT hr = manager->CreateTextureFromFileInMemoryEx(bytes, length, info.width, info.height, mipLevels,
                                                          0, format, D3DPOOL_MANAGED, Map::TextureFilter,
                                                          D3DX_DEFAULT, 0, &imageInfo, nullptr, &texture);
    if (SUCCEEDED(hr) && texture)
    {
        CResourceManager::AddTexture(texture);
        return texture;
    }
    LogPrint(&g_Log, "Error loading texture %s: %s\n", info.name.c_str(), DXGetErrorString(hr));
    // Half the size needs a quarter of the memory; a picture that did not decode would
    // only be decoded again to fail again.
    const bool outOfMemory = hr == E_OUTOFMEMORY || hr == D3DERR_OUTOFVIDEOMEMORY;
    // One large edge is enough: an asked 4096x1024 is tried again as 2048x512. An asked size of 0,
    // meaning the file's own, never reaches the limit and gets no second try.
    if (!outOfMemory || (info.width < kHalfSizeRetryFrom && info.height < kHalfSizeRetryFrom))
        return nullptr;
    texture = nullptr;
    // Only the size differs from the first attempt, and there is no third one: a failure here is
    // final.
    hr = manager->CreateTextureFromFileInMemoryEx(bytes, length, info.width / 2, info.height / 2, mipLevels,
                                                  0, format, D3DPOOL_MANAGED, Map::TextureFilter,
                                                  D3DX_DEFAULT, 0, &imageInfo, nullptr, &texture);
    if (SUCCEEDED(hr) && texture)
    {
        LogPrint(&g_Log, "Trying to load half sized texture: %s\n", "SUCCEEDED");
        CResourceManager::AddTexture(texture);
        return texture;
    }
    LogPrint(&g_Log, "Trying to load half sized texture: %s\n", "FAILED");
    LogPrint(&g_Log, "Error: %s\n", DXGetErrorString(hr));
    return nullptr;
}

// Writes the brightness of each texel into its alpha, level by level, and leaves the colour alone.
// With the threshold, alpha is either nothing or full: a mean below 5 becomes transparent,
// anything from 5 up opaque.
void MakeAlphaFromColor(IDirect3DTexture9* texture, bool threshold)
{
    if (!texture)
        return;
    const DWORD levels = texture->GetLevelCount();
    for (DWORD level = 0; level < levels; ++level)
    {
        D3DSURFACE_DESC desc = {};
        texture->GetLevelDesc(level, &desc);
        const PixelFormatLayout layout = GetPixelFormatLayout(desc.Format);
        // The format is the same for all levels, so an unknown one ends the work, whereas a level
        // that cannot be locked is merely passed over.
        if (layout.bits == 0)
        {
            LogPrint(&g_Log, "Error in %s, line %u\n", __FILE__, static_cast<unsigned>(__LINE__));
            return;
        }
        D3DLOCKED_RECT locked = {};
        if (FAILED(texture->LockRect(level, &locked, nullptr, 0)))
        {
            LogPrint(&g_Log, "Error in %s, line %u\n", __FILE__, static_cast<unsigned>(__LINE__));
            continue;
        }
        // An 8-bit format is left unchanged: the only one with a layout is A8, which has no colour
        // to take alpha from.
        if (layout.bits == 32 || layout.bits == 16)
        {
            // The largest value the alpha channel holds: 255 for A8R8G8B8, 15 for A4R4G4B4 and 0
            // for formats without alpha.
            const DWORD fullAlpha = layout.alphaMask >> layout.alphaShift;
            for (UINT y = 0; y < desc.Height; ++y)
            {
                // Rows are found through the pitch, as the driver may pad them beyond the width of
                // the picture.
                unsigned char* row =
                    static_cast<unsigned char*>(locked.pBits) + static_cast<std::size_t>(y) * locked.Pitch;
                for (UINT x = 0; x < desc.Width; ++x)
                {
                    DWORD texel = 0;
                    if (layout.bits == 32)
                        std::memcpy(&texel, row + x * 4, 4);
                    else
                    {
                        std::uint16_t t16 = 0;
                        std::memcpy(&t16, row + x * 2, 2);
                        texel = t16;
                    }
                    const DWORD r = (texel & layout.redMask) >> layout.redShift;
                    const DWORD g = (texel & layout.greenMask) >> layout.greenShift;
                    const DWORD b = (texel & layout.blueMask) >> layout.blueShift;
                    // In A8R8G8B8 a texel with red 90, green 120 and blue 30 has the mean 80,
                    // which becomes its alpha when no threshold is asked for.
                    const DWORD mean = (r + g + b) / 3;
                    DWORD alpha = threshold ? (mean < 5 ? 0 : fullAlpha) : mean;
                    // The old alpha bits are cleared first, and the mask on the new value keeps it
                    // from spilling into the colour bits.
                    texel = (texel & ~layout.alphaMask) | ((alpha << layout.alphaShift) & layout.alphaMask);
                    if (layout.bits == 32)
                        std::memcpy(row + x * 4, &texel, 4);
                    else
                    {
                        const std::uint16_t t16 = static_cast<std::uint16_t>(texel);
                        std::memcpy(row + x * 2, &t16, 2);
                    }
                }
            }
        }
        texture->UnlockRect(level);
    }
}

// The checker is made on first need and then found in the cache under its own name, so all failed
// textures of one cache share it. Without a cache there is nowhere to keep it, and the result is
// null.
IDirect3DBaseTexture9* GetFallbackTexture(ITextureCache* cache)
{
    if (!cache)
        return nullptr;
    if (IDirect3DBaseTexture9* existing = cache->FindTexture(kFallbackName, 0))
        return existing;
    IDirect3DDevice9* device = cache->GetTextureDevice();
    IDirect3DTexture9* texture = nullptr;
    // The managed pool lets the texture be locked and filled directly, and Direct3D restores it
    // after a lost device.
    if (!device ||
        FAILED(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr)))
        return nullptr;
    D3DLOCKED_RECT locked = {};
    if (SUCCEEDED(texture->LockRect(0, &locked, nullptr, 0)))
    {
        for (int y = 0; y < 8; ++y)
        {
            auto* row =
                reinterpret_cast<DWORD*>(static_cast<unsigned char*>(locked.pBits) + y * locked.Pitch);
            for (int x = 0; x < 8; ++x)
                row[x] = ((x / 4 + y / 4) % 2) ? 0xFFFF00FFu : 0xFF808080u;
        }
        texture->UnlockRect(0);
    }
    cache->AddTexture(kFallbackName, 0, texture);
    return texture;
}

// --- Per-kind creation -------------------------------------------------------------

bool Map::ImageMayBeDecoded(IDirect3DDevice9* device, const TextureData& data, const TextureLoadInfo& info,
                            const char* what) const
{
    // Each Load calls this before anything else, so a missing picture or one the device cannot
    // take is refused before memory is spent on decoding. The text passed in starts the log line
    // and names the kind of failure.
    if (!data.data || data.length == 0)
    {
        LogPrint(&g_Log, "%s %s: %s\n", what, info.name.c_str(), "no picture");
        return false;
    }
    const std::string refusal = ImageRefusalForDevice(device, data.data, data.length, LargestImageSide());
    // An empty refusal means that nothing speaks against the picture; otherwise the text is the
    // reason to log.
    if (refusal.empty())
        return true;
    LogPrint(&g_Log, "%s %s: %s\n", what, info.name.c_str(), refusal.c_str());
    return false;
}

IDirect3DBaseTexture9* DiffuseMap::Load(IDirect3DDevice9* device, const TextureData& data,
                                        const TextureLoadInfo& info)
{
    if (!ImageMayBeDecoded(device, data, info, "Error loading texture"))
        return nullptr;
    const std::string extension = Extension(info.name);
    // D3DFMT_UNKNOWN keeps the format stored in a DDS file, so compressed pictures stay
    // compressed. PNG and TGA can carry alpha and get a format that has it; other kinds get an
    // opaque one.
    D3DFORMAT format = D3DFMT_UNKNOWN;
    if (extension != ".dds")
        format = extension == ".png" || extension == ".tga" ? ChooseAlphaTextureFormat(device)
                                                            : ChooseOpaqueTextureFormat(device);
    return LoadTextureFromMemory(data, info, MipLevels, format);
}

IDirect3DBaseTexture9* DiffuseAlphaMap::Load(IDirect3DDevice9* device, const TextureData& data,
                                             const TextureLoadInfo& info)
{
    if (!ImageMayBeDecoded(device, data, info, "Error loading texture"))
        return nullptr;
    const bool dds = EndsWithNoCase(info.name, ".dds");
    IDirect3DTexture9* texture = LoadTextureFromMemory(
        data, info, MipLevels, dds ? D3DFMT_UNKNOWN : ChooseDiffuseAlphaTextureFormat(device));
    const std::string extension = Extension(info.name);
    // PNG, TGA and DDS bring their own alpha, which must not be overwritten. For the rest it is
    // made from the colour, and bit 0 of the address modes chooses the hard threshold;
    // LoadFromScene sets those bits before it calls Load.
    if (texture && extension != ".png" && extension != ".tga" && !dds)
        MakeAlphaFromColor(texture, (m_AddressModeBits & 1) != 0);
    return texture;
}

IDirect3DBaseTexture9* AlphaMap::Load(IDirect3DDevice9* device, const TextureData& data,
                                      const TextureLoadInfo& info)
{
    if (!ImageMayBeDecoded(device, data, info, "Error loading texture"))
        return nullptr;
    const bool dds = EndsWithNoCase(info.name, ".dds");
    IDirect3DTexture9* texture =
        LoadTextureFromMemory(data, info, MipLevels, dds ? D3DFMT_UNKNOWN : ChooseAlphaTextureFormat(device));
    // Here the picture itself is the mask, so even PNG and TGA get their alpha from the colour.
    // DDS files are left alone, as their texels may be compressed.
    if (texture && !dds)
        MakeAlphaFromColor(texture, false);
    return texture;
}

IDirect3DBaseTexture9* LightMap::Load(IDirect3DDevice9* device, const TextureData& data,
                                      const TextureLoadInfo& info)
{
    if (!ImageMayBeDecoded(device, data, info, "Error loading texture"))
        return nullptr;
    // There is no exception for DDS here: light maps are converted to the chosen format whatever
    // file they come from.
    return LoadTextureFromMemory(data, info, MipLevels, ChooseLightMapTextureFormat(device));
}

// Cubes: one ".dds" cube file, or six face images (seven with a flat image first).
IDirect3DBaseTexture9* EnvironmentMap::Load(IDirect3DDevice9* device, const TextureData& data,
                                            const TextureLoadInfo& info)
{
    // Called once per image of the map. The cube collects in m_pCube across these calls, and only
    // a flat texture is returned, so a null result does not by itself mean failure.
    CResourceManager* manager = CResourceManager::Instance();
    std::string extension = Extension(info.name);
    // The dot is dropped and the rest put in upper case, so ".dds" and ".DDS" are treated alike. A
    // name without a dot is taken as the extension itself.
    extension = extension.empty() ? info.name : extension.substr(1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // Faces are decoded here, not by the manager: nothing else checks them first.
    if (!ImageMayBeDecoded(device, data, info, "Error creating EnvironmentMap"))
        return nullptr;
    if (const char* fault = DdsFault(data.data, data.length))
    {
        LogPrint(&g_Log, "Error creating EnvironmentMap %s: %s\n", info.name.c_str(), fault);
        return nullptr;
    }
    if (extension == "DDS")
    {
        IDirect3DCubeTexture9* cube = nullptr;
        if (SUCCEEDED(manager->CreateCubeTextureFromFileInMemory(data.data, data.length, &cube)) && cube)
        {
            CResourceManager::AddTexture(cube);
            // SetCubeTexture adds the map's own reference, which leaves the one from creation to
            // be handed to the cache or released.
            SetCubeTexture(cube);
            if (m_pLoadingCache)
                m_pLoadingCache->AddCube(m_Name, cube); // the cache takes the creation's reference
            else
                cube->Release();
        }
        else
            LogPrint(&g_Log, "Error creating EnvironmentMap %s: %s\n", info.name.c_str(), "cube file");
        return nullptr;
    }
    // Set once all faces are in, a whole cube was taken over or creating it failed; the remaining
    // images are then skipped without decoding.
    if (m_bCubeComplete)
        return nullptr;
    const D3DFORMAT format = ChooseOpaqueTextureFormat(device);
    // With seven images the first is the flat picture and the faces start at index 1; with six the
    // first image serves as both.
    const bool facesFollow = info.count > 6;
    IDirect3DTexture9* flat = nullptr;
    if (info.index == 0)
    {
        const HRESULT hr = manager->CreateTextureFromFileInMemoryEx(
            data.data, data.length, info.width, info.height, 1, 0, format, D3DPOOL_MANAGED, TextureFilter,
            D3DX_DEFAULT, 0, nullptr, nullptr, &flat);
        if (FAILED(hr))
        {
            LogPrint(&g_Log, "Error in %s, line %u\n", __FILE__, static_cast<unsigned>(__LINE__));
            LogPrint(&g_Log, "Error creating EnvironmentMap %s: %s\n", info.name.c_str(),
                     DXGetErrorString(hr));
            flat = nullptr;
        }
        // With seven images this one belongs to no face, so the work ends here even when decoding
        // failed and the result is null.
        if (facesFollow)
            return flat;
    }
    // The first face to arrive creates the cube, and the later calls find it in m_pCube and fill
    // it.
    if (!m_pCube)
    {
        IDirect3DCubeTexture9* cube = nullptr;
        // Direct3D refuses an edge of 0. Cube faces are square, so the asked width alone sets the
        // size.
        const UINT edge = std::max(1u, info.width);
        if (!device ||
            FAILED(device->CreateCubeTexture(edge, 1, 0, format, D3DPOOL_MANAGED, &cube, nullptr)) || !cube)
        {
            LogPrint(&g_Log, "Warning: Can't create cube environment map!\n");
            // Marking the cube complete keeps the remaining faces from trying, and warning, again;
            // the map goes on with its flat texture, if there is one.
            m_bCubeComplete = true;
            return flat;
        }
        CResourceManager::AddTexture(cube);
        m_pCube = cube; // the map holds the creation's reference
    }
    // Image 3 of seven fills face 2, while image 3 of six fills face 3. Direct3D numbers the faces
    // +X, -X, +Y, -Y, +Z, -Z from 0 to 5.
    const int face = info.index - (facesFollow ? 1 : 0);
    if (face >= 0 && face < 6)
    {
        IDirect3DSurface9* surface = nullptr;
        if (SUCCEEDED(m_pCube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), 0, &surface)))
        {
            // A first face that was decoded for the flat texture comes from it.
            IDirect3DSurface9* decoded = nullptr;
            if (flat && FAILED(flat->GetSurfaceLevel(0, &decoded)))
                decoded = nullptr;
            // Stays a failure when the first image could not be decoded as a flat texture:
            // decoding it again would fail again, so it is only logged and the face stays
            // unfilled.
            HRESULT hr = E_FAIL;
            if (decoded)
            {
                // Copies and scales texels that are already decoded, which spares the first of six
                // images a second decoding.
                hr = D3DXLoadSurfaceFromSurface(surface, nullptr, nullptr, decoded, nullptr, nullptr,
                                                D3DX_DEFAULT, 0);
                decoded->Release();
            }
            else if (!(info.index == 0 && !flat))
            {
                // This decoding goes straight to D3DX and not through the manager, so it has to be
                // counted here.
                CountImageDecode();
                hr = D3DXLoadSurfaceFromFileInMemory(surface, nullptr, nullptr, data.data, data.length,
                                                     nullptr, D3DX_DEFAULT, 0, nullptr);
            }
            if (FAILED(hr))
            {
                LogPrint(&g_Log, "Error in %s, line %u\n", __FILE__, static_cast<unsigned>(__LINE__));
                LogPrint(&g_Log, "Error: %s\n", DXGetErrorString(hr));
            }
            surface->Release();
        }
        // Faces arrive in order, so the sixth one ends the cube, even if an earlier face could not
        // be filled.
        if (face == 5)
        {
            m_bCubeComplete = true;
            if (m_pLoadingCache)
            {
                // The map keeps the reference from creation, so the cache needs one of its own.
                m_pCube->AddRef();
                m_pLoadingCache->AddCube(m_Name, m_pCube);
            }
        }
    }
    return info.index == 0 ? flat : nullptr;
}

bool EnvironmentMap::AfterSceneTexture(const std::string& fullName, int index, ITextureCache* cache)
{
    // Only the first image's name identifies a cube: it equals m_Name, under which Load puts
    // finished cubes into the cache.
    if (index != 0 || !cache)
        return false;
    IDirect3DCubeTexture9* named = cache->FindCube(fullName);
    if (!named)
        return false;
    // Right after a cube file was loaded, the cache returns the cube this map already holds, and
    // nothing needs replacing.
    if (named != m_pCube)
        SetCubeTexture(named);
    m_bCubeComplete = true;
    // True ends the loop in LoadFromScene, so the face images of a cube that is already in the
    // cache are not loaded again.
    return true;
}

// --- Filling a map from the scene ----------------------------------------------------

namespace
{
// The size a map asks for comes from the scene file and sizes the texture D3DX makes:
// a hostile 2^30 once had it build the largest texture the device allows from a few
// texels, a gigabyte and many seconds. Asking for more than the image holds shows
// nothing more, so the ask stops at the image's own size. The size is the header's:
// asking a decoder for it would decode the picture once more.
void KeepAskedSizeWithinImage(const TextureData& data, TextureLoadInfo& info)
{
    // A size of 0 by 0 asks for the image's own size and cannot be too large.
    if (info.width == 0 && info.height == 0)
        return;
    ImageClaim image;
    std::string why;
    if (!ReadImageClaim(data.data, data.length, image, why))
        return; // the loader names the fault
    if (info.width <= image.width && info.height <= image.height)
        return;
    LogPrint(&g_Log,
             "Texture %s: asked size %ux%u is larger than the image's %ux%u; the image's own is used\n",
             info.name.c_str(), info.width, info.height, image.width, image.height);
    // Each edge is limited by itself: 4096x128 asked of a 256x256 image becomes 256x128. An edge
    // of 0 stays 0.
    info.width = std::min<unsigned>(info.width, image.width);
    info.height = std::min<unsigned>(info.height, image.height);
}
} // namespace

void Map::LoadFromScene(const TextureMapRecord& entry, const SceneImageMap& images, ITextureCache* cache,
                        const std::string& prefix)
{
    m_bChanged = true;
    const int count = static_cast<int>(entry.textures.size());
    // The prefix is part of the name because a combined map must not be confused with the same
    // image loaded alone; cubes are also cached under this name.
    m_Name = count == 0 ? std::string("Unloaded") : prefix + entry.textures[0];
    const int type = GetMapType();
    m_AddressModeBits = static_cast<std::uint16_t>(entry.addressModes & 0xFFFF);
    // Bits 2 and 3 hold the mode for U, bits 4 and 5 that for V, counted from 0, while Direct3D
    // counts from 1. A value of 0x24 gives 2 for U, which mirrors, and 3 for V, which clamps.
    m_AddressU = ((m_AddressModeBits >> 2) & 3) + 1;
    m_AddressV = ((m_AddressModeBits >> 4) & 3) + 1;
    m_TexCoordIndex = static_cast<std::uint16_t>(entry.texCoordChannel & 0xFFFF);
    // Only an environment map needs the cache during Load, to share its cube. The pointer is lent
    // for this call and cleared at the end, so it cannot outlive the cache.
    auto* environment = dynamic_cast<EnvironmentMap*>(this);
    if (environment)
        environment->m_pLoadingCache = cache;
    IDirect3DDevice9* device = cache ? cache->GetTextureDevice() : CResourceManager::Instance()->GetDevice();
    Storage::IStorage* storage = Storage::CMainStorage::Instance();
    for (int i = 0; i < count; ++i)
    {
        const std::string& name = entry.textures[i];
        // The full name is only the key in the cache; packed images and files are looked up by the
        // plain name.
        const std::string fullName = prefix + name;
        // Negative sizes in the scene count as 0, which stands for the file's own size, and the
        // modifier is not asked about those.
        unsigned width = entry.width > 0 ? static_cast<unsigned>(entry.width) : 0;
        unsigned height = entry.height > 0 ? static_cast<unsigned>(entry.height) : 0;
        if (GetTextureSizeModifier() && width > 0 && height > 0)
            GetTextureSizeModifier()->ModifyTextureSize(name, &width, &height);
        // The map's type is part of the key, as the same file is turned into different textures by
        // different kinds of map.
        IDirect3DBaseTexture9* texture = cache ? cache->FindTexture(fullName, type) : nullptr;
        if (texture)
            m_bLoadedFresh = false;
        else
        {
            TextureLoadInfo info;
            info.width = width;
            info.height = height;
            info.name = name;
            info.count = count;
            info.index = i;
            // A stored or asked size of 0 means "the file's own": nothing to skip.
            info.skip = entry.width > 0 ? MipLevelsToSkip(static_cast<unsigned>(entry.width), width) : 0;
            Storage::IStorageFile* file = nullptr;
            TextureData data;
            // An image packed in the scene file comes before a file of the same name in the
            // storage, which is then not opened at all.
            const auto image = images.find(name);
            if (image != images.end())
            {
                data.data = image->second.data;
                data.length = static_cast<std::uint32_t>(image->second.size);
            }
            else if ((file = storage->OpenFile(name)) != nullptr)
            {
                data.length = file->GetSize();
                // The bytes belong to the file object, which is why the file stays open until Load
                // has finished with them.
                data.data = file->GetData(data.length);
            }
            else
                LogPrint(&g_Log, "FAILED to find and load texture: %s\n", name.c_str());
            // A source that was found but gave no bytes is reported here; one that was not found
            // has already been logged above.
            if ((file || image != images.end()) && (!data.data || data.length == 0))
                LogPrint(&g_Log, "Error loading texture %s: %s\n", name.c_str(),
                         data.length == 0 ? "the file is empty" : "the file could not be read");
            // Load checks the size the header claims before anything decodes.
            if (data.data && data.length > 0)
            {
                // Done after the levels to skip were worked out from the scene's own numbers, and
                // before Load passes the size to D3DX.
                KeepAskedSizeWithinImage(data, info);
                texture = Load(device, data, info);
                if (texture && cache)
                    cache->AddTexture(fullName, type, texture);
            }
            // A texture that could not be made shows as the checker, so the material
            // keeps its slots and its effect, and the fault is plain to see.
            if (!texture && type != 4 && type != 10)
                texture = GetFallbackTexture(cache);
            // Tells LoadCombined that this texture did not come from the cache. With several
            // textures the last one decides.
            m_bLoadedFresh = true;
            if (file)
            {
                // The data pointer ends here, so this must stay behind Load and the size check.
                file->ReleaseData();
                storage->CloseFile(file);
            }
        }
        // A texture that is missing altogether is left out, so the map can end up with fewer
        // textures than the scene names.
        if (texture)
            AddTexture(texture);
        if (AfterSceneTexture(fullName, i, cache))
            break;
    }
    if (environment)
        environment->m_pLoadingCache = nullptr;
}

// The diffuse map must be loaded already: its name becomes the prefix of the cache key, so the
// same alpha image combined with two diffuse maps gives two entries, and its textures supply the
// colour.
void DiffuseAlphaMap::LoadCombined(const TextureMapRecord& entry, const SceneImageMap& images,
                                   ITextureCache* cache, Map* diffuse)
{
    if (!diffuse)
    {
        LoadFromScene(entry, images, cache, "");
        return;
    }
    LoadFromScene(entry, images, cache, diffuse->GetName());
    // A texture from the cache already has the colour in it from the time it was made, and copying
    // it again would be wasted work.
    if (m_bLoadedFresh)
        CombineWithDiffuse(diffuse);
}

void DiffuseAlphaMap::CombineWithDiffuse(Map* diffuse)
{
    // Textures are paired by position, so differing counts leave no reliable pairing and nothing
    // is combined.
    if (!diffuse || diffuse->GetTextureCount() != m_Textures.size() || m_Textures.empty())
        return;
    const std::vector<IDirect3DBaseTexture9*>& sources = *diffuse->GetTextures();
    for (std::size_t i = 0; i < m_Textures.size(); ++i)
    {
        // The casts below hold only for plain 2D textures; pairs with a cube or a volume are
        // passed over.
        if (m_Textures[i]->GetType() != D3DRTYPE_TEXTURE || sources[i]->GetType() != D3DRTYPE_TEXTURE)
            continue;
        auto* target = static_cast<IDirect3DTexture9*>(m_Textures[i]);
        auto* source = static_cast<IDirect3DTexture9*>(sources[i]);
        // The colour comes over in whatever formats the two were made in; the
        // alpha of this map stays.
        if (TextureUtil::CopyTexture(target, source))
            continue;
        // A failed copy is only logged: the texture keeps the colour from its own file, and the
        // loop goes on with the next pair. The message is put together in pieces, and the line
        // break comes last.
        LogPrint(&g_Log, "Can't combine two textures: '%s' and '%s'. ", m_Name.c_str(),
                 diffuse->GetName().c_str());
        if (target->GetLevelCount() != source->GetLevelCount())
            LogPrint(&g_Log, "There are have different mipmap levels: %u and %u. ",
                     static_cast<unsigned>(target->GetLevelCount()),
                     static_cast<unsigned>(source->GetLevelCount()));
        D3DSURFACE_DESC td = {}, sd = {};
        target->GetLevelDesc(0, &td);
        source->GetLevelDesc(0, &sd);
        if (td.Width != sd.Width || td.Height != sd.Height)
            LogPrint(&g_Log, "There are have different sizes: (%u, %u) and (%u, %u).", td.Width, td.Height,
                     sd.Width, sd.Height);
        LogPrint(&g_Log, "\n");
    }
}
