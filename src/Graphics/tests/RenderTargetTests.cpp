// Render targets on the real device: drawing into them, the shared depth surfaces,
// device resets, and the requests the device cannot meet.
#include "Engine/Graphics/DXUtil.h"
#include "Engine/Graphics/RenderToTexture.h"
#include "Engine/Graphics/ResourceManager.h"
#include "TestDevice.h"
#include "TextureReadback.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

constexpr D3DCOLOR kGreen = 0xFF00FF00;
constexpr D3DCOLOR kBlue = 0xFF0000FF;

// The tests share two helpers: DrawLeftHalf fills a target through Begin and End, and ExpectHalves
// reads the texture back and compares both halves. The assertions inside the helpers leave only
// the helper on failure, so the calling test goes on. SetUp resets the device first, which needs
// the targets of earlier tests to have let go of their surfaces.
class RenderTargets : public ::testing::Test
{
protected:
    void SetUp() override
    {
        device = TestDevice::Get();
        ASSERT_TRUE(device);
        ASSERT_TRUE(TestDevice::ResetToDefaults());
    }

    // Draws a solid texture over the left half of the target between Begin and End.
    void DrawLeftHalf(CRenderToTexture& target, D3DCOLOR clear, D3DCOLOR color)
    {
        // The clear colour stays with the target after this call. Begin(true) fills the whole
        // target with it, and the quad then covers the left half, so the right half shows whether
        // the clear worked.
        target.SetClearColor(D3DXCOLOR(clear));
        ASSERT_EQ(target.Begin(true), S_OK);
        IDirect3DTexture9* solid = TestDevice::CreateSolidTexture(4, color);
        const RECT left = {0, 0, static_cast<LONG>(target.GetWidth() / 2),
                           static_cast<LONG>(target.GetHeight())};
        // Blending with one and zero replaces what is in the target, so the colour read back is
        // the texture's own. The rectangle comes from the target's size, not from the size asked
        // of Init, which may differ where textures must be powers of two.
        EXPECT_EQ(DXUtil::DrawQuad(device, left, solid, 255, D3DBLEND_ONE, D3DBLEND_ZERO, false, 0xFFFFFFFF),
                  S_OK);
        solid->Release();
        // End has to follow Begin before the texture is read back or the screen is used again.
        ASSERT_EQ(target.End(), S_OK);
    }

    void ExpectHalves(CRenderToTexture& target, D3DCOLOR left, D3DCOLOR right)
    {
        const TestDevice::Pixels pixels = TextureReadback::Read(target.GetTexture());
        ASSERT_EQ(pixels.width, target.GetWidth());
        const UINT y = pixels.height / 2;
        // The columns at both sides of the border are read as well as the outer ones: 0, 31, 32
        // and 63 for a width of 64. A quad that is one texel too wide or too narrow shows up at 31
        // or 32.
        for (UINT x : {0u, pixels.width / 2 - 1})
        {
            EXPECT_TRUE(TestDevice::ColorNear(pixels.At(x, y), left, 1))
                << x << ": " << TestDevice::ColorText(pixels.At(x, y));
        }
        for (UINT x : {pixels.width / 2, pixels.width - 1})
        {
            EXPECT_TRUE(TestDevice::ColorNear(pixels.At(x, y), right, 1))
                << x << ": " << TestDevice::ColorText(pixels.At(x, y));
        }
    }

    IDirect3DDevice9* device = nullptr;
};

bool SameViewport(const D3DVIEWPORT9& a, const D3DVIEWPORT9& b)
{
    // The depth range is left out of the comparison; position and size are what drawing into a
    // target of another size would change.
    return a.X == b.X && a.Y == b.Y && a.Width == b.Width && a.Height == b.Height;
}

TEST_F(RenderTargets, AreDrawnIntoAndReadBackWhileTheScreenTargetIsKept)
{
    D3DVIEWPORT9 before;
    device->GetViewport(&before);
    // Kept to compare with the render target found after drawing. This reference and the later one
    // both have to be released, as a held back buffer makes the next reset fail.
    IDirect3DSurface9* screen = nullptr;
    device->GetRenderTarget(0, &screen);

    CRenderToTexture target;
    ASSERT_EQ(target.Init(device, true, 64, 32, D3DFMT_A8R8G8B8), S_OK);
    EXPECT_TRUE(target.IsValid());
    const D3DCAPS9* caps = CResourceManager::Instance()->GetDeviceCaps();
    // The exact width is checked only where the device isn't restricted to powers of two.
    if (!(caps->TextureCaps & D3DPTEXTURECAPS_POW2))
    {
        EXPECT_EQ(target.GetWidth(), 64u);
    }
    EXPECT_EQ(target.GetViewport().Width, target.GetWidth());
    DrawLeftHalf(target, kBlue, kGreen);
    ExpectHalves(target, kGreen, kBlue);

    D3DVIEWPORT9 after;
    device->GetViewport(&after);
    EXPECT_TRUE(SameViewport(before, after));
    IDirect3DSurface9* current = nullptr;
    device->GetRenderTarget(0, &current);
    EXPECT_EQ(current, screen);
    current->Release();
    screen->Release();
}

TEST_F(RenderTargets, OfOneSizeShareOneDepthSurfaceCountedOnce)
{
    CResourceManager* manager = CResourceManager::Instance();
    // The cache is shared by all targets in the process, so its size is compared with this
    // starting value and not with fixed numbers.
    const std::size_t cached = CRenderToTexture::GetDepthCacheSize();
    CRenderToTexture first;
    ASSERT_EQ(first.Init(device, true, 96, 80, D3DFMT_A8R8G8B8), S_OK);
    EXPECT_EQ(CRenderToTexture::GetDepthCacheSize(), cached + 1);

    // Read after the first target is complete, so that the difference below holds only what the
    // second one adds.
    const int memoryBefore = manager->GetCreatedTextureMemory();
    CLogCapture log;
    CRenderToTexture second;
    ASSERT_EQ(second.Init(device, true, 96, 80, D3DFMT_A8R8G8B8), S_OK);
    EXPECT_NE(log.Text().find("creating depth buffer 96 x 80 x D3DFMT_D24S8... found in cache\n"),
              std::string::npos)
        << log.Text();
    EXPECT_EQ(second.GetDepthSurface(), first.GetDepthSurface());
    EXPECT_TRUE(second.HasStencil());
    // Only the second colour texture is new.
    EXPECT_EQ(manager->GetCreatedTextureMemory() - memoryBefore, 96 * 80 * 4);

    CRenderToTexture other;
    // Half the width is another size, so this target needs a cache entry of its own.
    ASSERT_EQ(other.Init(device, true, 48, 80, D3DFMT_A8R8G8B8), S_OK);
    EXPECT_NE(other.GetDepthSurface(), first.GetDepthSurface());
    EXPECT_EQ(CRenderToTexture::GetDepthCacheSize(), cached + 2);

    // The entry goes with its last user; the surface stays valid for the other.
    first.Release();
    // The count stays, because the second target still uses the 96 × 80 entry. When that one goes
    // too, what remains above the starting value is the 48 × 80 entry.
    EXPECT_EQ(CRenderToTexture::GetDepthCacheSize(), cached + 2);
    second.Release();
    EXPECT_EQ(CRenderToTexture::GetDepthCacheSize(), cached + 1);
}

TEST_F(RenderTargets, TakeAnExternalDepthSurfaceOnlyOfTheirSize)
{
    CRenderToTexture owner;
    ASSERT_EQ(owner.Init(device, true, 64, 64, D3DFMT_A8R8G8B8), S_OK);
    CLogCapture log;
    CRenderToTexture sameSize;
    ASSERT_EQ(sameSize.Init(device, true, 64, 64, D3DFMT_A8R8G8B8, owner.GetDepthSurface()), S_OK);
    EXPECT_NE(log.Text().find(" RenderToTexture: using external depth buffer  64 x 64 x D3DFMT_D24S8\n"),
              std::string::npos);
    EXPECT_EQ(sameSize.GetDepthSurface(), owner.GetDepthSurface());

    // The surface offered is 64 × 64 and the target 32 × 64. Init still succeeds, but with a depth
    // surface of the target's own.
    CRenderToTexture otherSize;
    ASSERT_EQ(otherSize.Init(device, true, 32, 64, D3DFMT_A8R8G8B8, owner.GetDepthSurface()), S_OK);
    EXPECT_NE(otherSize.GetDepthSurface(), owner.GetDepthSurface());

    // The owner letting go first leaves the borrower's surface alive.
    owner.Release();
    DrawLeftHalf(sameSize, kBlue, kGreen);
    ExpectHalves(sameSize, kGreen, kBlue);
}

TEST_F(RenderTargets, AreMadeAgainAfterAResetAndDrawnAgain)
{
    CRenderToTexture target;
    ASSERT_EQ(target.Init(device, true, 128, 64, D3DFMT_X8R8G8B8), S_OK);
    target.SetClearColor(D3DXCOLOR(0.0f, 0.0f, 1.0f, 1.0f));
    DrawLeftHalf(target, kBlue, kGreen);
    ExpectHalves(target, kGreen, kBlue);

    // The reset only succeeds when every default-pool texture and depth surface is gone.
    ASSERT_TRUE(TestDevice::ResetToDefaults());
    // The target counts as valid straight after the reset, although its surfaces are made again
    // only when it is next drawn into. The log proves it: the capture begins after the reset and
    // still sees both creation lines.
    EXPECT_TRUE(target.IsValid());

    CLogCapture log;
    // The colours are swapped against the first drawing, so a picture left over from before the
    // reset can't pass.
    DrawLeftHalf(target, kGreen, kBlue);
    EXPECT_NE(log.Text().find(" RenderToTexture: Creating render target 128 x 64 x D3DFMT_X8R8G8B8... "),
              std::string::npos);
    EXPECT_NE(log.Text().find(" RenderToTexture:  creating depth buffer 128 x 64 x D3DFMT_D24S8... "),
              std::string::npos);
    ExpectHalves(target, kBlue, kGreen);
    EXPECT_EQ(target.GetViewport().Width, 128u);
}

TEST_F(RenderTargets, RefuseASecondInitUntilReleased)
{
    CRenderToTexture target;
    ASSERT_EQ(target.Init(device, false, 32, 32, D3DFMT_A8R8G8B8), S_OK);
    IDirect3DTexture9* texture = target.GetTexture();
    CLogCapture log;
    // The refusal must leave the first target whole: the same texture, the same width and still
    // valid. Changing the size takes a Release and then a new Init, and the same object can be
    // used for both.
    EXPECT_TRUE(FAILED(target.Init(device, false, 64, 64, D3DFMT_A8R8G8B8)));
    EXPECT_NE(log.Text().find("Init refused"), std::string::npos);
    EXPECT_TRUE(target.IsValid());
    EXPECT_EQ(target.GetTexture(), texture);
    EXPECT_EQ(target.GetWidth(), 32u);

    target.Release();
    ASSERT_EQ(target.Init(device, false, 64, 64, D3DFMT_A8R8G8B8), S_OK);
    EXPECT_EQ(target.GetWidth(), 64u);
}

TEST_F(RenderTargets, WithoutSizeOrFormatTakeTheScreenTargets)
{
    CRenderToTexture target;
    // Init without a size takes the back buffer's width and height, and its format is then the
    // X8R8G8B8 checked below.
    ASSERT_EQ(target.Init(device, false), S_OK);
    EXPECT_EQ(target.GetWidth(), TestDevice::Width());
    EXPECT_EQ(target.GetHeight(), TestDevice::Height());
    EXPECT_EQ(target.GetFormat(), D3DFMT_X8R8G8B8);
}

TEST_F(RenderTargets, RequestsTheDeviceCannotMeetAreLoggedAndMakeNoTarget)
{
    const D3DCAPS9 caps = *CResourceManager::Instance()->GetDeviceCaps();
    struct Case
    {
        UINT width;
        UINT height;
        D3DFORMAT format;
        const char* logged;
    };
    // The first three exceed the device's limits in width, in height and in both; the others have
    // a harmless 64 × 64 size and fail on the format. 12345 is no known format, and the log must
    // still find a name for it.
    const Case cases[] = {
        {caps.MaxTextureWidth + 1, 64, D3DFMT_A8R8G8B8, "outside the device's texture limits"},
        {64, caps.MaxTextureHeight * 2, D3DFMT_A8R8G8B8, "outside the device's texture limits"},
        {100000, 100000, D3DFMT_A8R8G8B8, "outside the device's texture limits"},
        {64, 64, D3DFMT_DXT1, "cannot render into D3DFMT_DXT1 textures"},
        {64, 64, D3DFMT_D24S8, "cannot render into D3DFMT_D24S8 textures"},
        {64, 64, static_cast<D3DFORMAT>(12345), "cannot render into UNKNOWN FORMAT textures"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.logged);
        CLogCapture log;
        CRenderToTexture target;
        // After a failed Init the object stays usable in the sense that its methods answer E_FAIL
        // or null; a caller who ignored the error must not end up drawing on the screen by
        // mistake.
        EXPECT_TRUE(FAILED(target.Init(device, true, c.width, c.height, c.format)));
        EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
        EXPECT_FALSE(target.IsValid());
        EXPECT_EQ(target.Begin(true), E_FAIL);
        EXPECT_EQ(target.End(), E_FAIL);
        EXPECT_EQ(target.Clear(), E_FAIL);
        EXPECT_EQ(target.GetTexture(), nullptr);
    }
    // A zero-sized depth buffer (what a target with a borrowed surface asks for after
    // a reset) is refused with a line of its own.
    CRenderToTexture target;
    ASSERT_EQ(target.Init(device, false, 16, 16, D3DFMT_A8R8G8B8), S_OK);
    CLogCapture log;
    IDirect3DSurface9* surface = nullptr;
    // Besides the error code, the output pointer has to stay null, so that a caller can't take it
    // for a surface.
    EXPECT_TRUE(FAILED(target.CreateDepthBuffer(0, 0, D3DFMT_UNKNOWN, &surface)));
    EXPECT_EQ(surface, nullptr);
    EXPECT_NE(log.Text().find("creating depth buffer 0 x 0 x D3DFMT_UNKNOWN... error "), std::string::npos);

    IDirect3DSurface9* screen = nullptr;
    device->GetRenderTarget(0, &screen);
    D3DSURFACE_DESC desc;
    // The width shows that none of the refused requests left another render target on the device.
    screen->GetDesc(&desc);
    screen->Release();
    EXPECT_EQ(desc.Width, TestDevice::Width());
}

TEST_F(RenderTargets, ClearOutsideBeginOnlyTouchesTheTarget)
{
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kGreen, 1.0f, 0);
    CRenderToTexture target;
    ASSERT_EQ(target.Init(device, true, 32, 32, D3DFMT_A8R8G8B8), S_OK);
    DrawLeftHalf(target, kBlue, kGreen);
    // The target holds green on the left and its clear colour is blue, from DrawLeftHalf. Clear
    // must leave black there, so it doesn't use the colour set for Begin.
    ASSERT_EQ(target.Clear(), S_OK);
    const TestDevice::Pixels pixels = TextureReadback::Read(target.GetTexture());
    ASSERT_EQ(pixels.width, 32u);
    EXPECT_TRUE(TestDevice::ColorNear(pixels.At(4, 4), 0x000000, 0))
        << TestDevice::ColorText(pixels.At(4, 4));
    // The screen was made green at the start and must still be green: Clear has to put its own
    // target in place and then restore the screen's.
    EXPECT_TRUE(TestDevice::ColorNear(TestDevice::ReadBackBuffer().At(10, 10), kGreen, 0));
}

} // namespace
