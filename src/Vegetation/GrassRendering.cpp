// Drawing grass areas: ordering and culling, the four ways (wave shader with the
// surface's light map, projection shadows in two passes or one, fixed function),
// the wave shaders' constants, and the shared shaders and declaration.
#include "Engine/Vegetation/Grass.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Graphics/ShaderText.h"
#include "Engine/Navigation/Surface.h"
#include "Engine/Scene/DrawContext.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/SceneView.h"
#include "Engine/Storage/MainStorage.h"
#include "Engine/Text/DebugInfo.h"
#include "Engine/Utils/DXErrorString.h"
#include "Engine/Utils/Log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

// Gives the object's position as a vector. The rest of the file uses it as the surface's origin
// for distances and shader offsets.
D3DXVECTOR3 PositionOf(GeomObject* o)
{
    const float* p = o->GetPosition();
    return D3DXVECTOR3(p[0], p[1], p[2]);
}

float Distance(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    D3DXVECTOR3 d = a - b;
    return D3DXVec3Length(&d);
}

// Unpacks a packed ARGB colour into red, green, blue order scaled to 0 ... 1. The colour's own
// alpha is dropped and w is always 1: 0xFF804020 becomes about (0.50, 0.25, 0.13, 1).
D3DXVECTOR4 ColourVector(D3DCOLOR c)
{
    return D3DXVECTOR4(((c >> 16) & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, (c & 0xFF) / 255.0f, 1.0f);
}

// 1 / (end - start), 0 for a fog without range.
float InverseRange(const FogParams& fog)
{
    const float range = fog.end - fog.start;
    return range != 0.0f ? 1.0f / range : 0.0f;
}

void SetConstant(IDirect3DDevice9* device, UINT reg, const D3DXVECTOR4& v)
{
    device->SetVertexShaderConstantF(reg, &v.x, 1);
}

// Uploads a matrix into four registers starting at reg. D3DX matrices are written for row vectors,
// so the transpose puts one column in each register and the shader gets each output component from
// one dot product.
void SetTransposed(IDirect3DDevice9* device, UINT reg, const D3DXMATRIX& m)
{
    D3DXMATRIX t;
    D3DXMatrixTranspose(&t, &m);
    device->SetVertexShaderConstantF(reg, &t._11, 4);
}

// Pairs of corner indices, stored as floats and cast back in DrawBox. The first eight edges are
// two rings, 0-3 and 4-7; the last four join corner i to corner i + 4, so the corners must be
// listed in that order.
const float kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                             {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

void DrawBox(const std::vector<D3DXVECTOR3>& corners)
{
    // The edge table reaches up to index 7, so any list that does not have exactly eight corners
    // is left undrawn.
    if (corners.size() != 8)
        return;
    const D3DXCOLOR white(255, 255, 255, 255);
    for (const auto& e : kEdges)
        CDebugInfo::Instance()->AddLine(corners[static_cast<int>(e[0])], corners[static_cast<int>(e[1])],
                                        white);
}

} // namespace

// Rejects the box only when some single plane has no corner strictly on its positive side, so the
// plane normals must point into the frustum. The test is conservative: a box outside the frustum
// near an edge can still pass, because different corners satisfy different planes. A corner lying
// exactly on a plane counts as outside.
bool BoxInFrustum(const std::vector<D3DXVECTOR3>& corners, const D3DXPLANE planes[6])
{
    // Without this an empty list would fail at the first plane anyway; an area without corners is
    // therefore never in the frustum.
    if (corners.empty())
        return false;
    for (int p = 0; p < 6; ++p)
    {
        bool inFront = false;
        for (const D3DXVECTOR3& c : corners)
            if (planes[p].a * c.x + planes[p].b * c.y + planes[p].c * c.z + planes[p].d > 0.0f)
            {
                inFront = true;
                break;
            }
        if (!inFront)
            return false;
    }
    return true;
}

// Keeps the distance to the nearest corner, not to the nearest point of the box. A viewer in the
// middle of a flat 100 by 100 box is about 70.7 away, not 0. With no corners the distance stays
// FLT_MAX, which the draw distance test in DrawSubAreas rejects.
void GrassSubArea::UpdateDistance(const D3DXVECTOR3& viewer)
{
    m_Distance = FLT_MAX;
    for (const D3DXVECTOR3& c : m_Corners)
        m_Distance = std::min(m_Distance, Distance(c, viewer));
}

bool GrassSubArea::TestFrustum(const D3DXPLANE planes[6])
{
    // Null planes mean the view has no frustum, and the sub area then counts as visible without
    // looking at its corners.
    m_bVisible = planes ? BoxInFrustum(m_Corners, planes) : true;
    return m_bVisible;
}

void GrassSubArea::DrawDebug() const
{
    DrawBox(m_Corners);
}

// ---- Controller

const char* GrassController::GetFogVertexShaderName() const
{
    // Every mode other than the two exponential ones, including no fog at all, takes the linear
    // shader. The name depends on m_Fog.mode, so a shader loaded under it is valid only until the
    // mode changes; SetFog takes care of that.
    switch (m_Fog.mode)
    {
    case D3DFOG_EXP:
        return "GrassFogExp.vsh";
    case D3DFOG_EXP2:
        return "GrassFogExp2.vsh";
    default:
        return "GrassFogLinear.vsh";
    }
}

const char* GrassController::GetProjShadowsVertexShaderName() const
{
    // The same choice by fog mode as for the wave shader. A mode added to one switch needs its
    // case in the other, since two-pass drawing uses both shaders on the same grass.
    switch (m_Fog.mode)
    {
    case D3DFOG_EXP:
        return "GrassProjShadowsFogExp.vsh";
    case D3DFOG_EXP2:
        return "GrassProjShadowsFogExp2.vsh";
    default:
        return "GrassProjShadowsFogLinear.vsh";
    }
}

// Both cached shaders were picked by fog mode, so a new mode drops them and the getters load the
// matching ones on the next draw. A change of colour, range or density keeps them, because those
// values reach the shaders as constants.
void GrassController::SetFog(const FogParams& fog)
{
    if (fog.mode != m_Fog.mode)
    {
        if (m_pFogShader)
            m_pFogShader->Release();
        if (m_pProjShader)
            m_pProjShader->Release();
        // The getters treat a non-null pointer as loaded, so the released pointers must be cleared
        // here.
        m_pFogShader = m_pProjShader = nullptr;
    }
    m_Fog = fog;
}

// Reads, assembles and creates one shader, returning null on every failure. The caller owns the
// returned reference; the two getters keep it in the controller until SetFog releases it.
IDirect3DVertexShader9* GrassController::LoadVertexShader(const char* fileName)
{
    // Without vertex shader 1.1 this gives up before touching the storage and without logging.
    // Render then ends up in the fixed-function way.
    if (!m_pCaps || m_pCaps->VertexShaderVersion < D3DVS_VERSION(1, 1))
        return nullptr;
    Storage::CMainStorage* storage = Storage::CMainStorage::Instance();
    Storage::IStorageFile* file = storage->OpenFile(fileName);
    if (!file)
    {
        LogPrint(&g_Log, "Error while generating grass. Failed to open file with shader \"%s\". \n",
                 fileName);
        return nullptr;
    }
    std::vector<char> source(file->GetSize());
    // A short read counts as a failure. The file is closed right after it, before any of the later
    // exits, so none of them has to close it.
    const bool read = file->Read(source.data(), static_cast<std::uint32_t>(source.size())) == source.size();
    storage->CloseFile(file);
    ID3DXBuffer* code = nullptr;
    std::string text;
    // A failed read is turned into E_FAIL so that it shares the error path below; the logged text
    // is then empty.
    HRESULT hr = read ? AssembleShaderText(source.data(), source.size(), nullptr, &code, &text) : E_FAIL;
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "Error while generating grass. Failed to assemble shader from file \"%s\": %s\n",
                 fileName, text.c_str());
        // The assembler may have handed out a buffer even though it failed, so it is released when
        // present.
        if (code)
            code->Release();
        return nullptr;
    }
    IDirect3DVertexShader9* shader = nullptr;
    IDirect3DDevice9* device = CResourceManager::Instance()->GetDevice();
    hr = device->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader);
    // The device keeps its own copy of the byte code, so the buffer can go before the result is
    // checked, on success and failure alike.
    code->Release();
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "Error while generating grass. Failed to create vertex shader \"%s\".\n", fileName);
        return nullptr;
    }
    return shader;
}

// Loads on first use. The pointer stays owned by the controller, so callers must not release it or
// keep it across a change of fog mode. After a failed load the member is still null and the next
// call tries again.
IDirect3DVertexShader9* GrassController::GetFogVertexShader()
{
    if (!m_pFogShader)
        m_pFogShader = LoadVertexShader(GetFogVertexShaderName());
    return m_pFogShader;
}

IDirect3DVertexShader9* GrassController::GetProjShadowsVertexShader()
{
    if (!m_pProjShader)
        m_pProjShader = LoadVertexShader(GetProjShadowsVertexShaderName());
    return m_pProjShader;
}

// Creates the declaration once and shares it among the areas. It describes stream 0 as a
// three-float position at byte 0 and a three-float texture coordinate at byte 12, 24 bytes in all,
// and has to match the vertices that DrawSubAreas binds with kVertexSize.
IDirect3DVertexDeclaration9* GrassController::GetVertexDeclaration()
{
    if (m_pDeclaration)
        return m_pDeclaration;
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        D3DDECL_END(),
    };
    HRESULT hr =
        CResourceManager::Instance()->GetDevice()->CreateVertexDeclaration(elements, &m_pDeclaration);
    if (FAILED(hr))
    {
        // Left null, so that the next call tries to create it again.
        m_pDeclaration = nullptr;
        LogPrint(&g_Log, "FAILED to create grass vertex declaration: %s\n", DXGetErrorString(hr));
    }
    return m_pDeclaration;
}

void GrassController::Render(bool useShaders, const SceneView& view)
{
    // The camera's world translation; the origin for a view without a camera.
    const D3DXVECTOR3 viewer = view.camera ? view.eye : D3DXVECTOR3(0, 0, 0);
    std::vector<GrassArea*> order;
    // Every area must take the viewer before the sort, because UpdateViewer computes the distance
    // that the sort compares. The sort works on a list of plain pointers, so m_Areas keeps its own
    // order.
    for (auto& a : m_Areas)
    {
        a->UpdateViewer(viewer);
        order.push_back(a.get());
    }
    // Farthest first, so that nearer soft grass blends over farther.
    std::sort(order.begin(), order.end(),
              [](GrassArea* a, GrassArea* b) { return a->GetDistance() > b->GetDistance(); });
    for (GrassArea* a : order)
        a->Render(useShaders, view);
}

// Reorders the triangles inside each area's index data. The order of the areas themselves is
// decided separately on each Render.
void GrassController::SortByDistance(const D3DXVECTOR3& point, bool farthestFirst)
{
    for (auto& a : m_Areas)
        a->SortByDistance(point, farthestFirst);
}

void GrassController::DrawDebug() const
{
    for (std::size_t i = 0; i < m_Areas.size(); ++i)
    {
        GrassArea* area = m_Areas[i].get();
        if (area->GetWalkableSurface() && area->GetWalkableSurface()->IsValid())
            area->GetWalkableSurface()->DrawDebug(CDebugInfo::Instance());
        area->DrawDebug();
        char text[256];
        // The count is the one left by the area's last Render. Names too long for the buffer are
        // cut off, and the lines are 20 units apart: area 0 at 100, area 3 at 160.
        std::snprintf(text, sizeof text, "%s Rendered sub areas: %d", area->GetSurfaceObjectName().c_str(),
                      area->GetSubAreasDrawn());
        CDebugInfo::Instance()->AddText(400, static_cast<unsigned>(100 + 20 * i), text,
                                        D3DXCOLOR(255, 255, 255, 255));
    }
}

// ---- Area

void GrassArea::DrawDebug() const
{
    DrawBox(m_Corners);
    for (const auto& s : m_SubAreas)
        s->DrawDebug();
}

// Refreshes the two kinds of distance. The area's own runs from the surface object's position and
// only orders the areas; each sub area's runs from its nearest corner and decides whether it is
// drawn.
void GrassArea::UpdateViewer(const D3DXVECTOR3& viewer)
{
    m_Viewer = viewer;
    // Read again on every call, so a moved surface object is followed. Without an object the last
    // known position stays in use.
    if (m_Params.surfaceObject)
        m_SurfacePosition = PositionOf(m_Params.surfaceObject);
    m_Distance = Distance(m_SurfacePosition, viewer);
    for (auto& s : m_SubAreas)
        s->UpdateDistance(viewer);
}

// Finds the texture for one map of a material. Null is a normal result here: the callers pass it
// straight to SetTexture, which leaves the stage without a texture.
IDirect3DBaseTexture9* GrassArea::MapTexture(Material* material, int mapId) const
{
    if (!material)
        return nullptr;
    // The material's own map holds the loaded texture (the scene's cache owns it).
    if (mapId < 0 || mapId >= MaterialMapCount)
        return nullptr;
    Map* map = material->GetMap(static_cast<MaterialMapID>(mapId));
    if (!map)
        return nullptr;
    if (map->GetTextures())
        return map->GetCurrentTexture();
    // A material built without a texture cache: the controller loads the file itself.
    const std::string name = map->GetName();
    // A map with the name "Unloaded" has no file to look up, so it gives no texture.
    return name == "Unloaded" ? nullptr : m_pController->FindTexture(name, mapId);
}

// Sorts triangles in place within each sub area's own part of the index data. Triangles never
// cross from one sub area to another, because DrawSubAreas finds each part by counting the
// instances before it.
void GrassArea::SortByDistance(const D3DXVECTOR3& point, bool farthestFirst)
{
    if (!m_IndexRange || !m_VertexRange || !m_Params.surfaceObject)
        return;
    auto* indices = static_cast<std::uint8_t*>(m_IndexRange->GetData(true));
    const auto* vertices = static_cast<const std::uint8_t*>(m_VertexRange->GetData(false));
    const D3DXMATRIX& world = m_Params.surfaceObject->GetWorldMatrix();
    // Counts the triangles of the sub areas already handled. With 4 instances of 2 triangles in
    // the first sub area, the second starts at triangle 8, which is index 24.
    std::size_t first = 0;
    for (auto& s : m_SubAreas)
    {
        const std::size_t count = static_cast<std::size_t>(s->GetInstanceCount()) * m_TrianglesPerSample;
        if (m_IndexSize == 2)
            SortTrianglesByDistance(&point, &world, farthestFirst, vertices, m_TotalVertices, kVertexSize,
                                    reinterpret_cast<WORD*>(indices) + first * 3, static_cast<int>(count));
        else
        {
            // The shared sort works on 16-bit triples: 32-bit triples are sorted here by
            // the same key, the mean distance of their corners.
            auto* triples = reinterpret_cast<std::uint32_t*>(indices) + first * 3;
            // Sorts pairs of key and old position instead of moving the triples during the sort.
            std::vector<std::pair<float, std::size_t>> keys(count);
            for (std::size_t t = 0; t < count; ++t)
            {
                D3DXVECTOR3 mean(0, 0, 0);
                for (int c = 0; c < 3; ++c)
                {
                    D3DXVECTOR3 p;
                    // The position is the first 12 bytes of a vertex. It is copied out, since the
                    // data is addressed as raw bytes.
                    std::memcpy(&p, vertices + static_cast<std::size_t>(triples[t * 3 + c]) * kVertexSize,
                                12);
                    // The point is compared in world space, while the vertices are stored in the
                    // surface object's space.
                    D3DXVec3TransformCoord(&p, &p, &world);
                    mean += p / 3.0f;
                }
                // The key is the distance from the point to the triangle's centre. Corners at x =
                // 0, 3 and 6 have their centre at 3, so a point at x = 13 on the same line gives
                // 10.
                keys[t] = {Distance(mean, point), t};
            }
            std::sort(keys.begin(), keys.end(), [farthestFirst](const auto& a, const auto& b) {
                return farthestFirst ? a.first > b.first : a.first < b.first;
            });
            // The triples are gathered in a second buffer first; writing them straight back would
            // overwrite some that have not been moved yet.
            std::vector<std::uint32_t> sorted(count * 3);
            for (std::size_t t = 0; t < count; ++t)
                std::memcpy(&sorted[t * 3], triples + keys[t].second * 3, 12);
            std::memcpy(triples, sorted.data(), sorted.size() * 4);
        }
        first += count;
    }
}

// Draws the area in the first way that its settings and the loaded shaders allow. m_LastWay stays
// None when it returns before drawing. UpdateViewer must have run for this frame, since the draw
// distance test and the viewer constant use what it stored.
void GrassArea::Render(bool useShaders, const SceneView& view)
{
    m_LastWay = Way::None;
    if (!m_bGenerated)
        return;
    // A pending change makes a hidden area shown again, once, at the first Render after
    // generation.
    if (m_bChanged)
    {
        m_bShown = true;
        m_bChanged = false;
    }
    if (!m_bShown)
        return;
    // Reset only after the checks above, so an area that is not generated or not shown keeps the
    // count of its last draw.
    m_SubAreasDrawn = 0;
    // Null planes switch off rejection by the frustum, both for the whole area and in TestFrustum.
    const D3DXPLANE* planes = view.hasFrustum ? view.frustum : nullptr;
    // Tests the whole box first, so an area out of sight costs no state changes and no tests of
    // its sub areas.
    if (m_bFrustumCulling)
    {
        m_bVisible = !planes || BoxInFrustum(m_Corners, planes);
        if (!m_bVisible)
            return;
    }
    // Copies of the controller's fogs, taken for each draw because SetShaderConstants reads the
    // area's members.
    m_Fog = m_pController->GetFog();
    m_Fog2 = m_pController->GetSecondFog();
    m_Time = static_cast<float>(m_Timer.GetTime());
    const std::optional<DrawContext> viewContext = DrawContext::ForView(view);
    if (!viewContext)
        return;
    // The fixed-function draws take the view and projection from the device.
    const AppliedView applied(view);
    // The surface object must exist from here on: its world matrix places the grass in every way
    // of drawing.
    const DrawContext context = viewContext->ForItem(m_Params.surfaceObject->GetWorldMatrix(), 0);
    if (useShaders)
    {
        // Projection shadows need both the texture and the switch, and they take precedence over
        // the plain wave shader. That way falls back to fixed function by itself when its shaders
        // are missing.
        if (m_pProjectionTexture && m_bUseProjectionShadows)
        {
            RenderProjectionShadows(context, planes);
            return;
        }
        // A null shader, from old hardware or a failed load, drops through to the fixed-function
        // draw.
        if (IDirect3DVertexShader9* shader = m_pController->GetFogVertexShader())
        {
            RenderWithWaveShader(shader, context, planes);
            return;
        }
    }
    RenderFixedFunction(context, planes);
}

void GrassArea::ApplyMaterialColours()
{
    if (m_pSampleMaterial)
        m_pDevice->SetMaterial(&m_pSampleMaterial->GetColors());
}

// Binds the sample's diffuse map to the given stage. The colour and alpha operations are left to
// the caller, because each way combines the map differently.
void GrassArea::SetSampleMapStage(DWORD stage)
{
    m_pDevice->SetTexture(stage, MapTexture(m_pSampleMaterial, MaterialMapDiffuseAlpha));
    if (m_pSampleMaterial)
    {
        // The map's address modes, as the scene entry set them (wrap by default).
        const Map* map = m_pSampleMaterial->GetMap(MaterialMapDiffuseAlpha);
        m_pResourceManager->SetSamplerState(stage, D3DSAMP_ADDRESSU, map->GetAddressU());
        m_pResourceManager->SetSamplerState(stage, D3DSAMP_ADDRESSV, map->GetAddressV());
    }
    // Texture coordinates are used just as the vertices or the shader deliver them, without a
    // matrix.
    m_pResourceManager->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
}

// The sample's map alone on stage 0, modulating the lit material colour, its alpha for
// the alpha test; the stages after it off.
void GrassArea::SetModulatedSampleStage()
{
    CResourceManager* rm = m_pResourceManager;
    ApplyMaterialColours();
    SetSampleMapStage(0);
    rm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    // On stage 0 the current colour is the diffuse one, so the product is the map times the lit
    // colour. Alpha comes from the map alone, so the material's alpha cannot shift the alpha test.
    rm->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
    rm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    rm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    rm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    rm->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    rm->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

// Binds the surface's light map, not one of the sample's. Mirrored addressing reflects coordinates
// that run past the edge, so 1.2 samples at 0.8 instead of wrapping to the opposite side.
void GrassArea::SetLightMapStage(DWORD stage)
{
    m_pDevice->SetTexture(stage, MapTexture(m_pSurfaceMaterial, MaterialMapLight));
    m_pResourceManager->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    m_pResourceManager->SetSamplerState(stage, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
    m_pResourceManager->SetSamplerState(stage, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR);
}

// Fills the registers shared by the wave and projection shaders. The register numbers are a
// contract with the shader files: moving a value here means changing each of them too.
void GrassArea::SetShaderConstants(const DrawContext& context)
{
    IDirect3DDevice9* d = m_pDevice;
    const D3DXMATRIX& world = m_Params.surfaceObject->GetWorldMatrix();
    const D3DXMATRIX& view = context.view;
    const D3DXMATRIX& projection = context.projection;
    D3DXMATRIX worldView, wvp;
    // Row-vector order: world first, then view, then projection. The world-view product is kept,
    // since it is uploaded by itself as well.
    D3DXMatrixMultiply(&worldView, &world, &view);
    D3DXMatrixMultiply(&wvp, &worldView, &projection);
    const D3DXVECTOR3 position = PositionOf(m_Params.surfaceObject);
    const bool valid = m_pSurface && m_pSurface->IsValid();
    // A missing surface gives zero sizes, which the reciprocals below turn into 0 instead of
    // dividing by zero.
    const float width = m_pSurface ? m_pSurface->GetWidth() : 0.0f,
                height = m_pSurface ? m_pSurface->GetHeight() : 0.0f;

    SetConstant(d, 0, D3DXVECTOR4(0.0f, 0.5f, 1.0f, 2.0f));
    SetConstant(d, 1, D3DXVECTOR4(m_Time, 0, 0, 0));
    SetTransposed(d, 4, wvp);
    SetConstant(d, 8, D3DXVECTOR4(-0.16161616f, 0.0083333f, -0.00019841f, 0.000002755731f));
    SetConstant(d, 10, D3DXVECTOR4(1.07f, 0, 0, 0));
    // Constant i goes to register 11 + i, and from kLightingWaveScale on to 12 + i, which leaves
    // one register free in the run. The order of the enumeration therefore decides the registers.
    for (int i = 0; i < kWaveConstantCount; ++i)
        SetConstant(d, 11 + static_cast<UINT>(i) + (i >= kLightingWaveScale ? 1 : 0), m_Wave[i]);
    SetConstant(d, 17, D3DXVECTOR4(4.0f, 1.5707964f, 3.1415927f, 6.2831855f));
    // Reciprocal width and height, then the surface's top relative to the object plus 1. Width
    // 200, height 50, top 12 and object at z = 10 give (0.005, 0.02, 3, 0).
    SetConstant(d, 20,
                D3DXVECTOR4(width > 0.0f ? 1.0f / width : 0.0f, height > 0.0f ? 1.0f / height : 0.0f,
                            (valid ? m_pSurface->GetMaxHeight() : 0.0f) - position.z + 1.0f, 0.0f));
    // The surface's far x and y edges measured from the object's position, to go with vertices
    // stored relative to the object.
    SetConstant(d, 21,
                D3DXVECTOR4(m_pSurface ? m_pSurface->GetMaxX() - position.x : 0.0f,
                            m_pSurface ? m_pSurface->GetMaxY() - position.y : 0.0f, 0, 0));
    // Fog range with its reciprocal ready, so the shader needs no division: start 100 and end 500
    // give 0.0025.
    SetConstant(d, 22, D3DXVECTOR4(m_Fog.start, m_Fog.end, InverseRange(m_Fog), m_Fog.density));
    SetTransposed(d, 23, worldView);
    SetConstant(d, 27, D3DXVECTOR4(0, 0, 1, 0));
    SetConstant(d, 28, D3DXVECTOR4(0.999f, m_Fog.end, InverseRange(m_Fog), 1.0f));
    SetConstant(d, 29, D3DXVECTOR4(0.999f, m_Fog2.end, InverseRange(m_Fog2), 0.0f));
    SetConstant(d, 30, ColourVector(m_Fog.color));
    SetConstant(d, 31, ColourVector(m_Fog2.color));
    SetConstant(d, 32, D3DXVECTOR4(m_Viewer.x, m_Viewer.y, m_Viewer.z, 1.0f));
    SetTransposed(d, 33, world);
    // Without a pixel shader the texture stage states set by each way decide the colour.
    d->SetPixelShader(nullptr);
    // The start of a band 1000 units long that ends at the draw distance, and the reciprocal of
    // that length. A distance of 1500 gives (500, 0.001, 1500, 1500); a distance below 1000 makes
    // the start negative.
    SetConstant(d, 37,
                D3DXVECTOR4(m_MaxDrawDistance - 1000.0f, 0.001f, m_MaxDrawDistance, m_MaxDrawDistance));
    SetConstant(d, 38, m_Ambient);
}

void GrassArea::SetProjectionConstants(IDirect3DVertexShader9* shader,
                                       IDirect3DVertexDeclaration9* declaration, const DrawContext& context)
{
    SetShaderConstants(context);
    // Must follow SetShaderConstants: the matrix takes registers 27 to 30 and so replaces the
    // constant in 27, both fog vectors in 28 and 29 and the first fog colour in 30.
    SetTransposed(m_pDevice, 27, m_ProjectionMatrix);
    m_pDevice->SetVertexShader(shader);
    m_pDevice->SetVertexDeclaration(declaration);
}

// Draws with the sample's map on stage 0 and the surface's light map on stage 1. The states set
// through the resource manager are bracketed by PushStates and PopStates, so every path between
// them has to reach the pop.
void GrassArea::RenderWithWaveShader(IDirect3DVertexShader9* shader, const DrawContext& context,
                                     const D3DXPLANE* planes)
{
    CResourceManager* rm = m_pResourceManager;
    rm->PushStates();
    rm->SetRenderState(D3DRS_LIGHTING, TRUE);
    rm->SetRenderState(D3DRS_AMBIENT, m_pScene ? m_pScene->GetAmbientColor() : 0);
    // The material goes first, so that the stage and render states set below override whatever it
    // applies.
    if (m_pSampleMaterial)
        m_pSampleMaterial->Apply(m_pDevice, 0, context);
    SetSampleMapStage(0);
    rm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    rm->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
    // Scales the product by four, so a map value of 0.5 with a diffuse value of 0.25 gives 0.5.
    // The light map stage scales by two, which makes 0.5 in the light map neutral.
    rm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE4X);
    rm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    rm->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
    rm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    SetLightMapStage(1);
    rm->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    rm->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TEXTURE);
    rm->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
    rm->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    rm->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    rm->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
    rm->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    // Blending is for soft grass only, but the alpha test and depth writes stay on either way, so
    // the cut-out parts of a blade never reach the depth buffer.
    rm->SetRenderState(D3DRS_ALPHABLENDENABLE, m_bSoftGrass);
    rm->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    rm->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    IDirect3DVertexDeclaration9* declaration = m_pController->GetVertexDeclaration();
    SetShaderConstants(context);
    m_pDevice->SetVertexShader(shader);
    m_pDevice->SetVertexDeclaration(declaration);
    DrawSubAreas(planes);
    // The shader and textures were set on the device directly, not through the resource manager,
    // so they are cleared by hand.
    m_pDevice->SetVertexShader(nullptr);
    for (DWORD s = 0; s < 2; ++s)
        m_pDevice->SetTexture(s, nullptr);
    rm->PopStates();
    m_LastWay = Way::WaveShader;
}

// The way that needs no vertex shader, and the fallback of the others. The grass has no waves and
// no light map here, only the lit colour times the sample's map.
void GrassArea::RenderFixedFunction(const DrawContext& context, const D3DXPLANE* planes)
{
    CResourceManager* rm = m_pResourceManager;
    rm->PushStates();
    rm->SetRenderState(D3DRS_LIGHTING, TRUE);
    rm->SetRenderState(D3DRS_AMBIENT, m_pScene ? m_pScene->GetAmbientColor() : 0);
    if (m_pSampleMaterial)
        m_pSampleMaterial->Apply(m_pDevice, 0, context);
    SetModulatedSampleStage();
    rm->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    if (m_pSampleMaterial)
        rm->SetRenderState(D3DRS_ALPHAREF, static_cast<DWORD>(m_pSampleMaterial->GetAlphaRef()));
    // Forces blending off for hard grass. For soft grass the blend state is left as it stands
    // after the material was applied.
    if (!m_bSoftGrass)
        rm->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    // The stream holds the baked 24-byte vertices, whatever the sample's own format:
    // the declared format is the one of the data.
    m_pDevice->SetFVF(kVertexFVF);
    m_pDevice->SetVertexShader(nullptr);
    const D3DXMATRIX& world = m_Params.surfaceObject->GetWorldMatrix();
    // Only the world matrix is set here; view and projection were put on the device by Render.
    rm->SetTransform(D3DTS_WORLD, &world);
    DrawSubAreas(planes);
    m_pDevice->SetTexture(0, nullptr);
    rm->PopStates();
    m_LastWay = Way::FixedFunction;
}

// Darkens the grass with the projection texture, in two passes or in one. Both share the stages
// that combine light map and shadow; they differ in what is done with the result.
void GrassArea::RenderProjectionShadows(const DrawContext& context, const D3DXPLANE* planes)
{
    CResourceManager* rm = m_pResourceManager;
    IDirect3DVertexShader9* wave = m_pController->GetFogVertexShader();
    IDirect3DVertexShader9* projection = m_pController->GetProjShadowsVertexShader();
    // Stages 0 to 2 yield the darker of light map L and projection P. Stage 1 computes L - P, held
    // at 0 or above, and stage 2 subtracts that from L. L = 0.8 and P = 0.3 give 0.5, then 0.3; L
    // = 0.2 and P = 0.6 give 0, then 0.2. Stage 3 gets only the sample's map, and its operations
    // are set by each caller.
    auto projectionStages = [&]() {
        ApplyMaterialColours();
        SetLightMapStage(0);
        rm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        rm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        rm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        rm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        m_pDevice->SetTexture(1, m_pProjectionTexture);
        rm->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
        // Clamped, so that grass beyond the projected image takes its border value instead of a
        // repeated shadow.
        rm->SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        rm->SetSamplerState(1, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
        rm->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
        rm->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TEXTURE);
        rm->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SUBTRACT);
        rm->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        rm->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        SetLightMapStage(2);
        rm->SetTextureStageState(2, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        rm->SetTextureStageState(2, D3DTSS_COLORARG2, D3DTA_CURRENT);
        rm->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_SUBTRACT);
        rm->SetTextureStageState(2, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        rm->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        SetSampleMapStage(3);
    };
    const DWORD alphaRef = m_pSampleMaterial ? static_cast<DWORD>(m_pSampleMaterial->GetAlphaRef()) : 0;
    if (m_bUseDoublePass)
    {
        // Both passes are needed for a right result, so one missing shader sends the whole area to
        // fixed function. This happens before any state is pushed, and that way records itself in
        // m_LastWay.
        if (!wave || !projection)
        {
            RenderFixedFunction(context, planes);
            return;
        }
        // The first pass draws the grass itself, waving and lit, but without light map or shadow.
        rm->PushStates();
        rm->SetRenderState(D3DRS_LIGHTING, TRUE);
        rm->SetRenderState(D3DRS_AMBIENT, m_pScene ? m_pScene->GetAmbientColor() : 0);
        IDirect3DVertexDeclaration9* declaration = m_pController->GetVertexDeclaration();
        SetShaderConstants(context);
        m_pDevice->SetVertexShader(wave);
        m_pDevice->SetVertexDeclaration(declaration);
        SetModulatedSampleStage();
        // Blades are drawn from both sides, here and in the second pass.
        rm->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        rm->SetRenderState(D3DRS_ALPHAREF, alphaRef);
        rm->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        rm->SetRenderState(D3DRS_ALPHABLENDENABLE, m_bSoftGrass);
        rm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        rm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        DrawSubAreas(planes);
        rm->PopStates();

        // The second pass draws the same sub areas over the first. It starts from the restored
        // states, so nothing set for the first pass carries over.
        rm->PushStates();
        rm->SetRenderState(D3DRS_LIGHTING, TRUE);
        rm->SetRenderState(D3DRS_AMBIENT, m_pScene ? m_pScene->GetAmbientColor() : 0);
        SetProjectionConstants(projection, declaration, context);
        projectionStages();
        // The colour stays the combined light and shadow. The sample's map supplies only its
        // alpha, so the alpha test cuts the darkening to the same blade shapes as in the first
        // pass.
        rm->SetTextureStageState(3, D3DTSS_COLORARG1, D3DTA_CURRENT);
        rm->SetTextureStageState(3, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        rm->SetTextureStageState(3, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        rm->SetTextureStageState(3, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        rm->SetTextureStageState(4, D3DTSS_COLOROP, D3DTOP_DISABLE);
        rm->SetTextureStageState(4, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        rm->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        rm->SetRenderState(D3DRS_ALPHAREF, alphaRef);
        rm->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        rm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        // Source times destination plus destination times source gives twice their product. A
        // source of 0.5 leaves a pixel as it is, and 0.25 turns 0.6 into 0.3.
        rm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_DESTCOLOR);
        rm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCCOLOR);
        DrawSubAreas(planes);
        rm->PopStates();
        m_LastWay = Way::ProjectionTwoPasses;
    }
    else
    {
        // One pass needs only the projection shader, so a missing wave shader does not matter
        // here.
        if (!projection)
        {
            RenderFixedFunction(context, planes);
            return;
        }
        rm->PushStates();
        rm->SetRenderState(D3DRS_LIGHTING, TRUE);
        rm->SetRenderState(D3DRS_AMBIENT, m_pScene ? m_pScene->GetAmbientColor() : 0);
        rm->SetRenderState(D3DRS_ALPHAREF, alphaRef);
        rm->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        projectionStages();
        rm->SetTextureStageState(3, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        rm->SetTextureStageState(3, D3DTSS_COLORARG2, D3DTA_CURRENT);
        // Folds both passes into one: twice the light and shadow value times the sample's map,
        // then on stage 4 four times that times the diffuse colour from the shader. With 0.5 for
        // light, 0.5 for the map and 0.25 for diffuse the result is 0.5.
        rm->SetTextureStageState(3, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
        rm->SetTextureStageState(3, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        rm->SetTextureStageState(3, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        rm->SetTextureStageState(4, D3DTSS_COLORARG1, D3DTA_CURRENT);
        rm->SetTextureStageState(4, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        rm->SetTextureStageState(4, D3DTSS_COLOROP, D3DTOP_MODULATE4X);
        rm->SetTextureStageState(4, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
        rm->SetTextureStageState(4, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        rm->SetTextureStageState(5, D3DTSS_COLOROP, D3DTOP_DISABLE);
        rm->SetTextureStageState(5, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        rm->SetRenderState(D3DRS_ALPHABLENDENABLE, m_bSoftGrass);
        rm->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        rm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        rm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        SetProjectionConstants(projection, m_pController->GetVertexDeclaration(), context);
        DrawSubAreas(planes);
        rm->PopStates();
        m_LastWay = Way::ProjectionOnePass;
    }
    m_pDevice->SetVertexShader(nullptr);
    // Stages 0 to 3 are the ones that had textures bound; stage 4 works on the diffuse colour
    // alone.
    for (DWORD s = 0; s < 4; ++s)
        m_pDevice->SetTexture(s, nullptr);
}

// Draws the sub areas that are near enough and in view, with one call each. The shader, the
// declaration or format and the stages must be set before; all four ways end here.
void GrassArea::DrawSubAreas(const D3DXPLANE* planes)
{
    // Stage j reads coordinate set j, so the shaders must write their sets in stage order.
    for (DWORD j = 0; j < 4; ++j)
        m_pResourceManager->SetTextureStageState(j, D3DTSS_TEXCOORDINDEX, j);
    // The draws below go straight to the device, so the states set through the resource manager
    // have to be flushed first.
    m_pResourceManager->FlushStates();
    bool bound = false;
    UINT first = 0;
    for (auto& s : m_SubAreas)
    {
        const UINT count = static_cast<UINT>(s->GetInstanceCount());
        // The cheaper distance test comes first, and a sub area beyond the draw distance is not
        // tested against the frustum. Without culling the planes are not looked at.
        if (m_MaxDrawDistance > s->GetDistance() && (!m_bFrustumCulling || s->TestFrustum(planes)))
        {
            // The buffers are updated and bound at the first sub area that passes, so an area with
            // nothing to draw uploads nothing.
            if (!bound)
            {
                m_IndexRange->Update();
                m_pDevice->SetIndices(m_IndexRange->GetBuffer());
                m_VertexRange->Update();
                // The stream starts at the range's own offset, so the indices count from the
                // area's first vertex and the base vertex is 0.
                m_pDevice->SetStreamSource(0, m_VertexRange->GetBuffer(), m_VertexRange->GetOffset(),
                                           kVertexSize);
                bound = true;
            }
            CResourceManager::Instance()->CountDeviceDraw();
            // The start index skips the instances of all earlier sub areas. With 10 instances
            // before it and 6 indices per sample, a sub area starts 60 indices into the range; its
            // own 20 instances of 2 triangles draw 40.
            m_pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, static_cast<UINT>(m_TotalVertices),
                                            m_IndexRange->GetStartIndex() + first * m_IndicesPerSample,
                                            count * static_cast<UINT>(m_TrianglesPerSample));
            ++m_SubAreasDrawn;
        }
        // Advances for skipped sub areas too, otherwise the later ones would draw the wrong part
        // of the index range.
        first += count;
    }
}
