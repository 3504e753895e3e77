// Device objects, the device reset and managed textures on the real device.
#include "Engine/Graphics/DeviceObject.h"
#include "Engine/Graphics/ManagedTexture.h"
#include "Engine/Graphics/ResourceManager.h"
#include "TestDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Runs the resource manager and its managed textures against a real Direct3D 9 device and checks
// who is told of a device loss, what survives a reset and who holds the last reference.
// RecordingObject writes its name into a journal that several objects share, so one comparison
// shows both the order and the number of notifications. MakeTexture hands out textures with one
// reference taken, which the test gives back with Release. The manager is shared between tests, so
// object counts are compared with a value read at the start, and a test that binds another device
// must bind the shared one again.
class RecordingObject : public CDeviceObject
{
public:
    RecordingObject(std::string name, std::vector<std::string>& journal)
        : m_Name(std::move(name)), m_Journal(journal)
    {
    }
    void InvalidateDeviceObjects() override { m_Journal.push_back(m_Name); }

private:
    std::string m_Name;
    // Held by reference, so the journal has to be declared before the objects that write to it and
    // outlive them.
    std::vector<std::string>& m_Journal;
};

int CountOccurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    // The search resumes behind the whole match, so matches don't overlap: "aa" is found twice in
    // "aaaa". The part must not be empty, because its length is what moves the search forward.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

} // namespace

TEST(DeviceObjects, AreToldOfLossInRegistrationOrderUntilDestroyed)
{
    ASSERT_TRUE(TestDevice::Get());
    std::vector<std::string> journal;
    const std::size_t before = CResourceManager::Instance()->GetDeviceObjectCount();
    RecordingObject a("A", journal);
    // Lives on the heap so that it can be destroyed while its neighbours on either side stay
    // registered.
    auto* b = new RecordingObject("B", journal);
    RecordingObject c("C", journal);
    EXPECT_EQ(CResourceManager::Instance()->GetDeviceObjectCount(), before + 3);

    CResourceManager::Instance()->InvalidateAllDeviceObjects();
    EXPECT_EQ(journal, (std::vector<std::string>{"A", "B", "C"}));

    // Removing the middle object must leave the order of the others alone: the reset below reports
    // A, then C, once each.
    delete b;
    journal.clear();
    ASSERT_TRUE(TestDevice::ResetToDefaults());
    EXPECT_EQ(journal, (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(CResourceManager::Instance()->GetDeviceObjectCount(), before + 2);
}

// A resource in the default pool that nobody releases makes Reset fail: every attempt
// invalidates the objects again and logs the failure; the defaults come back only with
// the attempt that succeeds.
TEST(DeviceObjects, FailedResetsAreLoggedAndRetried)
{
    IDirect3DDevice9* device = TestDevice::Get();
    ASSERT_TRUE(device);
    CResourceManager* manager = CResourceManager::Instance();
    std::vector<std::string> journal;
    RecordingObject object("object", journal);

    IDirect3DTexture9* stray = nullptr;
    // Created on the device directly, so no device object knows of it and invalidation can't
    // release it. Direct3D 9 refuses a reset while such a default-pool resource exists.
    ASSERT_EQ(device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                    &stray, nullptr),
              D3D_OK);
    // A value that differs from the default LESSEQUAL, so it shows whether an attempt has restored
    // the defaults.
    manager->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);

    const std::size_t mark = TestDevice::LogMark();
    D3DPRESENT_PARAMETERS parameters = TestDevice::GetPresentParameters();
    EXPECT_FALSE(manager->ResetDevice(&parameters));
    // Filled in afresh before each attempt, because Reset takes the structure by pointer and may
    // write to it.
    parameters = TestDevice::GetPresentParameters();
    EXPECT_FALSE(manager->ResetDevice(&parameters));
    EXPECT_EQ(manager->GetRenderState(D3DRS_ZFUNC), static_cast<DWORD>(D3DCMP_GREATER));

    stray->Release();
    parameters = TestDevice::GetPresentParameters();
    EXPECT_TRUE(manager->ResetDevice(&parameters));

    const std::string log = TestDevice::LogSince(mark);
    EXPECT_EQ(CountOccurrences(log, "FAILED to reset device: D3DERR_INVALIDCALL\n"), 2) << log;
    // One entry for each of the three attempts, the successful one included.
    EXPECT_EQ(journal.size(), 3u);
    EXPECT_EQ(manager->GetRenderState(D3DRS_ZFUNC), static_cast<DWORD>(D3DCMP_LESSEQUAL));
}

namespace
{

// Takes the first reference, as every creator in the program does.
CManagedTexture* MakeTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DPOOL pool)
{
    auto* texture = new CManagedTexture(width, height, levels, D3DFMT_A8R8G8B8, usage, pool);
    // A new texture starts without references, so this one balances the single Release at the end
    // of a test.
    texture->AddRef();
    return texture;
}

} // namespace

TEST(ManagedTexture, IsCreatedOnFirstUseWithOneLevel)
{
    ASSERT_TRUE(TestDevice::Get());
    // Direct3D reads 0 levels as a full chain, which would be seven for 64 x 32, and 5 as five
    // levels. The wrapper is expected to end up with one in each case.
    for (UINT levels : {0u, 1u, 5u})
    {
        CManagedTexture* texture = MakeTexture(64, 32, levels, 0, D3DPOOL_MANAGED);
        EXPECT_EQ(texture->GetLastResult(), S_OK);
        IDirect3DTexture9* created = texture->GetTexture();
        ASSERT_TRUE(created);
        EXPECT_EQ(created->GetLevelCount(), 1u);
        D3DSURFACE_DESC desc;
        created->GetLevelDesc(0, &desc);
        EXPECT_EQ(desc.Width, 64u);
        EXPECT_EQ(desc.Height, 32u);
        // A second call must return the same texture, not create another.
        EXPECT_EQ(texture->GetTexture(), created);
        texture->Release();
    }
}

TEST(ManagedTexture, OnlyTexturesOutsideTheManagedPoolAreReleasedOnLoss)
{
    ASSERT_TRUE(TestDevice::Get());
    CManagedTexture* managed = MakeTexture(32, 32, 1, 0, D3DPOOL_MANAGED);
    CManagedTexture* target = MakeTexture(32, 16, 1, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
    CManagedTexture* unused = MakeTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);

    // Invalidation before first use has nothing to do.
    unused->InvalidateDeviceObjects();
    EXPECT_EQ(unused->GetLastResult(), S_OK);

    // Kept to compare after the reset: a texture in the managed pool survives it, so the pointer
    // must not change.
    IDirect3DTexture9* managedTexture = managed->GetTexture();
    ASSERT_TRUE(managedTexture);
    ASSERT_TRUE(target->GetTexture());
    // The render target in the default pool would make the reset fail if it were kept.
    ASSERT_TRUE(TestDevice::ResetToDefaults());
    EXPECT_EQ(managed->GetTexture(), managedTexture);

    // The reset made the wrapper drop its render target, so this call creates a new one. Its
    // description is checked, not its address, since a new texture may land where the old one was.
    IDirect3DTexture9* again = target->GetTexture();
    ASSERT_TRUE(again);
    D3DSURFACE_DESC desc;
    again->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 32u);
    EXPECT_EQ(desc.Height, 16u);
    EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(desc.Usage, static_cast<DWORD>(D3DUSAGE_RENDERTARGET));
    EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);

    managed->Release();
    target->Release();
    unused->Release();
}

TEST(ManagedTexture, KeepsTheFailingResultAndTriesAgain)
{
    ASSERT_TRUE(TestDevice::Get());
    // A render target cannot live in the managed pool.
    CManagedTexture* texture = MakeTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DPOOL_MANAGED);
    EXPECT_EQ(texture->GetTexture(), nullptr);
    EXPECT_EQ(texture->GetLastResult(), D3DERR_INVALIDCALL);
    // Nothing has changed in between, so null and the same error are expected again; a success
    // code here would mean the failure had been lost.
    EXPECT_EQ(texture->GetTexture(), nullptr);
    EXPECT_EQ(texture->GetLastResult(), D3DERR_INVALIDCALL);
    texture->Release();
}

TEST(ManagedTexture, TheLastReferenceDestroysAndUnregisters)
{
    IDirect3DDevice9* device = TestDevice::Get();
    ASSERT_TRUE(device);
    const std::size_t before = CResourceManager::Instance()->GetDeviceObjectCount();
    CManagedTexture* texture = MakeTexture(16, 16, 1, 0, D3DPOOL_MANAGED);
    texture->AddRef();
    EXPECT_EQ(CResourceManager::Instance()->GetDeviceObjectCount(), before + 1);
    IDirect3DTexture9* created = texture->GetTexture();
    ASSERT_TRUE(created);
    // Keeps the Direct3D texture alive beyond its wrapper, so that the count returned by the final
    // Release can be examined.
    created->AddRef();
    // Two references were taken, one in MakeTexture and one above. This drops the count to one, so
    // the object must still be registered; the next Release destroys it.
    texture->Release();
    EXPECT_EQ(CResourceManager::Instance()->GetDeviceObjectCount(), before + 1);
    texture->Release();
    EXPECT_EQ(CResourceManager::Instance()->GetDeviceObjectCount(), before);
    // Our own reference is the last one: the managed texture gave its up.
    EXPECT_EQ(created->Release(), 0u);
}

namespace
{

IDirect3DDevice9* DeviceOf(IDirect3DCubeTexture9* cube)
{
    IDirect3DDevice9* device = nullptr;
    if (FAILED(cube->GetDevice(&device)))
        return nullptr;
    // GetDevice added a reference. It is given back at once, so the caller gets a borrowed
    // pointer, fit for comparing, and the device's count stays as it was.
    device->Release();
    return device;
}

// The texel in the middle of a face, without its unused top byte; 0xFFFFFFFF when unreadable.
DWORD CentreTexel(IDirect3DCubeTexture9* cube, D3DCUBEMAP_FACES face)
{
    D3DLOCKED_RECT locked = {};
    if (FAILED(cube->LockRect(face, 0, &locked, nullptr, D3DLOCK_READONLY)))
        return 0xFFFFFFFF;
    // Row 128, column 128 of level 0, which needs a face of more than 128 texels a side and four
    // bytes per texel. The row offset is counted in bytes with Pitch, since rows may be padded;
    // the index after the cast counts whole texels.
    const DWORD texel = reinterpret_cast<const DWORD*>(static_cast<const unsigned char*>(locked.pBits) +
                                                       128 * locked.Pitch)[128];
    cube->UnlockRect(face, 0);
    // A masked texel is at most 0xFFFFFF, so it can't be confused with the failure value.
    return texel & 0xFFFFFF;
}

ULONG References(IDirect3DDevice9* device)
{
    // Release returns the remaining count, so the pair reads the count without changing it.
    device->AddRef();
    return device->Release();
}

} // namespace

// The normalization cube map is the bound device's: made when a device is bound, kept
// by a reset, released when another device (or none) is bound.
TEST(DeviceObjects, NormalizationCubeGoesWithTheBoundDevice)
{
    IDirect3DDevice9* shared = TestDevice::Get();
    ASSERT_TRUE(shared);
    CResourceManager* manager = CResourceManager::Instance();
    ASSERT_EQ(manager->GetDevice(), shared);
    IDirect3DCubeTexture9* cube = manager->GetNormalizationCube();
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(DeviceOf(cube), shared);
    // Red, green and blue hold x, y and z, with -1 stored as 0x00, 0 as 0x80 and 1 as 0xFF. The
    // middle of the positive X face points along (1, 0, 0), hence 0xFF8080; negative Z gives
    // 0x808000.
    EXPECT_EQ(CentreTexel(cube, D3DCUBEMAP_FACE_POSITIVE_X), 0xFF8080u);

    ASSERT_TRUE(TestDevice::ResetToDefaults());
    EXPECT_EQ(manager->GetNormalizationCube(), cube);
    EXPECT_EQ(CentreTexel(cube, D3DCUBEMAP_FACE_NEGATIVE_Z), 0x808000u);

    HWND window = nullptr;
    IDirect3DDevice9* other = TestDevice::CreateExtraDevice(false, &window);
    ASSERT_TRUE(other);
    // Read before the device is bound, so any reference the manager takes and fails to return
    // shows up as a difference.
    const ULONG unbound = References(other);
    // Binding another device releases the shared device's cube, so the pointer in cube must not be
    // used from here on.
    manager->InitFromDevice(other);
    IDirect3DCubeTexture9* otherCube = manager->GetNormalizationCube();
    ASSERT_NE(otherCube, nullptr);
    EXPECT_EQ(DeviceOf(otherCube), other);
    EXPECT_EQ(CentreTexel(otherCube, D3DCUBEMAP_FACE_POSITIVE_Y), 0x80FF80u);
    manager->InitFromDevice(nullptr);
    EXPECT_EQ(manager->GetNormalizationCube(), nullptr);
    // Nothing made for the other device holds on to it any more.
    EXPECT_EQ(References(other), unbound);

    // The shared device is bound again before the extra one is destroyed, so the manager never
    // refers to a dead device and later tests find the binding they expect.
    manager->InitFromDevice(shared);
    ASSERT_TRUE(TestDevice::ResetToDefaults());
    TestDevice::DestroyExtraDevice(other, window);
    ASSERT_NE(manager->GetNormalizationCube(), nullptr);
    EXPECT_EQ(DeviceOf(manager->GetNormalizationCube()), shared);
}
