// The shore scene as the renderer loads it: every camera sees a textured frame close to
// its reference picture, sea, beach, ruins and sky each fill a fair share of the views,
// the sea bottom, sand, rock and foliage show in their own colours and not in the
// missing-texture checker's, nothing logs an error, and the load and frame figures are
// reported.
#include "Engine/Tuning/TuningControl.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/TexMap.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Timer.h"
#include "Engine/Scene/DrawContext.h"
#include "Engine/Scene/PublishedView.h"
#include "TestDevice.h"

#include <d3d9.h>
#include <d3dx9.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{

constexpr UINT kWidth = 1024;
constexpr UINT kHeight = 576;
// Reference pictures are kept small: an eighth of the frame each way.
constexpr UINT kReferenceScale = 8;
constexpr D3DCOLOR kClearColor = D3DCOLOR_XRGB(255, 0, 255);

// The frame of every view: a hidden window of its own size (not the screen's).
constexpr TestDevice::Shape kShape = {kWidth, kHeight, false};

struct FrameShares
{
    double drawn = 0.0;         // pixels that differ from the clear colour
    double largestColour = 1.0; // pixels of the frame's most common colour
};

// Saves the frame and measures how much of it was drawn and how varied it is.
FrameShares MeasureFrame(IDirect3DDevice9* device, const std::string& pngName)
{
    FrameShares shares;
    IDirect3DSurface9* backBuffer = nullptr;
    if (FAILED(device->GetRenderTarget(0, &backBuffer)))
        return shares;
    D3DXSaveSurfaceToFileA(pngName.c_str(), D3DXIFF_PNG, backBuffer, nullptr, nullptr);
    const TestDevice::Pixels frame = TestDevice::ReadSurface(device, backBuffer);
    backBuffer->Release();
    std::size_t drawn = 0, largest = 0;
    std::map<std::uint32_t, std::size_t> colours;
    for (std::uint32_t pixel : frame.data)
    {
        const std::uint32_t colour = pixel & 0xFFFFFF;
        if (colour != (kClearColor & 0xFFFFFF))
            ++drawn;
        largest = std::max(largest, ++colours[colour]);
    }
    const double pixels = static_cast<double>(frame.width) * frame.height;
    shares.drawn = static_cast<double>(drawn) / pixels;
    shares.largestColour = static_cast<double>(largest) / pixels;
    return shares;
}

// What an identification frame tells apart: every drawn object is painted flat in the
// colour of its kind, so counting colours gives each kind's share of the view.
enum Kind
{
    KindSea,
    KindBeach,
    KindRuins,
    KindSky,
    KindRock,
    KindFoliage,
    KindBottom,
    KindOther,
    KindNone, // the clear colour, or a colour no kind paints
    KindCount
};

const char* const kKindNames[KindCount] = {"sea",     "beach",  "ruins", "sky", "rock",
                                           "foliage", "bottom", "other", "none"};
const D3DCOLOR kKindColours[KindOther + 1] = {D3DCOLOR_XRGB(0, 0, 255),     D3DCOLOR_XRGB(255, 255, 0),
                                              D3DCOLOR_XRGB(255, 0, 0),     D3DCOLOR_XRGB(0, 255, 255),
                                              D3DCOLOR_XRGB(128, 128, 128), D3DCOLOR_XRGB(0, 128, 0),
                                              D3DCOLOR_XRGB(0, 0, 128),     D3DCOLOR_XRGB(0, 255, 0)};

using KindShares = std::array<double, KindCount>;

Kind KindOfObject(const std::string& name)
{
    static const std::map<std::string, Kind> named = {
        {"Water01", KindSea},    {"Sand01", KindBeach},   {"Beach01", KindBeach},
        {"Temple01", KindRuins}, {"Temple02", KindRuins}, {"Temple03", KindRuins},
        {"Sphinx01", KindRuins}, {"Sky01", KindSky},      {"Sun01", KindSky}};
    const auto found = named.find(name);
    if (found != named.end())
        return found->second;
    if (name.rfind("Sand", 0) == 0 || name.rfind("Beach", 0) == 0)
        return KindBeach;
    if (name.rfind("Cliff", 0) == 0 || name.rfind("Rock", 0) == 0)
        return KindRock;
    if (name.rfind("Palm_leaves", 0) == 0 || name.rfind("Bush", 0) == 0 || name.rfind("Jungle", 0) == 0)
        return KindFoliage;
    if (name.rfind("Bottom", 0) == 0)
        return KindBottom;
    return KindOther;
}

// The least share (in %) of sea, beach, ruins and sky each camera's view must hold: about
// half of what the views were measured to show, so a camera that drifts, a missing object
// or a wrongly placed one fails while small animation changes pass.
struct ViewExpectation
{
    const char* camera;
    double sea, beach, ruins, sky;
};
const ViewExpectation kViews[] = {{"Camera01", 20.0, 0.0, 0.0, 20.0},
                                  {"Camera02", 15.0, 2.0, 1.0, 10.0},
                                  {"Camera03", 0.0, 3.0, 15.0, 10.0},
                                  {"Camera04", 10.0, 2.0, 0.0, 20.0},
                                  {"Camera05", 15.0, 3.0, 0.5, 10.0},
                                  {"Camera06", 0.0, 3.0, 15.0, 5.0},
                                  {"Camera07", 20.0, 0.5, 0.0, 10.0},
                                  // Close by the glass orb before the gateway: the ruins
                                  // fill the view and the sky shows only in a corner.
                                  {"Camera08", 0.0, 7.0, 25.0, 0.0}};

// Paints every geometry object flat in its kind's colour: unlit, unfogged, unblended,
// the colour coming from the texture factor alone, without the materials' effects.
void PaintByKind(Scene& scene, CResourceManager* manager)
{
    manager->GetDevice()->SetTexture(0, nullptr);
    manager->GetDevice()->SetPixelShader(nullptr);
    manager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    manager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    manager->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    manager->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    manager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    manager->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    manager->SetRenderState(D3DRS_FOGENABLE, FALSE);
    scene.ForEachObject(".*", [](Object* object) {
        if (object->GetType() != ObjectKind::GeomObject)
            return;
        auto* geometry = static_cast<GeomObject*>(object);
        for (int i = 0; i < geometry->GetMeshCount(); ++i)
            geometry->GetMesh(i)->SetUseMaterial(false);
        geometry->SetRenderState(D3DRS_TEXTUREFACTOR, kKindColours[KindOfObject(object->GetName())]);
        geometry->SetRenderState(D3DRS_LIGHTING, FALSE);
        geometry->SetRenderState(D3DRS_FOGENABLE, FALSE);
        geometry->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
        geometry->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        geometry->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    });
}

// Saves the identification frame and counts each kind's share of it.
KindShares MeasureKinds(IDirect3DDevice9* device, const std::string& pngName)
{
    KindShares shares = {};
    IDirect3DSurface9* backBuffer = nullptr;
    if (FAILED(device->GetRenderTarget(0, &backBuffer)))
        return shares;
    D3DXSaveSurfaceToFileA(pngName.c_str(), D3DXIFF_PNG, backBuffer, nullptr, nullptr);
    const TestDevice::Pixels frame = TestDevice::ReadSurface(device, backBuffer);
    backBuffer->Release();
    std::array<std::size_t, KindCount> counts = {};
    for (std::uint32_t pixel : frame.data)
    {
        int kind = KindNone;
        for (int k = 0; k <= KindOther; ++k)
            if ((pixel & 0xFFFFFF) == (kKindColours[k] & 0xFFFFFF))
                kind = k;
        ++counts[kind];
    }
    const double pixels = static_cast<double>(frame.width) * frame.height;
    for (int k = 0; k < KindCount; ++k)
        shares[k] = static_cast<double>(counts[k]) / pixels;
    return shares;
}

// The frame shrunk to reference size: each pixel the mean of its block.
std::vector<std::uint32_t> Shrink(const TestDevice::Pixels& frame)
{
    const UINT w = frame.width / kReferenceScale, h = frame.height / kReferenceScale;
    std::vector<std::uint32_t> out(static_cast<std::size_t>(w) * h);
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x)
        {
            unsigned sum[3] = {0, 0, 0};
            for (UINT dy = 0; dy < kReferenceScale; ++dy)
                for (UINT dx = 0; dx < kReferenceScale; ++dx)
                {
                    const std::uint32_t p =
                        frame.data[(static_cast<std::size_t>(y) * kReferenceScale + dy) * frame.width +
                                   x * kReferenceScale + dx];
                    for (int c = 0; c < 3; ++c)
                        sum[c] += (p >> (16 - 8 * c)) & 0xFF;
                }
            const unsigned n = kReferenceScale * kReferenceScale;
            out[static_cast<std::size_t>(y) * w + x] =
                0xFF000000u | (sum[0] / n) << 16 | (sum[1] / n) << 8 | (sum[2] / n);
        }
    return out;
}

// Reference pictures live beside this test. With VERDALMONT_WRITE_REFERENCES set, the
// test writes them afresh (to be looked at before they are committed).
std::string ReferencePath(const std::string& camera)
{
    return std::string(VERDALMONT_REFERENCE_DIR) + "/shore-" + camera + ".png";
}

bool WritingReferences()
{
    return std::getenv("VERDALMONT_WRITE_REFERENCES") != nullptr;
}

// Saves or reads one reference picture of reference size; empty when none is stored.
std::vector<std::uint32_t> Reference(IDirect3DDevice9* device, const std::string& camera,
                                     const std::vector<std::uint32_t>& shrunk)
{
    const UINT w = kWidth / kReferenceScale, h = kHeight / kReferenceScale;
    IDirect3DSurface9* surface = nullptr;
    if (FAILED(
            device->CreateOffscreenPlainSurface(w, h, D3DFMT_X8R8G8B8, D3DPOOL_SCRATCH, &surface, nullptr)))
        return {};
    D3DLOCKED_RECT locked;
    if (WritingReferences())
    {
        surface->LockRect(&locked, nullptr, 0);
        for (UINT y = 0; y < h; ++y)
            std::memcpy(static_cast<unsigned char*>(locked.pBits) + y * locked.Pitch, &shrunk[y * w], w * 4);
        surface->UnlockRect();
        D3DXSaveSurfaceToFileA(ReferencePath(camera).c_str(), D3DXIFF_PNG, surface, nullptr, nullptr);
    }
    surface->Release();
    return TestDevice::LoadImageFile(device, ReferencePath(camera), w, h);
}

struct MeanColour
{
    double r = 0, g = 0, b = 0;
    double share = 0;
};

// The mean lit colour of each kind's pixels, the identification frame as the mask.
std::array<MeanColour, KindCount> ColoursByKind(const TestDevice::Pixels& lit,
                                                const std::vector<std::uint32_t>& ids)
{
    std::array<MeanColour, KindCount> means = {};
    std::array<std::size_t, KindCount> counts = {};
    for (std::size_t i = 0; i < lit.data.size() && i < ids.size(); ++i)
    {
        int kind = KindNone;
        for (int k = 0; k <= KindOther; ++k)
            if ((ids[i] & 0xFFFFFF) == (kKindColours[k] & 0xFFFFFF))
                kind = k;
        const std::uint32_t p = lit.data[i];
        means[kind].r += (p >> 16) & 0xFF;
        means[kind].g += (p >> 8) & 0xFF;
        means[kind].b += p & 0xFF;
        ++counts[kind];
    }
    for (int k = 0; k < KindCount; ++k)
    {
        if (counts[k])
        {
            means[k].r /= counts[k];
            means[k].g /= counts[k];
            means[k].b /= counts[k];
        }
        means[k].share = static_cast<double>(counts[k]) / static_cast<double>(lit.data.size());
    }
    return means;
}

// Why a kind's mean lit colour is not the colour of its material, or empty when it is:
// sand warm and light; the sea bottom sand and sea grass, so warm with green close to
// red; rock a neutral grey or brown, not light; foliage green; the sea blue-green.
std::string ColourFault(int kind, const MeanColour& c)
{
    const double brightest = std::max({c.r, c.g, c.b}), dullest = std::min({c.r, c.g, c.b});
    const char* why = nullptr;
    switch (kind)
    {
    case KindBeach:
        why = c.r <= c.b + 10.0 ? "not warm" : c.r + c.g + c.b <= 300.0 ? "too dark" : nullptr;
        break;
    case KindBottom:
        why = c.r <= c.b + 10.0 ? "not warm" : c.g <= 0.8 * c.r ? "short of green" : nullptr;
        break;
    case KindRock:
        why = brightest - dullest >= 0.3 * brightest ? "not grey"
              : c.r + c.g + c.b >= 600.0             ? "too light"
                                                     : nullptr;
        break;
    case KindFoliage:
        why = c.g <= c.r || c.g <= c.b ? "not green" : nullptr;
        break;
    default:
        why = c.g <= c.r || c.b <= c.r ? "not blue-green" : nullptr;
        break;
    }
    if (!why)
        return {};
    char text[96];
    std::snprintf(text, sizeof text, "mean colour %.0f %.0f %.0f is %s", c.r, c.g, c.b, why);
    return text;
}

// The views each material's colour is judged in: those where its kind fills a fair
// share of the frame (about twice the least share below, or more). The sea bottom is
// judged by its own colour, with the sea's surface taken away.
struct ColourView
{
    int kind;
    const char* camera;
    bool seaHidden;
};
const ColourView kColourViews[] = {
    {KindBeach, "Camera02", false},   {KindBeach, "Camera03", false},   {KindBeach, "Camera04", false},
    {KindBeach, "Camera05", false},   {KindBeach, "Camera06", false},   {KindBeach, "Camera08", false},
    {KindBottom, "Camera01", true},   {KindBottom, "Camera02", true},   {KindBottom, "Camera04", true},
    {KindBottom, "Camera05", true},   {KindBottom, "Camera07", true},   {KindRock, "Camera01", false},
    {KindRock, "Camera05", false},    {KindRock, "Camera06", false},    {KindRock, "Camera07", false},
    {KindFoliage, "Camera02", false}, {KindFoliage, "Camera03", false}, {KindFoliage, "Camera05", false},
    {KindFoliage, "Camera06", false}, {KindFoliage, "Camera07", false}, {KindSea, "Camera01", false},
    {KindSea, "Camera02", false},     {KindSea, "Camera04", false},     {KindSea, "Camera05", false},
    {KindSea, "Camera07", false}};
// The least share of a view a kind's pixels must fill for their mean colour to count.
constexpr double kColourShare = 0.01;

// While it lives, the diffuse images of every object of one kind are the checker that
// stands in for a missing texture; the kind's own images come back after.
class CheckerOnKind
{
public:
    CheckerOnKind(Scene& scene, int kind)
    {
        IDirect3DBaseTexture9* checker = GetFallbackTexture(&scene);
        scene.ForEachObject(".*", [&](Object* object) {
            if (object->GetType() != ObjectKind::GeomObject || KindOfObject(object->GetName()) != kind)
                return;
            auto* geometry = static_cast<GeomObject*>(object);
            for (int i = 0; i < geometry->GetMeshCount(); ++i)
            {
                Material* material = geometry->GetMesh(i)->GetMaterial();
                for (MaterialMapID id : {MaterialMapDiffuse, MaterialMapDiffuseAlpha})
                {
                    Map* map = material ? material->GetMap(id) : nullptr;
                    if (!checker || !map || map->GetTextureCount() == 0 || m_Saved.count(map))
                        continue;
                    m_Saved[map] = *map->GetTextures();
                    map->ClearTextures();
                    map->AddTexture(checker);
                }
            }
        });
    }
    ~CheckerOnKind()
    {
        for (const auto& saved : m_Saved)
        {
            saved.first->ClearTextures();
            for (IDirect3DBaseTexture9* texture : saved.second)
                saved.first->AddTexture(texture);
        }
    }
    std::size_t MapCount() const { return m_Saved.size(); }

private:
    std::map<Map*, std::vector<IDirect3DBaseTexture9*>> m_Saved;
};

// The lit look: the materials' own states over whatever an earlier pass left.
void SetLitStates(Scene& scene, CResourceManager* manager)
{
    manager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    manager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    manager->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    manager->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    manager->SetRenderState(D3DRS_LIGHTING, TRUE);
    manager->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    manager->SetRenderState(D3DRS_AMBIENT, scene.GetAmbientColor());
}

// One frame of the scene from `camera`, read back.
TestDevice::Pixels DrawView(Scene& scene, IDirect3DDevice9* device, Camera* camera)
{
    scene.SetCurrentCamera(camera);
    CResourceManager::Instance()->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClearColor, 1.0f, 0);
    if (FAILED(device->BeginScene()))
        return {};
    scene.Update();
    device->EndScene();
    return TestDevice::ReadRenderTarget(device);
}

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

struct Progress : Scene::CLoadingProgressHandler
{
    int calls = 0;
    int lastIndex = -1;
    void OnLoadingProgress(int index, int) override
    {
        ++calls;
        lastIndex = index;
    }
};

// The pixels of a render target without their alpha; empty when it cannot be read.
std::vector<std::uint32_t> ReadTarget(IDirect3DDevice9* device, IDirect3DSurface9* target)
{
    std::vector<std::uint32_t> pixels = TestDevice::ReadSurface(device, target).data;
    for (std::uint32_t& pixel : pixels)
        pixel &= 0xFFFFFF;
    return pixels;
}

std::size_t CountDifferences(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b)
{
    std::size_t count = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        count += a[i] != b[i] ? 1 : 0;
    return count;
}

bool HasErrorLine(const std::string& text)
{
    return text.find("ERROR") != std::string::npos || text.find("Error") != std::string::npos;
}

} // namespace

TEST(ShoreScene, EveryCameraSeesTheShoreWithoutErrors)
{
    IDirect3DDevice9* device = TestDevice::Get(kShape);
    ASSERT_NE(device, nullptr) << "no Direct3D 9 HAL device";
    const std::size_t mark = g_Log.GetText().size();
    // One fixed moment: waves, palms and animated maps stand still for the comparison.
    EnableDebugTimer();
    GetGlobalTimer()->SetTime(12.0);

    LARGE_INTEGER start, parsed, built;
    Scene scene(device);
    QueryPerformanceCounter(&start);
    const int items = scene.ParseFile("verdalmont.SSS");
    QueryPerformanceCounter(&parsed);
    Progress progress;
    ASSERT_TRUE(scene.Load("verdalmont.SSS", &progress));
    QueryPerformanceCounter(&built);
    ASSERT_GT(items, 0);
    EXPECT_EQ(progress.calls, items);
    EXPECT_EQ(progress.lastIndex, items - 1);

    std::vector<Camera*> cameras = scene.GetCameras();
    ASSERT_FALSE(cameras.empty());
    // Which effect each material drew with, for the record.
    std::map<std::string, int> effects;
    // Counted as the scene's first view draws them, with the scene's lights.
    const std::optional<DrawContext> firstView = DrawContext::ForView(scene.MakeView(cameras.front()));
    ASSERT_TRUE(firstView);
    scene.ForEachMaterial(".*", [&](Material* material) {
        const int passes = material->GetPassCount(*firstView);
        ++effects[material->GetEffect().GetName() + " (" + std::to_string(passes) + " passes)"];
    });
    for (const auto& entry : effects)
        std::printf("effect %s: %d materials\n", entry.first.c_str(), entry.second);
    std::printf("texture memory of the scene: %.1f MB\n", scene.GetTextureMemory() / 1048576.0);
    RecordProperty("texture_kb", static_cast<int>(scene.GetTextureMemory() / 1024));
    CResourceManager* manager = CResourceManager::Instance();
    int drawCalls = 0, triangles = 0;
    for (Camera* camera : cameras)
    {
        SCOPED_TRACE(camera->GetName());
        scene.SetCurrentCamera(camera);
        SetLitStates(scene, manager);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClearColor, 1.0f, 0);
        manager->ResetStateStatistics();
        ASSERT_TRUE(SUCCEEDED(device->BeginScene()));
        scene.Update();
        device->EndScene();
        drawCalls = manager->GetStateStatistics().meshDraws;
        triangles = manager->GetStateStatistics().meshTriangles;
        const FrameShares shares = MeasureFrame(device, "shore-" + camera->GetName() + ".png");
        std::printf(
            "camera %s: %.1f%% of the frame drawn, largest colour %.1f%%, %d draw calls, %d triangles\n",
            camera->GetName().c_str(), shares.drawn * 100.0, shares.largestColour * 100.0, drawCalls,
            triangles);
        // Sky, sea, beach and ruins fill most of every view the scene was made with, and
        // no view is one flat colour.
        EXPECT_GT(shares.drawn, 0.5);
        EXPECT_LT(shares.largestColour, 0.95);
        EXPECT_GT(drawCalls, 0);
        RecordProperty("draw_calls_" + camera->GetName(), drawCalls);

        // Close to the reviewed picture of this camera: the mean difference of the
        // shrunk frames stays small (animation and filtering move a few levels).
        const std::vector<std::uint32_t> shrunk = Shrink(TestDevice::ReadRenderTarget(device));
        const std::vector<std::uint32_t> reference = Reference(device, camera->GetName(), shrunk);
        ASSERT_FALSE(reference.empty()) << "no reference picture " << ReferencePath(camera->GetName());
        const double difference = TestDevice::MeanDifference(shrunk, reference);
        std::printf("camera %s: %.1f levels from its reference picture\n", camera->GetName().c_str(),
                    difference);
        EXPECT_LT(difference, 12.0);
    }
    // The identification pass comes after every lit frame: the flat paint stays on the objects.
    PaintByKind(scene, manager);
    KindShares total = {};
    std::printf(
        "camera      sea  beach  ruins    sky   rock  plant bottom  other   none   (%% of the frame)\n");
    for (Camera* camera : cameras)
    {
        SCOPED_TRACE(camera->GetName());
        scene.SetCurrentCamera(camera);
        manager->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClearColor, 1.0f, 0);
        ASSERT_TRUE(SUCCEEDED(device->BeginScene()));
        scene.Update();
        device->EndScene();
        const KindShares shares = MeasureKinds(device, "shore-ids-" + camera->GetName() + ".png");
        std::printf("%-8s", camera->GetName().c_str());
        for (int k = 0; k < KindCount; ++k)
        {
            std::printf(" %6.1f", shares[k] * 100.0);
            total[k] += shares[k] / static_cast<double>(cameras.size());
        }
        std::printf("\n");
        // Every drawn pixel belongs to one of the painted objects; how much sky a view
        // shows is its own expectation below.
        EXPECT_LT(shares[KindNone], 0.01);
        const auto view = std::find_if(std::begin(kViews), std::end(kViews), [&](const ViewExpectation& v) {
            return camera->GetName() == v.camera;
        });
        ASSERT_NE(view, std::end(kViews)) << "a camera the scene was not measured with";
        EXPECT_GE(shares[KindSea] * 100.0, view->sea);
        EXPECT_GE(shares[KindBeach] * 100.0, view->beach);
        EXPECT_GE(shares[KindRuins] * 100.0, view->ruins);
        EXPECT_GE(shares[KindSky] * 100.0, view->sky);
    }
    std::printf("%-8s", "all");
    for (int k = 0; k < KindCount; ++k)
        std::printf(" %6.1f", total[k] * 100.0);
    std::printf("\n");
    // Across all the views the sea, the beach and the ruins are each plainly on show.
    EXPECT_GT(total[KindSea], 0.01);
    EXPECT_GT(total[KindBeach], 0.01);
    EXPECT_GT(total[KindRuins], 0.01);

    std::printf("shore scene: %d items, parsed in %.3f s, built in %.3f s\n", items, Seconds(start, parsed),
                Seconds(parsed, built));
    RecordProperty("parse_ms", static_cast<int>(Seconds(start, parsed) * 1000));
    RecordProperty("build_ms", static_cast<int>(Seconds(parsed, built) * 1000));
    RecordProperty("draw_calls", drawCalls);
    RecordProperty("triangles", triangles);

    const std::string log = g_Log.GetText().substr(mark);
    EXPECT_FALSE(HasErrorLine(log)) << log;
}

// Each material shows in its own colour in the views where its kind fills a fair share
// of the frame, and the same check refuses the kind drawn with the missing-texture checker.
TEST(ShoreScene, EachMaterialShowsInItsOwnColour)
{
    IDirect3DDevice9* device = TestDevice::Get(kShape);
    ASSERT_NE(device, nullptr) << "no Direct3D 9 HAL device";
    const std::size_t mark = g_Log.GetText().size();
    EnableDebugTimer();
    GetGlobalTimer()->SetTime(12.0);
    Scene scene(device);
    ASSERT_TRUE(scene.Load("verdalmont.SSS", nullptr));
    GeomObject* sea = scene.GetObjectByName("Water01");
    ASSERT_NE(sea, nullptr);
    CResourceManager* manager = CResourceManager::Instance();
    auto viewName = [](const ColourView& view) {
        return std::string(view.camera) + (view.seaHidden ? "-without-sea" : "");
    };
    auto draw = [&](const ColourView& view, const std::string& png) {
        Camera* camera = scene.GetCameraByName(view.camera);
        if (!camera)
            return TestDevice::Pixels();
        sea->SetVisible(!view.seaHidden, false);
        TestDevice::Pixels frame = DrawView(scene, device, camera);
        sea->SetVisible(true, false);
        IDirect3DSurface9* target = nullptr;
        if (SUCCEEDED(device->GetRenderTarget(0, &target)))
        {
            D3DXSaveSurfaceToFileA(png.c_str(), D3DXIFF_PNG, target, nullptr, nullptr);
            target->Release();
        }
        return frame;
    };

    // Lit, first with every texture the scene's own, then with one kind's images the checker.
    std::map<std::string, TestDevice::Pixels> lit, checkered, ids;
    SetLitStates(scene, manager);
    for (const ColourView& view : kColourViews)
        if (!lit.count(viewName(view)))
            lit[viewName(view)] = draw(view, "shore-colours-" + viewName(view) + ".png");
    for (int kind : {KindBeach, KindRock, KindFoliage, KindBottom, KindSea})
    {
        SCOPED_TRACE(kKindNames[kind]);
        const CheckerOnKind checker(scene, kind);
        EXPECT_GT(checker.MapCount(), 0u) << "no diffuse image to swap";
        for (const ColourView& view : kColourViews)
            if (view.kind == kind)
                checkered[std::string(kKindNames[kind]) + "-" + viewName(view)] = draw(
                    view, std::string("shore-checker-") + kKindNames[kind] + "-" + viewName(view) + ".png");
    }
    // The identification frames after every lit one: the flat paint stays on the objects.
    PaintByKind(scene, manager);
    for (const ColourView& view : kColourViews)
        if (!ids.count(viewName(view)))
            ids[viewName(view)] = draw(view, "shore-colours-ids-" + viewName(view) + ".png");

    for (const ColourView& view : kColourViews)
    {
        SCOPED_TRACE(viewName(view) + ", " + kKindNames[view.kind]);
        const std::vector<std::uint32_t>& id = ids[viewName(view)].data;
        const MeanColour own = ColoursByKind(lit[viewName(view)], id)[view.kind];
        const MeanColour fake = ColoursByKind(
            checkered[std::string(kKindNames[view.kind]) + "-" + viewName(view)], id)[view.kind];
        std::printf("%-20s %-8s %5.1f%% of the frame, mean colour %3.0f %3.0f %3.0f, with the checker %3.0f "
                    "%3.0f %3.0f\n",
                    viewName(view).c_str(), kKindNames[view.kind], own.share * 100.0, own.r, own.g, own.b,
                    fake.r, fake.g, fake.b);
        // A view chosen for a kind that no longer shows it fails: nothing is skipped.
        EXPECT_GE(own.share, kColourShare) << "the view shows too little of it to judge its colour";
        EXPECT_EQ(ColourFault(view.kind, own), "");
        EXPECT_NE(ColourFault(view.kind, fake), "") << "the checker passes for the kind's own texture";
    }
    const std::string log = g_Log.GetText().substr(mark);
    EXPECT_FALSE(HasErrorLine(log)) << log;
}

// One frame draws the shore from two cameras into two targets, the second without a
// tree update and while a third camera is the scene's current one; each picture must
// be the one its camera gives when drawn alone.
TEST(ShoreScene, TwoViewsInOneFrameDrawAsEachAlone)
{
    IDirect3DDevice9* device = TestDevice::Get(kShape);
    ASSERT_NE(device, nullptr) << "no Direct3D 9 HAL device";
    const std::size_t mark = g_Log.GetText().size();
    Scene scene(device);
    ASSERT_TRUE(scene.Load("verdalmont.SSS", nullptr));
    Camera* first = scene.GetCameraByName("Camera02");
    Camera* second = scene.GetCameraByName("Camera06");
    Camera* bystander = scene.GetCameraByName("Camera04");
    ASSERT_TRUE(first && second && bystander);

    // The lit look of the first test's frames, whatever an earlier pass left.
    CResourceManager* manager = CResourceManager::Instance();
    SetLitStates(scene, manager);

    IDirect3DSurface9* targets[2] = {};
    for (IDirect3DSurface9*& target : targets)
        ASSERT_TRUE(SUCCEEDED(device->CreateRenderTarget(kWidth, kHeight, D3DFMT_X8R8G8B8,
                                                         D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr)));
    IDirect3DSurface9* backBuffer = nullptr;
    ASSERT_TRUE(SUCCEEDED(device->GetRenderTarget(0, &backBuffer)));
    auto into = [&](IDirect3DSurface9* target) {
        device->SetRenderTarget(0, target);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClearColor, 1.0f, 0);
    };

    // Alone, each in a frame of its own, the second camera first.
    std::vector<std::uint32_t> alone[2];
    Camera* cameras[2] = {first, second};
    for (int i : {1, 0})
    {
        scene.SetCurrentCamera(cameras[i]);
        ASSERT_TRUE(SUCCEEDED(device->BeginScene()));
        into(targets[i]);
        scene.Update();
        device->EndScene();
        alone[i] = ReadTarget(device, targets[i]);
    }

    // Together: the frame's update draws the first view, the second is drawn from its
    // own view value while the scene's current camera is another.
    scene.SetCurrentCamera(bystander);
    ASSERT_TRUE(SUCCEEDED(device->BeginScene()));
    into(targets[0]);
    scene.Update(scene.MakeView(first));
    into(targets[1]);
    scene.Render(scene.MakeView(second));
    device->EndScene();
    // The second view was only applied while it drew: the frame's view stays the published one.
    EXPECT_EQ(GetCurrentCamera(), first);
    EXPECT_EQ(scene.GetCurrentCamera(), bystander);
    const char* const names[2] = {"shore-two-views-1.png", "shore-two-views-2.png"};
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(cameras[i]->GetName());
        D3DXSaveSurfaceToFileA(names[i], D3DXIFF_PNG, targets[i], nullptr, nullptr);
        const std::vector<std::uint32_t> together = ReadTarget(device, targets[i]);
        ASSERT_EQ(together.size(), static_cast<std::size_t>(kWidth) * kHeight);
        EXPECT_EQ(CountDifferences(together, alone[i]), 0u);
    }
    // Two cameras that see different things: the comparison above means something.
    EXPECT_GT(CountDifferences(alone[0], alone[1]), alone[0].size() / 4);

    device->SetRenderTarget(0, backBuffer);
    backBuffer->Release();
    for (IDirect3DSurface9* target : targets)
        target->Release();
    const std::string log = g_Log.GetText().substr(mark);
    EXPECT_FALSE(HasErrorLine(log)) << log;
}
