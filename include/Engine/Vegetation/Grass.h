// Grass: many copies of a small sample object (one mesh with an alpha-tested texture)
// scattered over surface objects of the scene. The controller finds surfaces
// ("Grass_Surface%02i") and samples ("Grass_Sample%02i") by name, makes one area per
// (surface, sample) pair the tuning values enable, and owns what the areas share:
// the walkable surfaces, the two wave vertex shaders and their declaration, the fog
// records, the quality level and the tuning values. An area bakes all its copies
// into one vertex range and one index range, grouped into a grid of sub-areas that
// are culled one by one. Z is up; x and y span the grass grids. Main thread only.
//
// Lifetime: the scene, the caps and the tuning control must outlive the controller.
// The controller takes its surfaces and samples out of the scene's drawing and gives
// them back (not drawn) when it is destroyed; its tuning handlers go with it.
#pragma once

#include "Engine/Graphics/BufferManager.h"
#include "Engine/Graphics/DXUtil.h"
#include "Engine/Utils/Timer.h"

#include <d3d9.h>
#include <d3dx9.h>

#include <cfloat>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CResourceManager;
class GeomObject;
class GrassArea;
class GrassController;
class Material;
class Object;
class Scene;
class Surface;
class TuningControl;
struct DrawContext;
struct SceneView;

using FogParams = DXUtil::FogParams;

// One copy of the sample: the ground point (world space) and its scale.
struct GrassInstance
{
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float scale = 0.0f;
};

// The description an area is generated from.
struct GrassAreaParams
{
    GrassAreaParams() = default;
    GrassAreaParams(const GrassAreaParams&) = delete;
    GrassAreaParams& operator=(const GrassAreaParams&) = delete;
    ~GrassAreaParams();
    // Copies every field; the height map is shared (one more reference).
    void CopyFrom(const GrassAreaParams& other);

    // The checks of generation, first failure logged; loads the height map when
    // missing.
    bool IsValid(IDirect3DDevice9* device);
    // Decodes the height-map file (through the main storage) into a system-memory
    // A8R8G8B8 texture; false with a log line when the file is missing or does not
    // decode.
    bool LoadHeightMap(IDirect3DDevice9* device);
    // Locks level 0 of the height map; a map given in a format whose texels cannot be
    // read stays unlocked.
    bool LockHeightMap(IDirect3DDevice9* device);
    void UnlockHeightMap();
    void ReleaseHeightMap();
    // The red channel (0 ... 1) at (u, v); 1 while the map is not locked.
    float SampleHeightMap(float u, float v) const;

    GeomObject* sample = nullptr;
    GeomObject* surfaceObject = nullptr;
    Surface* walkableSurface = nullptr;
    int heightCells = 0;
    int widthCells = 0;
    float grassPerCell = 0.0f;
    int heightSubAreas = 1;
    int widthSubAreas = 1;
    int minHeight = 0;
    float totalScale = 1.0f;
    float maxScaleDelta = 0.0f;
    std::string heightMapName;
    IDirect3DTexture9* heightMap = nullptr;
    bool heightMapLocked = false;
    D3DLOCKED_RECT lockedRect = {};
    D3DSURFACE_DESC surfaceDesc = {};
    IDirect3DSurface9* lockedLevel = nullptr;
};

// One cell of an area's sub-area grid: its instances (during generation), box and
// the place of its copies in the area's buffers.
class GrassSubArea
{
public:
    GrassSubArea(GrassArea* area, Scene* scene, float xMin, float yMin, float xMax, float yMax);

    void AddInstance(const GrassInstance& instance);
    bool Contains(float x, float y) const;
    // The box grown by half the sample's larger horizontal extent, up to the sample's
    // height above the highest instance.
    void ComputeCorners(GeomObject* sample);
    void UpdateDistance(const D3DXVECTOR3& viewer);
    bool TestFrustum(const D3DXPLANE planes[6]);
    const GrassInstance* GetInstance(int index) const;
    void Clear() { m_Instances.clear(); }
    void DrawDebug() const;

    int GetInstanceCount() const { return m_Count; }
    const std::vector<GrassInstance>& GetInstances() const { return m_Instances; }
    const std::vector<D3DXVECTOR3>& GetCorners() const { return m_Corners; }
    float GetDistance() const { return m_Distance; }
    bool IsVisible() const { return m_bVisible; }
    float GetZMin() const { return m_ZMin; }
    float GetZMax() const { return m_ZMax; }

private:
    Scene* m_pScene;
    GrassArea* m_pArea;
    int m_Count = 0;
    std::vector<GrassInstance> m_Instances;
    float m_XMin, m_YMin, m_ZMin = FLT_MAX;
    float m_XMax, m_YMax, m_ZMax = FLT_MIN;
    std::vector<D3DXVECTOR3> m_Corners;
    bool m_bVisible = true;
    float m_Distance = FLT_MAX;
};

// Corners of an axis box in the order the culling and the debug drawing use.
void BoxCorners(const D3DXVECTOR3& min, const D3DXVECTOR3& max, std::vector<D3DXVECTOR3>& out);
// Visible unless some plane has no corner strictly in front of it; no corners: not
// visible.
bool BoxInFrustum(const std::vector<D3DXVECTOR3>& corners, const D3DXPLANE planes[6]);

class GrassArea
{
public:
    // The vertex format of the baked copies: position and (u, v, scale).
    static constexpr DWORD kVertexFVF = D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0);
    static constexpr int kVertexSize = 24;

    enum class Way
    {
        None,
        WaveShader,
        FixedFunction,
        ProjectionTwoPasses,
        ProjectionOnePass,
    };

    GrassArea(GrassController* controller, Scene* scene, const D3DCAPS9* caps);
    ~GrassArea();
    GrassArea(const GrassArea&) = delete;
    GrassArea& operator=(const GrassArea&) = delete;

    bool Generate(const GrassAreaParams& params);
    bool Recreate(const GrassAreaParams& params);

    void UpdateViewer(const D3DXVECTOR3& viewer);
    // Draws the area seen from `view`: culled against its frustum (none without one),
    // the shader constants and the sample material's values from it, the view published
    // meanwhile for the fixed-function draws.
    void Render(bool useShaders, const SceneView& view);
    void SortByDistance(const D3DXVECTOR3& point, bool farthestFirst);
    void DrawDebug() const;
    // The value of the height map at a point and whether grass may grow there. The
    // map is read only while generation holds it locked; otherwise the value is 1.
    bool IsGrassAllowedAt(const D3DXVECTOR3& point, float* value) const;
    // A height-map coordinate folded into [0, 1] by mirroring at both ends.
    static float FoldCoordinate(float t);

    const GrassAreaParams& GetParams() const { return m_Params; }
    Surface* GetWalkableSurface() const { return m_pSurface; }
    std::string GetSurfaceObjectName() const;
    float GetDistance() const { return m_Distance; }
    int GetSubAreasDrawn() const { return m_SubAreasDrawn; }
    bool IsVisible() const { return m_bVisible; }
    bool IsGenerated() const { return m_bGenerated; }
    bool IsShown() const { return m_bShown; }
    int GetSubAreaCount() const { return static_cast<int>(m_SubAreas.size()); }
    GrassSubArea* GetSubArea(int i) const { return m_SubAreas[i].get(); }
    int GetTotalVertices() const { return m_TotalVertices; }
    int GetTotalTriangles() const { return m_TotalTriangles; }
    int GetInstanceCount() const;
    int GetIndexSize() const { return m_IndexSize; }
    D3DFORMAT GetIndexFormat() const { return m_IndexFormat; }
    int GetVerticesPerSample() const { return m_VerticesPerSample; }
    const std::vector<D3DXVECTOR3>& GetCorners() const { return m_Corners; }
    // The way the last Render drew (None when it drew nothing).
    Way GetLastWay() const { return m_LastWay; }
    const std::shared_ptr<CManagedIndexBuffer>& GetIndexRange() const { return m_IndexRange; }
    const std::shared_ptr<CManagedVertexBuffer>& GetVertexRange() const { return m_VertexRange; }

    void SetFrustumCulling(bool on) { m_bFrustumCulling = on; }
    void SetSoftGrass(bool on) { m_bSoftGrass = on; }
    void SetMaxDrawDistance(float distance) { m_MaxDrawDistance = distance; }
    void SetProjectionShadowTexture(IDirect3DTexture9* texture) { m_pProjectionTexture = texture; }
    void SetProjectionTextureMatrix(const D3DXMATRIX& m) { m_ProjectionMatrix = m; }
    void SetUseProjectionShadows(bool on)
    {
        m_bUseProjectionShadows = on;
        m_bChanged = true;
    }
    void SetUseDoublePassRendering(bool on)
    {
        m_bUseDoublePass = on;
        m_bChanged = true;
    }
    bool GetUseProjectionShadows() const { return m_bUseProjectionShadows; }
    bool GetUseDoublePassRendering() const { return m_bUseDoublePass; }
    bool GetFrustumCulling() const { return m_bFrustumCulling; }
    bool GetSoftGrass() const { return m_bSoftGrass; }
    float GetMaxDrawDistance() const { return m_MaxDrawDistance; }
    // Wave constants: 0 ... 2 distortion X, Y, Z; 3, 4 direction X, Y; 5 speed;
    // 6 lighting wave scale; 7 lighting scale bias.
    enum WaveConstant
    {
        kDistortX,
        kDistortY,
        kDistortZ,
        kDirX,
        kDirY,
        kSpeed,
        kLightingWaveScale,
        kLightingScaleBias,
        kWaveConstantCount
    };
    void SetWaveConstant(WaveConstant which, const D3DXVECTOR4& value) { m_Wave[which] = value; }
    const D3DXVECTOR4& GetWaveConstant(WaveConstant which) const { return m_Wave[which]; }
    void SetAmbientColor(const D3DXVECTOR4& colour) { m_Ambient = colour; }
    const D3DXVECTOR4& GetAmbientColor() const { return m_Ambient; }
    void Show() { m_bShown = true; }

private:
    friend class GrassController;

    bool Prepare();
    bool PlaceInstances();
    void AppendInstance(float scale, const D3DXVECTOR3& ground, int copy);
    bool CreateBuffers();
    void ReleaseTemporaries();
    void ComputeBounds();
    void RemoveEmptySubAreas();
    void ReleaseGeometry();
    // The texture of a material map (through the controller's texture lookup).
    IDirect3DBaseTexture9* MapTexture(Material* material, int mapId) const;

    void SetShaderConstants(const DrawContext& context);
    void SetProjectionConstants(IDirect3DVertexShader9* shader, IDirect3DVertexDeclaration9* declaration,
                                const DrawContext& context);
    void ApplyMaterialColours();
    void SetSampleMapStage(DWORD stage);
    void SetModulatedSampleStage();
    void SetLightMapStage(DWORD stage);
    // `planes`: the view's frustum, or null when it has none.
    void RenderWithWaveShader(IDirect3DVertexShader9* shader, const DrawContext& context,
                              const D3DXPLANE* planes);
    void RenderFixedFunction(const DrawContext& context, const D3DXPLANE* planes);
    void RenderProjectionShadows(const DrawContext& context, const D3DXPLANE* planes);
    void DrawSubAreas(const D3DXPLANE* planes);

    GrassController* m_pController;
    Surface* m_pSurface = nullptr;
    CResourceManager* m_pResourceManager;
    IDirect3DDevice9* m_pDevice;
    const D3DCAPS9* m_pCaps;
    GrassAreaParams m_Params;
    D3DXVECTOR4 m_Wave[kWaveConstantCount] = {};
    Scene* m_pScene;

    std::vector<std::uint8_t> m_SampleVertices, m_AllVertices;
    std::shared_ptr<CManagedVertexBuffer> m_VertexRange;
    DWORD m_SampleFVF = 0;
    int m_TrianglesPerSample = 0, m_TotalTriangles = 0;
    int m_VerticesPerSample = 0, m_TotalVertices = 0;
    std::size_t m_TotalVertexBytes = 0;
    std::vector<std::uint8_t> m_SampleIndices, m_AllIndices;
    std::shared_ptr<CManagedIndexBuffer> m_IndexRange;
    D3DFORMAT m_IndexFormat = D3DFMT_INDEX16;
    int m_IndexSize = 2;
    int m_IndicesPerSample = 0;
    std::size_t m_TotalIndexBytes = 0;

    Material* m_pSampleMaterial = nullptr;
    Material* m_pSurfaceMaterial = nullptr;
    bool m_bGenerated = false;
    D3DXVECTOR3 m_SurfacePosition = {0, 0, 0};
    float m_Distance = 0.0f;
    D3DXVECTOR3 m_Viewer = {0, 0, 0};
    bool m_bUseProjectionShadows = false;
    bool m_bUseDoublePass = false;
    FogParams m_Fog, m_Fog2;
    CLocalTimer m_Timer;
    float m_Time = 0.0f;
    bool m_bShown = false, m_bChanged = true, m_bFrustumCulling = false, m_bVisible = true;
    std::vector<D3DXVECTOR3> m_Corners;
    std::vector<std::unique_ptr<GrassSubArea>> m_SubAreas;
    int m_SubAreasDrawn = 0;
    bool m_bSoftGrass = false;
    float m_MaxDrawDistance = FLT_MAX;
    IDirect3DTexture9* m_pProjectionTexture = nullptr;
    D3DXMATRIX m_ProjectionMatrix;
    D3DXVECTOR4 m_Ambient = {0.25f, 0.25f, 0.25f, 1.0f};
    Way m_LastWay = Way::None;
};

class GrassController
{
public:
    static constexpr int kMaxQuality = 4;

    GrassController(Scene* scene, const D3DCAPS9* caps, TuningControl* tuning, const std::string& prefix,
                    int quality, const std::string& ambientName);
    // An empty controller: no tuning values, no areas.
    GrassController(Scene* scene, const D3DCAPS9* caps);
    ~GrassController();
    GrassController(const GrassController&) = delete;
    GrassController& operator=(const GrassController&) = delete;

    void LoadAreas(int quality);
    void AddArea(GeomObject* surface, GeomObject* sample, int sampleIndex, const std::string& heightMapName,
                 int quality);
    GrassArea* CreateArea(const GrassAreaParams& params);
    Surface* GetSurface(GeomObject* surfaceObject, int widthCells, int heightCells);
    void SetQuality(int quality);
    int GetQuality() const { return m_Quality; }

    // ---- Tuning values
    void BindTuningValues();
    void EnsureQualityValues(const std::string& pairName);
    void DeriveQualityLevels();

    // ---- Drawing
    // The areas farthest first, measured from the view's eye, each drawn seen from the
    // view (GrassArea::Render).
    void Render(bool useShaders, const SceneView& view);
    void SortByDistance(const D3DXVECTOR3& point, bool farthestFirst);
    void DrawDebug() const;
    void SetFog(const FogParams& fog);
    void SetSecondFog(const FogParams& fog) { m_Fog2 = fog; }
    const FogParams& GetFog() const { return m_Fog; }
    const FogParams& GetSecondFog() const { return m_Fog2; }
    IDirect3DVertexShader9* GetFogVertexShader();
    IDirect3DVertexShader9* GetProjShadowsVertexShader();
    IDirect3DVertexDeclaration9* GetVertexDeclaration();
    // The shader file names for the current fog mode.
    const char* GetFogVertexShaderName() const;
    const char* GetProjShadowsVertexShaderName() const;
    // A texture named by a material map: the scene's when it has it, else decoded
    // once through the main storage and kept; null when neither has it.
    IDirect3DBaseTexture9* FindTexture(const std::string& name, int mapId);

    // ---- Areas
    GrassArea* FindArea(const std::string& surfaceName) const;
    int GetAreaCount() const { return static_cast<int>(m_Areas.size()); }
    GrassArea* GetArea(int index) const;
    const std::vector<GeomObject*>& GetSurfaces() const { return m_Surfaces; }
    const std::vector<GeomObject*>& GetSamples() const { return m_Samples; }
    Scene* GetScene() const { return m_pScene; }
    const std::string& GetPrefix() const { return m_Prefix; }
    const std::string& GetAmbientName() const { return m_AmbientName; }

    // ---- Setters applied to every area
    void SetWaveConstant(GrassArea::WaveConstant which, const D3DXVECTOR4& value);
    void SetAmbientColor(const D3DXVECTOR4& colour);
    void SetMaxDrawDistance(float distance);
    void SetFrustumCulling(bool on);
    void SetUseProjectionShadows(bool on);
    void SetUseDoublePassRendering(bool on);
    void SetSoftGrass(bool on);

private:
    struct SurfaceCacheEntry
    {
        std::unique_ptr<Surface> surface;
        int widthCells = 0, heightCells = 0;
    };

    IDirect3DVertexShader9* LoadVertexShader(const char* fileName);
    void FindObjects(const char* format, std::vector<GeomObject*>& out);
    void TakeOutOfDrawing(Object* object);
    void DeleteAreas();
    float ReadValue(const std::string& name, float defaultValue);
    std::string PairName(GeomObject* surface, int sampleIndex) const;

    TuningControl* m_pTuning = nullptr;
    int m_Quality = 0;
    std::string m_Prefix;
    std::string m_AmbientName;
    Scene* m_pScene;
    FogParams m_Fog, m_Fog2;
    const D3DCAPS9* m_pCaps;
    std::vector<std::unique_ptr<GrassArea>> m_Areas;
    IDirect3DVertexShader9* m_pFogShader = nullptr;
    IDirect3DVertexShader9* m_pProjShader = nullptr;
    IDirect3DVertexDeclaration9* m_pDeclaration = nullptr;
    std::map<GeomObject*, SurfaceCacheEntry> m_SurfaceCache;
    std::vector<GeomObject*> m_Surfaces;
    std::vector<GeomObject*> m_Samples;
    std::vector<Object*> m_Taken;
    std::map<std::string, IDirect3DBaseTexture9*> m_Textures;
    bool m_bHandlersBound = false;
};
