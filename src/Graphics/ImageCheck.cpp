/*
 * Checks picture data against size limits before decoding and fetches the raw bytes from a file or
 * a module resource. Both device checks take their side limit from LargestSide and leave the
 * judgement to the image header helpers. A process-wide counter tallies the decodes that callers
 * report.
 */
#include "Engine/Graphics/ImageCheck.h"

#include "Engine/Utils/ImageHeader.h"
#include "Engine/Utils/Log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace
{
// Uses the smallest of the fixed limit and the device's two maximums. Without a device, or with a
// zero maximum, the fixed limit stands.
unsigned LargestSide(IDirect3DDevice9* device)
{
    unsigned side = kLargestImageSide;
    D3DCAPS9 caps = {};
    if (device && SUCCEEDED(device->GetDeviceCaps(&caps)) && caps.MaxTextureWidth && caps.MaxTextureHeight)
        side = std::min<unsigned>(side, std::min(caps.MaxTextureWidth, caps.MaxTextureHeight));
    return side;
}
} // namespace

std::string ImageRefusalForDevice(IDirect3DDevice9* device, const void* data, std::size_t size,
                                  unsigned largestSide)
{
    const unsigned side = LargestSide(device);
    // A largestSide of zero means no extra limit; any other value can only tighten the device's.
    return ImageClaimRefusal(data, size, largestSide ? std::min(side, largestSide) : side);
}

namespace
{
// Atomic, so that counts from several threads are not lost.
std::atomic<unsigned long long> g_ImageDecodes{0};
}

void CountImageDecode()
{
    ++g_ImageDecodes;
}

unsigned long long ImageDecodeCount()
{
    return g_ImageDecodes.load();
}

bool ImageFitsDevice(IDirect3DDevice9* device, const void* data, std::size_t size, const char* what,
                     const std::string& name)
{
    return CheckImageClaim(data, size, what, name, LargestSide(device));
}

bool ReadImageFile(const std::string& path, std::vector<unsigned char>& bytes, const char* what)
{
    bytes.clear();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened fails without a log line; later failures are logged.
    if (!file)
        return false;
    // A compressed picture is never larger than its decoded form.
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    // A failed seek or ftell gives -1, which the range test below rejects before anything is
    // allocated.
    const long length = ok ? std::ftell(file) : -1;
    ok = length >= 0 && static_cast<unsigned long long>(length) <= kLargestImageBytes &&
         std::fseek(file, 0, SEEK_SET) == 0;
    if (ok)
    {
        bytes.resize(static_cast<std::size_t>(length));
        // An empty file counts as read and returns true with no bytes.
        ok = bytes.empty() || std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    }
    std::fclose(file);
    if (!ok)
    {
        LogPrint(&g_Log, "%s: \"%s\" cannot be read as a picture of at most %llu bytes; it is not loaded\n", what,
                 path.c_str(), static_cast<unsigned long long>(kLargestImageBytes));
        bytes.clear();
    }
    return ok;
}

// The data belongs to the loaded module: it must not be freed and is valid only while the module
// stays loaded. On failure the outputs are null and zero.
bool FindImageResource(HMODULE module, const char* name, const void** data, std::size_t* size)
{
    HRSRC resource = FindResourceA(module, name, MAKEINTRESOURCEA(10) /* RT_RCDATA */);
    HGLOBAL handle = resource ? LoadResource(module, resource) : nullptr;
    *data = handle ? LockResource(handle) : nullptr;
    *size = *data ? SizeofResource(module, resource) : 0;
    return *data != nullptr;
}
