// Splines drawn straight with the device: a segment, a tangent and a plain line land
// where the caller's projection puts them, in their colours (clamped), and the device
// states come back as they were.
#include "Engine/Navigation/Spline.h"

#include "Engine/Graphics/ResourceManager.h"

#include "TestDevice.h"

#include <gtest/gtest.h>

#include <d3dx9.h>

namespace
{

constexpr UINT kSize = 128;

// Whether `colour` lies within one pixel of (x, row): lines may land a pixel off.
bool HasColourNear(const TestDevice::Pixels& pixels, int x, int row, std::uint32_t colour)
{
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
        {
            const int px = x + dx, py = row + dy;
            if (px >= 0 && py >= 0 && px < static_cast<int>(pixels.width) && py < static_cast<int>(pixels.height) &&
                pixels.At(static_cast<UINT>(px), static_cast<UINT>(py)) == colour)
                return true;
        }
    return false;
}

CSpline Through(std::initializer_list<D3DXVECTOR3> points)
{
    CSpline spline;
    for (const D3DXVECTOR3& p : points)
        spline.AddPoint(p);
    spline.Build();
    return spline;
}

} // namespace

TEST(SplineDraw, SegmentTangentAndLineLandInTheirColours)
{
    IDirect3DDevice9* device = TestDevice::Get(TestDevice::kSmallHidden);
    ASSERT_NE(device, nullptr);
    CResourceManager* manager = CResourceManager::Instance();
    // World units are pixels with y up: row = 128 - y.
    D3DXMATRIX identity, projection;
    D3DXMatrixIdentity(&identity);
    D3DXMatrixOrthoOffCenterLH(&projection, 0, kSize, 0, kSize, -1, 1);
    device->SetTransform(D3DTS_VIEW, &identity);
    device->SetTransform(D3DTS_PROJECTION, &projection);
    manager->PushStates(); // the test's own states go with it
    manager->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    manager->SetRenderState(D3DRS_LIGHTING, FALSE);
    const DWORD factorBefore = manager->GetRenderState(D3DRS_TEXTUREFACTOR);
    const DWORD opBefore = manager->GetTextureStageState(0, D3DTSS_COLOROP);

    ASSERT_TRUE(SUCCEEDED(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0)));
    ASSERT_TRUE(SUCCEEDED(device->BeginScene()));
    CSpline across = Through({{10, 32, 0}, {118, 32, 0}});
    ASSERT_EQ(across.GetSegmentCount(), 1);
    across.DrawSegment(across.GetSegment(0), D3DXCOLOR(1, 0, 0, 1), 8);
    // Out-of-range components are clamped: red 2 is 255, green -1 is 0, blue 0.5 rounds to 128.
    CSpline lower = Through({{10, 10, 0}, {60, 10, 0}});
    lower.DrawSegment(lower.GetSegment(0), D3DXCOLOR(2, -1, 0.5f, 1), 4);
    EXPECT_EQ(manager->GetSaveLevel(), 1u) << "the states are put back";
    EXPECT_EQ(manager->GetRenderState(D3DRS_TEXTUREFACTOR), factorBefore);
    EXPECT_EQ(manager->GetTextureStageState(0, D3DTSS_COLOROP), opBefore);

    CSpline up = Through({{96, 60, 0}, {96, 120, 0}});
    up.DrawTangent(0.0f, 30.0f, D3DXCOLOR(0, 1, 0, 1));
    up.DrawTangent(1000.0f, 30.0f, D3DXCOLOR(1, 1, 1, 1)); // off the spline: nothing

    // The plain line takes the colour states the caller set.
    manager->PushStates();
    manager->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF0000FF);
    manager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    manager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTexture(0, nullptr);
    CSpline::DrawLine({10, 110, 0}, {60, 110, 0});
    manager->PopStates();
    device->EndScene();

    const TestDevice::Pixels pixels = TestDevice::ReadRenderTarget(device);
    ASSERT_EQ(pixels.width, kSize);
    for (int x : {14, 40, 64, 90, 114})
        EXPECT_TRUE(HasColourNear(pixels, x, 128 - 32, 0xFFFF0000)) << "segment at x " << x;
    EXPECT_FALSE(HasColourNear(pixels, 5, 128 - 32, 0xFFFF0000)) << "nothing before the segment";
    EXPECT_TRUE(HasColourNear(pixels, 35, 128 - 10, 0xFFFF0080)) << "clamped colour";
    for (int y : {64, 75, 86})
        EXPECT_TRUE(HasColourNear(pixels, 96, 128 - y, 0xFF00FF00)) << "tangent at y " << y;
    EXPECT_FALSE(HasColourNear(pixels, 96, 128 - 100, 0xFF00FF00)) << "the tangent is 30 long";
    for (UINT i = 0; i < pixels.data.size(); ++i)
        ASSERT_NE(pixels.data[i], 0xFFFFFFFFu) << "a tangent off the spline draws nothing";
    EXPECT_TRUE(HasColourNear(pixels, 35, 128 - 110, 0xFF0000FF)) << "plain line";
    manager->PopStates();
}
