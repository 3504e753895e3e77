// Texture maps: one texture slot of a material (its frames, coordinate channel,
// address modes and an animated texture transform) and the loading of its textures
// from a scene's images or the main storage. Maps never own their 2D textures: the
// texture cache of the scene does. Main thread only.
#pragma once

#include "Engine/Utils/Timer.h"

#include <d3d9.h>
#include <d3dx9.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

class Camera;

// A texture image packed in the scene file: its bytes, valid while the scene loads.
struct SceneImageBytes
{
    const void* data = nullptr;
    std::size_t size = 0;
};
using SceneImageMap = std::map<std::string, SceneImageBytes>;

// One map entry of a scene material as the scene's import unit reads it.
struct TextureMapRecord
{
    std::string typeName; // "Diffuse", "Bump", ...
    int addressModes = 0;
    int texCoordChannel = 0;
    int width = 0; // the stored size; 0: the file's own
    int height = 0;
    std::vector<std::string> textures;
};

// Where loaded textures are shared: one per {full name, map kind}, holding the one
// reference the creation returned, released when the cache goes.
class ITextureCache
{
public:
    virtual ~ITextureCache() = default;
    virtual IDirect3DBaseTexture9* FindTexture(const std::string& fileName, int mapKind) const = 0;
    // Takes over the caller's reference.
    virtual void AddTexture(const std::string& fileName, int mapKind, IDirect3DBaseTexture9* texture) = 0;
    virtual IDirect3DDevice9* GetTextureDevice() const = 0;
    // Named cube textures of this cache's owner, each holding one reference, released
    // with it. Null when the name is unknown.
    virtual IDirect3DCubeTexture9* FindCube(const std::string& name) const = 0;
    // Takes over the caller's reference; a cube it replaces is released.
    virtual void AddCube(const std::string& name, IDirect3DCubeTexture9* cube) = 0;
};

struct TextureData
{
    const void* data = nullptr;
    std::uint32_t length = 0;
};

struct TextureLoadInfo
{
    unsigned width = 0;
    unsigned height = 0;
    std::string name;
    int count = 1;
    int index = 0;
    int skip = 0;
};

struct UVTransform
{
    float angle = 0.0f;
    float centerU = 0.0f, centerV = 0.0f;
    float offsetU = 0.0f, offsetV = 0.0f;
    float scaleU = 1.0f, scaleV = 1.0f;

    // The change over `time` seconds of a rate: angle and offsets scale, the rest stays.
    UVTransform operator*(float time) const;
};

struct UVNoise
{
    UVNoise();
    float values[4] = {0, 0, 0, 0};
    float seed1[3];
    float seed2[3];
    int mode = 0;
};

// The widest picture each kind of map decodes: four times a side (sixteen times the
// texels) the shipped scene's largest of the kind. Diffuse, bump and projection maps:
// 2048 (the sky); diffuse maps with alpha: 512 (the palm fronds); alpha maps: 512 (the
// foam post's mask); light maps: 1024 (the ruins'); environment cube faces: 256 (the
// shore's cube).
constexpr unsigned kImageSideMargin = 4;
constexpr unsigned kLargestDiffuseSide = 2048 * kImageSideMargin;
constexpr unsigned kLargestDiffuseAlphaSide = 512 * kImageSideMargin;
constexpr unsigned kLargestAlphaSide = 512 * kImageSideMargin;
constexpr unsigned kLargestLightSide = 1024 * kImageSideMargin;
constexpr unsigned kLargestEnvironmentSide = 256 * kImageSideMargin;

class Map
{
public:
    class CTextureSizeModifier
    {
    public:
        virtual ~CTextureSizeModifier() = default;
        virtual void ModifyTextureSize(const std::string& name, unsigned* width, unsigned* height) = 0;
    };

    Map();
    Map(const Map&) = default;
    Map& operator=(const Map&) = default;
    virtual ~Map() = default;

    virtual void Update(int, int);
    // Brings the map up to date for a draw seen through `viewingCamera`: the maps that
    // follow the camera (environment, projection) take it instead of the published one,
    // and a projected map is thrown from the draw's `projector` (none: not projected).
    virtual void UpdateForCamera(Camera* viewingCamera, Camera* projector)
    {
        (void)viewingCamera;
        (void)projector;
        Update(0, 0);
    }
    // Makes the texture of one picture; every kind checks the picture's header against
    // LargestImageSide() before anything decodes it, and decodes it once.
    virtual IDirect3DBaseTexture9* Load(IDirect3DDevice9* device, const TextureData& data,
                                        const TextureLoadInfo& info) = 0;
    virtual int GetMapType() const = 0;
    // The widest picture a map of this kind decodes (a device may take less).
    virtual unsigned LargestImageSide() const = 0;
    virtual unsigned GetFrameIndex();
    virtual void SetAnimationFps(float fps);
    virtual void SetTime(float seconds);
    virtual void SetUVTransform(const UVTransform& rate, float startTime);
    virtual UVTransform GetUVTransform() const { return m_UVRate; }
    virtual void SetUVAnimation(const UVNoise& noise);
    virtual void AddTexture(IDirect3DBaseTexture9* texture);
    virtual DWORD GetTexCoordIndex() const { return m_TexCoordIndex; }
    virtual DWORD GetTransformFlags() const;
    virtual IDirect3DBaseTexture9* GetCurrentTexture();

    void ChangeAnimationFps(float fps);
    std::string GetName() const { return m_Name; }
    const D3DXMATRIX& GetTransformMatrix() const { return m_Transform; }
    DWORD GetAddressU() const { return m_AddressU; }
    DWORD GetAddressV() const { return m_AddressV; }
    void SetAddressModes(DWORD u, DWORD v);
    unsigned GetAddressModeBits() const { return m_AddressModeBits; }
    void SetUVOffset(float u, float v);
    void SetUVScale(float u, float v);
    void SetFixedFrame(int frame) { m_FixedFrame = frame; }
    const std::vector<IDirect3DBaseTexture9*>* GetTextures() const
    {
        return m_Textures.empty() ? nullptr : &m_Textures;
    }
    std::size_t GetTextureCount() const { return m_Textures.size(); }
    void ClearTextures();
    void ResetTexCoordIndex();
    void SetTexCoordIndex(unsigned index);
    bool NeedsUpdate();
    bool IsLoadedFresh() const { return m_bLoadedFresh; }
    CLocalTimer& GetAnimationClock() { return m_AnimationClock; }
    CLocalTimer& GetUVClock() { return m_UVClock; }

    // Fills the map from a scene entry: textures from the cache, the scene's images or
    // the main storage. Every failure is logged; the map keeps what did load.
    void LoadFromScene(const TextureMapRecord& entry, const SceneImageMap& images, ITextureCache* cache,
                       const std::string& prefix);

    static void SetTextureSizeModifier(CTextureSizeModifier* modifier);
    static CTextureSizeModifier* GetTextureSizeModifier();
    static DWORD TextureFilter;
    static DWORD SetTextureFilter(DWORD filter);

protected:
    // The header check of Load: false, with "<what> <name>: <why>" in the log, when the
    // picture is refused.
    bool ImageMayBeDecoded(IDirect3DDevice9* device, const TextureData& data, const TextureLoadInfo& info,
                           const char* what) const;
    // What a kind does after each texture of a scene entry (cube maps stop early).
    virtual bool AfterSceneTexture(const std::string&, int, ITextureCache*) { return false; }
    void BaseUpdate();

    std::string m_Name = "Unloaded";
    std::uint16_t m_TexCoordIndex = 0;
    std::vector<IDirect3DBaseTexture9*> m_Textures;
    CLocalTimer m_AnimationClock;
    float m_Fps = 0.0f;
    std::uint16_t m_AddressModeBits = 0;
    DWORD m_AddressU = D3DTADDRESS_WRAP;
    DWORD m_AddressV = D3DTADDRESS_WRAP;
    CLocalTimer m_UVClock;
    bool m_bUVTransformSet = false;
    bool m_bUVNoiseSet = false;
    UVTransform m_UVRate;
    UVNoise m_UVNoise;
    UVTransform m_CurrentUV;
    float m_StaticOffset[2] = {0.0f, 0.0f};
    float m_StaticScale[2] = {1.0f, 1.0f};
    D3DXMATRIX m_Transform;
    bool m_bLoadedFresh = false;
    bool m_bChanged = false;
    float m_FrameOffset = 0.0f;
    int m_FixedFrame = -1;
};

class DiffuseMap : public Map
{
public:
    IDirect3DBaseTexture9* Load(IDirect3DDevice9* device, const TextureData& data,
                                const TextureLoadInfo& info) override;
    int GetMapType() const override { return 0; }
    unsigned LargestImageSide() const override { return kLargestDiffuseSide; }
    virtual void SetAlphaValue(BYTE alpha) { m_Alpha = alpha; }
    virtual BYTE GetAlphaValue() const { return m_Alpha; }

    static UINT MipLevels;

protected:
    BYTE m_Alpha = 255;
};

class DiffuseAlphaMap : public DiffuseMap
{
public:
    IDirect3DBaseTexture9* Load(IDirect3DDevice9* device, const TextureData& data,
                                const TextureLoadInfo& info) override;
    int GetMapType() const override { return 7; }
    unsigned LargestImageSide() const override { return kLargestDiffuseAlphaSide; }
    void LoadCombined(const TextureMapRecord& entry, const SceneImageMap& images, ITextureCache* cache,
                      Map* diffuse);
    void CombineWithDiffuse(Map* diffuse);

    static UINT MipLevels;
};

class ProjectionMap : public DiffuseMap
{
public:
    void Update(int, int) override;
    void UpdateForCamera(Camera* viewingCamera, Camera* projector) override;
    int GetMapType() const override { return 9; }
    void SetProjectionSize(float width, float height);

    static void SetCamera(Camera* camera);
    static Camera* GetCamera();

private:
    float m_Width = 1024.0f;
    float m_Height = 768.0f;
};

class AlphaMap : public Map
{
public:
    IDirect3DBaseTexture9* Load(IDirect3DDevice9* device, const TextureData& data,
                                const TextureLoadInfo& info) override;
    int GetMapType() const override { return m_MapType; }
    unsigned LargestImageSide() const override { return kLargestAlphaSide; }

    static UINT MipLevels;

private:
    int m_MapType = 5;
};

class LightMap : public Map
{
public:
    IDirect3DBaseTexture9* Load(IDirect3DDevice9* device, const TextureData& data,
                                const TextureLoadInfo& info) override;
    int GetMapType() const override { return 6; }
    unsigned LargestImageSide() const override { return kLargestLightSide; }

    static UINT MipLevels;
};

class EnvironmentMap : public Map
{
public:
    EnvironmentMap() = default;
    // Copies take a reference on the cube; a copy is not complete until it loads.
    EnvironmentMap(const EnvironmentMap& other);
    EnvironmentMap& operator=(const EnvironmentMap& other);
    ~EnvironmentMap() override;

    void Update(int, int) override;
    void UpdateForCamera(Camera* viewingCamera, Camera* projector) override;
    IDirect3DBaseTexture9* Load(IDirect3DDevice9* device, const TextureData& data,
                                const TextureLoadInfo& info) override;
    int GetMapType() const override { return 4; }
    unsigned LargestImageSide() const override { return kLargestEnvironmentSide; }
    DWORD GetTexCoordIndex() const override;
    DWORD GetTransformFlags() const override;
    IDirect3DBaseTexture9* GetCurrentTexture() override;

    void SetCubeTexture(IDirect3DCubeTexture9* cube);
    IDirect3DCubeTexture9* GetCubeTexture() const { return m_pCube; }

    static void SetCamera(Camera* camera);
    static Camera* GetCamera();

protected:
    bool AfterSceneTexture(const std::string& fullName, int index, ITextureCache* cache) override;

private:
    friend class Map; // the scene loading lends the map its cache while it runs
    IDirect3DCubeTexture9* m_pCube = nullptr;
    bool m_bCubeComplete = false;
    ITextureCache* m_pLoadingCache = nullptr;
};

// --- Loading helpers (exposed for tests) ----------------------------------------

struct PixelFormatLayout
{
    unsigned bits = 0;
    DWORD alphaMask = 0, alphaShift = 0;
    DWORD redMask = 0, redShift = 0;
    DWORD greenMask = 0, greenShift = 0;
    DWORD blueMask = 0, blueShift = 0;
};
PixelFormatLayout GetPixelFormatLayout(D3DFORMAT format);

// Drops the top `levels` mip levels of a DXT-compressed DDS file. Returns true with the
// smaller copy in `out`; false (and `out` untouched) when the file is not a DDS of that
// kind, its header is inconsistent with its length, or nothing would remain.
bool SkipDdsMipLevels(const void* data, std::uint32_t length, int levels, std::vector<unsigned char>& out);
// The number of top levels to skip when `stored` is asked at `requested` (0 when either
// is 0 or the request is not smaller).
int MipLevelsToSkip(unsigned stored, unsigned requested);

IDirect3DTexture9* LoadTextureFromMemory(const TextureData& data, const TextureLoadInfo& info, UINT mipLevels,
                                         D3DFORMAT format);
void MakeAlphaFromColor(IDirect3DTexture9* texture, bool threshold);
// Writes the colour of every level of `diffuse` into the same level of `alpha`, whose
// alpha bits stay; between formats each channel is rescaled to the destination's width.
// Stops with a log line at a level whose sizes differ (or that `alpha` lacks), at a
// format outside GetPixelFormatLayout, or when a level cannot be locked; the levels
// before it keep what was written. The names only serve the log.
bool CopyColorIntoAlpha(const std::string& diffuseName, const std::string& alphaName,
                        IDirect3DTexture9* alpha, IDirect3DTexture9* diffuse);

D3DFORMAT ChooseAlphaTextureFormat(IDirect3DDevice9* device);
D3DFORMAT ChooseDiffuseAlphaTextureFormat(IDirect3DDevice9* device);
D3DFORMAT ChooseOpaqueTextureFormat(IDirect3DDevice9* device);
D3DFORMAT ChooseLightMapTextureFormat(IDirect3DDevice9* device);
bool IsTextureFormatSupported(IDirect3DDevice9* device, D3DFORMAT format, bool refresh);

// A small grey-and-magenta checker that stands in for a texture that could not load, so
// a broken image shows as broken instead of vanishing; one per cache, held by it.
IDirect3DBaseTexture9* GetFallbackTexture(ITextureCache* cache);
