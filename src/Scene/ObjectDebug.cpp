// An object's debug display: its axes as arrows, its name on screen (or at the screen
// border toward it), and its key-frame path, all through the debug overlay.
#include "Engine/Graphics/DXUtil.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeometryUtils.h"
#include "Engine/Scene/Object.h"
#include "Engine/Text/DebugInfo.h"
#include "Engine/Scene/PublishedView.h"

#include <algorithm>

namespace
{

constexpr float kAxisArrowLength = 10.0f;
constexpr float kBorderDistance = 1000.0f; // far enough to land beyond the view's edge

} // namespace

void Object::DrawDebugInfo()
{
    CDebugInfo* overlay = CDebugInfo::Instance();
    const float* position = GetPosition();
    const D3DXVECTOR3 p(position[0], position[1], position[2]);

    static const D3DXCOLOR kAxisColours[3] = {D3DXCOLOR(1, 0, 0, 1), D3DXCOLOR(0, 1, 0, 1),
                                              D3DXCOLOR(0, 0, 1, 1)};
    for (int i = 0; i < 3; ++i)
    {
        // The first three rows of the world matrix are the object's axes in world space.
        // Normalising takes out its scale, so all arrows have the same length.
        D3DXVECTOR3 axis(m_World.m[i][0], m_World.m[i][1], m_World.m[i][2]);
        D3DXVec3Normalize(&axis, &axis);
        overlay->AddArrow(p, p + kAxisArrowLength * axis, kAxisColours[i]);
    }

    IDirect3DDevice9* device = CResourceManager::Instance()->GetDevice();
    // Zeroed first: without a device the width and height stay 0, the on-screen test fails and the
    // name takes the border branch.
    D3DVIEWPORT9 viewport = {};
    if (device)
        device->GetViewport(&viewport);
    const int width = static_cast<int>(viewport.Width);
    const int height = static_cast<int>(viewport.Height);
    const D3DXVECTOR3 screen = DXUtil::ProjectToScreen(p);
    int x = static_cast<int>(screen.x);
    int y = static_cast<int>(screen.y);
    // The sign of z is tested too, since a point behind the camera can still project to x and y
    // inside the viewport.
    if (x >= 0 && x < width && y >= 0 && y < height && screen.z > 0.0f)
    {
        overlay->AddText(static_cast<unsigned>(x), static_cast<unsigned>(y), m_Name.c_str(),
                         D3DXCOLOR(1, 1, 1, 1), true);
    }
    else if (Camera* camera = GetCurrentCamera())
    {
        // Off screen: the name goes to the border on the object's side, at the height of
        // a point far along the view's edge turned toward the object.
        const float* eyePosition = camera->GetPosition();
        const D3DXVECTOR3 eye(eyePosition[0], eyePosition[1], eyePosition[2]);
        D3DXVECTOR3 direction = p - eye;
        D3DXVec3Normalize(&direction, &direction);
        float objectYaw = 0.0f, pitch = 0.0f;
        DirectionToAngles(direction, &objectYaw, &pitch);
        camera->UpdateViewMatrix();
        const D3DXMATRIX& view = camera->GetViewMatrix();
        float cameraYaw = 0.0f;
        // The third column of a view matrix is the viewing direction in world space. The pitch
        // written here is not used.
        DirectionToAngles(D3DXVECTOR3(view._13, view._23, view._33), &cameraYaw, &pitch);
        D3DXMATRIX turn;
        // Turning about Z changes the heading and keeps the height, so the direction still rises
        // or falls as the object does. The second turn adds half the horizontal view angle,
        // estimated as field of view times aspect: 0.8 and 1.5 give 0.6 radians.
        D3DXMatrixRotationZ(&turn, cameraYaw - objectYaw);
        D3DXVec3TransformCoord(&direction, &direction, &turn);
        D3DXMatrixRotationZ(&turn, 0.5f * camera->GetFov() * camera->GetAspectRatio());
        D3DXVec3TransformCoord(&direction, &direction, &turn);
        const D3DXVECTOR3 edge = DXUtil::ProjectToScreen(eye + kBorderDistance * direction);
        y = std::clamp(static_cast<int>(edge.y), 0, height);
        const int textWidth = overlay->MeasureText(m_Name.c_str());
        // Behind the camera the projection is mirrored, so an x in the left half means the right
        // border. In front, with a width of 800 and text 100 wide, x = 750 would overrun and
        // becomes 700. An object straight above or below the view keeps its x.
        if ((x + textWidth > width && screen.z > 0.0f) || (x < width / 2 && screen.z < 0.0f))
            x = width - textWidth;
        else if ((x < 0 && screen.z > 0.0f) || (x >= width / 2 && screen.z < 0.0f))
            x = 0;
        // Near the bottom the alignment switches: y = 590 with a line height of 16 would end at
        // 606 in a view 600 high.
        const float alignY = y + overlay->GetLineHeight() > height ? 1.0f : 0.0f;
        CachedText& text = overlay->GetImmediateText();
        text.Clear();
        const float at[2] = {static_cast<float>(x), static_cast<float>(y)};
        const float alignment[2] = {0.0f, alignY};
        const float colour[4] = {1.0f, 0.7f, 0.7f, 1.0f};
        text.AddTextAligned(m_Name.c_str(), at, alignment, colour, 1.0f);
        text.Render();
    }

    if (GetKeyframeCount() >= 2)
    {
        D3DXMATRIX parentWorld;
        D3DXMatrixIdentity(&parentWorld);
        // Key frames hold local transforms, as UpdateAnimation copies them to m_Local, so the
        // parent's world matrix places them. An object without a parent uses the identity.
        if (m_pParent)
            parentWorld = m_pParent->GetWorldMatrix();
        const D3DXCOLOR pathColour(1, 1, 1, 0.5f);
        // The first line therefore joins the object's present position to its first key frame.
        D3DXVECTOR3 previous = p;
        for (unsigned i = 0; i < GetKeyframeCount(); ++i)
        {
            D3DXMATRIX world;
            // The pointer from GetKeyframe is used up within this call, before the next one
            // overwrites its target.
            D3DXMatrixMultiply(&world, &GetKeyframe(i)->matrix, &parentWorld);
            const D3DXVECTOR3 point(world._41, world._42, world._43);
            overlay->AddLine(previous, point, pathColour);
            previous = point;
        }
    }
}
