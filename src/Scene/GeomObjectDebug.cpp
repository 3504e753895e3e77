// A geometry object's debug display and its answers to the object information display:
// the screen hit test, the selection's display, visibility, and the information lines.
#include "Engine/Graphics/DXUtil.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Text/DebugInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{

// Shared by all geometry objects: SetDebugAxisLength changes the world-space length of the axis
// lines for every object at once.
float g_DebugAxisLength = 30.0f;

} // namespace

// Spells out the mesh's FVF code and its extra streams as text. The position types overlap in
// their bits (D3DFVF_XYZB1 is 6, which contains both D3DFVF_XYZ, 2, and D3DFVF_XYZRHW, 4), so the
// masked field is compared as a whole and not bit by bit.
std::string FvfToString(const Mesh& mesh)
{
    const DWORD fvf = mesh.GetFVF();
    std::string text = "S: ";
    switch (fvf & D3DFVF_POSITION_MASK)
    {
    case D3DFVF_XYZ:
        text += "POSITION ";
        break;
    case D3DFVF_XYZRHW:
        text += "POSITION_RHW ";
        break;
    case D3DFVF_XYZB1:
        text += "POSITION_B1 ";
        break;
    case D3DFVF_XYZB2:
        text += "POSITION_B2 ";
        break;
    case D3DFVF_XYZB3:
        text += "POSITION_B3 ";
        break;
    case D3DFVF_XYZB4:
        text += "POSITION_B4 ";
        break;
    case D3DFVF_XYZB5:
        text += "POSITION_B5 ";
        break;
    case D3DFVF_XYZW:
        text += "POSITION_W ";
        break;
    default:
        break;
    }
    if (fvf & D3DFVF_NORMAL)
        text += "NORMAL ";
    if (fvf & D3DFVF_DIFFUSE)
        text += "COLOR0 ";
    if (fvf & D3DFVF_SPECULAR)
        text += "COLOR1 ";
    // Indexed by the two-bit size code of a texture coordinate set. Direct3D encodes two floats as
    // 0, three as 1, four as 2 and one as 3, hence the odd order.
    static const char* const kSizes[4] = {"(2) ", "(3) ", "(4) ", "(1) "};
    const unsigned sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    // The size code of set i sits at bits 16 + 2 * i. With two sets and the code 1 at bits 18 and
    // 19, set 1 prints as "TEXCOORD1(3) ".
    for (unsigned i = 0; i < sets; ++i)
        text += "TEXCOORD" + std::to_string(i) + kSizes[(fvf >> (16 + 2 * i)) & 3];
    if (mesh.GetMaterial() && mesh.GetMaterial()->NeedsTangents())
        text += " S: TANGENT BINORMAL ";
    if (mesh.HasBoneStream())
        text += " S: TEXCOORD0(3) BLENDINDICES ";
    return text;
}

void GeomObject::SetDebugAxisLength(float length)
{
    g_DebugAxisLength = length;
}

// Queues the enabled debug items on the shared overlay. An index outside m_Meshes skips the
// vectors but not the axes or the box, which need no mesh.
void GeomObject::DrawDebugInfo(int meshIndex)
{
    CDebugInfo* overlay = CDebugInfo::Instance();
    const bool validMesh = meshIndex >= 0 && meshIndex < static_cast<int>(m_Meshes.size());
    if ((m_DebugFlags & kDebugVectors) && validMesh)
        m_Meshes[meshIndex]->DrawDebugVectors();
    const float* position = GetPosition();
    const D3DXVECTOR3 p(position[0], position[1], position[2]);
    if (m_DebugFlags & kDebugAxes)
    {
        // Without its translation row the matrix turns the axes into pure directions; otherwise
        // D3DXVec3TransformCoord would add the object's position to them. Normalizing then removes
        // the object's scale, so each line is g_DebugAxisLength long.
        D3DXMATRIX rotation = m_World;
        rotation._41 = rotation._42 = rotation._43 = 0.0f;
        static const D3DXCOLOR kColours[3] = {D3DXCOLOR(1, 0, 0, 1), D3DXCOLOR(0, 1, 0, 1),
                                              D3DXCOLOR(0, 0, 1, 1)};
        static const D3DXVECTOR3 kAxes[3] = {D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(0, 1, 0),
                                             D3DXVECTOR3(0, 0, 1)};
        for (int i = 0; i < 3; ++i)
        {
            D3DXVECTOR3 axis;
            D3DXVec3TransformCoord(&axis, &kAxes[i], &rotation);
            D3DXVec3Normalize(&axis, &axis);
            overlay->AddLine(p, p + g_DebugAxisLength * axis, kColours[i]);
        }
    }
    // The name belongs to the whole object, so it is tied to mesh 0; calls for further meshes do
    // not add it again.
    if ((m_DebugFlags & (kDebugName | kDebugBorderName)) && meshIndex == 0)
    {
        IDirect3DDevice9* device = CResourceManager::Instance()->GetDevice();
        // Zeroed so that a missing device gives a 0 by 0 viewport, in which no position counts as
        // on screen.
        D3DVIEWPORT9 viewport = {};
        if (device)
            device->GetViewport(&viewport);
        const int width = static_cast<int>(viewport.Width), height = static_cast<int>(viewport.Height);
        const D3DXVECTOR3 screen = DXUtil::ProjectToScreen(p);
        const int ix = static_cast<int>(screen.x), iy = static_cast<int>(screen.y);
        if (ix >= 0 && ix < width && iy >= 0 && iy < height && screen.z > 0.0f)
        {
            if (m_DebugFlags & kDebugName)
                overlay->AddText(static_cast<unsigned>(ix), static_cast<unsigned>(iy), m_Name.c_str(),
                                 D3DXCOLOR(1, 1, 1, 1));
        }
        else if ((m_DebugFlags & kDebugBorderName) && screen.z > 0.0f)
        {
            // Moves an off-screen name to the nearest point of the border, then picks the
            // alignment from the room left there. In a viewport 800 pixels wide, ix = 950 becomes
            // bx = 800; a name 60 pixels wide would end at 860, so ax is 1. With ix = -40, bx is 0
            // and ax stays 0.
            const int bx = std::clamp(ix, 0, width), by = std::clamp(iy, 0, height);
            const float ax = overlay->MeasureText(m_Name.c_str()) + bx > width ? 1.0f : 0.0f;
            const float ay = overlay->GetLineHeight() + by > height ? 1.0f : 0.0f;
            overlay->AddAlignedText(static_cast<unsigned>(bx), static_cast<unsigned>(by), ax, ay,
                                    m_Name.c_str(), D3DXCOLOR(1, 0.7f, 0.7f, 1));
        }
    }
    if (m_DebugFlags & kDebugBox)
    {
        const D3DXVECTOR3& lo = m_LocalBoxMin;
        const D3DXVECTOR3& hi = m_LocalBoxMax;
        // Corners 0 to 3 go round the face at lo.z and 4 to 7 repeat that order at hi.z, so corner
        // i + 4 lies opposite corner i. kEdges relies on this order.
        const D3DXVECTOR3 local[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z},
                                      {lo.x, hi.y, lo.z}, {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z},
                                      {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
        D3DXVECTOR3 corners[8];
        for (int i = 0; i < 8; ++i)
            D3DXVec3TransformCoord(&corners[i], &local[i], &m_World);
        static const int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 4}, {1, 5},
                                          {2, 6}, {3, 7}, {4, 5}, {5, 6}, {6, 7}, {7, 4}};
        for (const auto& edge : kEdges)
            overlay->AddLine(corners[edge[0]], corners[edge[1]], D3DXCOLOR(1, 1, 1, 1));
    }
}

// Casts a ray from the eye through pixel (x, y) and tells whether it meets one of the meshes. The
// search ends at the first mesh hit in list order, which need not be the nearest. The distance may
// be null and is written on a hit alone.
bool GeomObject::HitTest(int x, int y, float* distance)
{
    CResourceManager* rm = CResourceManager::Instance();
    IDirect3DDevice9* device = rm->GetDevice();
    if (!device)
        return false;
    D3DVIEWPORT9 viewport = {};
    device->GetViewport(&viewport);
    if (viewport.Width == 0 || viewport.Height == 0)
        return false;
    const D3DXMATRIX& view = *rm->GetTransform(D3DTS_VIEW);
    D3DXMATRIX viewProjection, inverse, inverseView;
    D3DXMatrixMultiply(&viewProjection, &view, rm->GetTransform(D3DTS_PROJECTION));
    // D3DXMatrixInverse returns null for a matrix that has no inverse; no ray can be built then.
    if (!D3DXMatrixInverse(&inverse, nullptr, &viewProjection) ||
        !D3DXMatrixInverse(&inverseView, nullptr, &view))
        return false;
    // A depth of 2 lies outside the projection's 0 to 1: behind the eye on the pixel's line.
    const D3DXVECTOR3 s(static_cast<float>(static_cast<unsigned>(x)) / viewport.Width * 2.0f - 1.0f,
                        1.0f - static_cast<float>(static_cast<unsigned>(y)) / viewport.Height * 2.0f, 2.0f);
    D3DXVECTOR3 farPoint, eye;
    // Goes back from normalized screen coordinates to world space. In an 800 by 600 viewport,
    // pixel (200, 150) gives s.x = -0.5 and s.y = 0.5; y is flipped because pixel rows count
    // downwards.
    D3DXVec3TransformCoord(&farPoint, &s, &inverse);
    const D3DXVECTOR3 origin(0, 0, 0);
    D3DXVec3TransformCoord(&eye, &origin, &inverseView);
    const D3DXVECTOR3 u = farPoint - eye;
    for (const auto& mesh : m_Meshes)
    {
        if (mesh->GetFrustumTest() && !mesh->IsVisible(false))
            continue;
        D3DXVECTOR3 hit;
        int face = -1;
        // farPoint lies behind the eye, so u points away from the scene and the ray has to run
        // along -u.
        const D3DXVECTOR3 back = -u;
        if (!mesh->IntersectRay(&hit, &face, &eye, &back, &m_World))
            continue;
        if (distance)
        {
            const D3DXVECTOR3 toHit = hit - eye;
            *distance = D3DXVec3Length(&toHit);
            // A hit in the viewing direction runs against u, so its dot product is negative and
            // the length stays positive. A hit behind the eye is reported as a negative distance.
            if (D3DXVec3Dot(&toHit, &u) >= 0.0f)
                *distance = -*distance;
        }
        return true;
    }
    return false;
}

void GeomObject::SetSelectionDisplay(bool on)
{
    if (on)
        EnableDebugInfo();
    else
        DisableDebugInfo();
}

// Geometry children take over the parent's new state instead of flipping their own, so a child
// hidden by itself is shown again when the parent is toggled on. The type check is also what makes
// the cast valid.
void GeomObject::ToggleVisibility()
{
    m_bVisible = !m_bVisible;
    for (Object* child : GetChildren())
    {
        if (child->GetType() == ObjectKind::GeomObject)
            static_cast<GeomObject*>(child)->SetVisible(m_bVisible, true);
    }
}

void GeomObject::PrintInformation(const float* cameraPosition)
{
    CDebugInfo* overlay = CDebugInfo::Instance();
    // Each line is composed first and added as plain text: a "%" in a name stays as it is.
    const auto print = [overlay](const std::string& line) { overlay->Print("%s", line.c_str()); };
    char buffer[512];
    print("Object: " + GetName());
    const float* p = GetPosition();
    std::snprintf(buffer, sizeof(buffer), "Position: %f, %f, %f", p[0], p[1], p[2]);
    print(buffer);
    const float animationMs = IsMeshAnimationStarted() ? static_cast<float>(GetCurrentMeshFrameTime()) : 0.0f;
    std::snprintf(buffer, sizeof(buffer), "Animation time: %f", animationMs);
    print(buffer);
    if (cameraPosition)
    {
        const D3DXVECTOR3 d(p[0] - cameraPosition[0], p[1] - cameraPosition[1], p[2] - cameraPosition[2]);
        std::snprintf(buffer, sizeof(buffer), "Distance from camera: %f", D3DXVec3Length(&d));
        print(buffer);
    }
    if (GetParent())
        print("Parent: " + GetParentName());
    print(std::string("Visible: ") + (m_bVisible ? "true" : "false"));
    // Indexed by MaterialMapID, so the order must follow that enumeration. The three diffuse slots
    // share "D": a material with its first two diffuse maps and a bump map shows "DDB".
    static const char* const kMapLetters[MaterialMapCount] = {"D", "D",  "D",  "B", "E", "A",
                                                              "L", "Da", "Ea", "P", "S"};
    for (std::size_t i = 0; i < m_Meshes.size(); ++i)
    {
        const Mesh& mesh = *m_Meshes[i].get();
        std::snprintf(buffer, sizeof(buffer), "Mesh %u: [faces: %u   vertices: %u", static_cast<unsigned>(i),
                      static_cast<unsigned>(mesh.GetTriangleCount()),
                      static_cast<unsigned>(mesh.GetVertexCount()));
        std::string line = buffer;
        const Material* material = mesh.GetMaterial();
        if (material)
        {
            line += "   material: " + material->GetName() + "   maps: ";
            for (int id = 0; id < MaterialMapCount; ++id)
                if (material->IsMapEnabled(static_cast<MaterialMapID>(id)))
                    line += kMapLetters[id];
            print(line);
            line = "   effect: " + material->GetEffect().GetName();
        }
        print(line);
        print("   format: " + FvfToString(mesh) + "\n");
        if (material)
        {
            const D3DMATERIAL9& c = material->GetColors();
            print("   material props: (D " +
                  ColorToString(c.Diffuse.r, c.Diffuse.g, c.Diffuse.b, c.Diffuse.a) + ", A " +
                  ColorToString(c.Ambient.r, c.Ambient.g, c.Ambient.b, c.Ambient.a) + ", S " +
                  ColorToString(c.Specular.r, c.Specular.g, c.Specular.b, c.Specular.a) + ")");
            // Emptied so that a material without metadata prints the closing bracket alone.
            line.clear();
            // An indent of -1 keeps the JSON on one line. The replace handler substitutes invalid
            // UTF-8, where the default handler would throw.
            if (!material->GetMetadata().is_null())
                line = "   metadata: " +
                       material->GetMetadata().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            print(line + "]");
        }
        else
        {
            print(line + "]");
        }
    }
}
