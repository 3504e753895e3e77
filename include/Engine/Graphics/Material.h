// The surface description every mesh part points to: the device material colours,
// two-sidedness, the alpha reference and the texture-map slots. This form draws
// untextured in one fixed-function pass; effects and texture maps build on it.
#pragma once

#include <d3d9.h>
#include <windows.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

class Scene;

enum MaterialMapID
{
    MaterialMapDiffuse = 0,
    MaterialMapDiffuse2 = 1,
    MaterialMapDiffuse3 = 2,
    MaterialMapBump = 3,
    MaterialMapEnvironment = 4,
    MaterialMapAlpha = 5,
    MaterialMapLight = 6,
    MaterialMapDiffuseAlpha = 7,
    MaterialMapEnvAlpha = 8,
    MaterialMapProjection = 9,
    MaterialMapSpecular = 10,
    MaterialMapCount = 11
};

// The slot of a scene-file map type name (case-sensitive); MaterialMapCount for none.
MaterialMapID MaterialMapIDFromName(const std::string& typeName);

// A texture image packed in the scene file: its bytes, valid while the scene loads.
struct SceneImageBytes
{
    const void* data = nullptr;
    std::size_t size = 0;
};
using SceneImageMap = std::map<std::string, SceneImageBytes>;

// What the scene file says of a material (the scene's import unit reads it).
struct MaterialRecord
{
    struct Map
    {
        std::string typeName; // "Diffuse", "Bump", ... (MaterialMapIDFromName)
        int addressModes = 0;
        int texCoordChannel = 0;
        std::vector<std::string> textures;
    };

    std::string name;
    D3DCOLORVALUE diffuse{};
    D3DCOLORVALUE ambient{};
    D3DCOLORVALUE specular{};
    D3DCOLORVALUE emissive{};
    float power = 0.0f;
    bool twoSided = false;
    int alphaRef = 0;
    std::vector<Map> maps;
};

class Material
{
public:
    struct MapSlot
    {
        std::string name; // what effect matching sees ("Diffuse" for DiffuseAlpha)
        bool enabled = false;
        int addressModes = 0;
        int texCoordIndex = 0;
        std::vector<std::string> textures;
    };

    Material();
    Material(const MaterialRecord& record, const SceneImageMap& textureImages, Scene* scene);
    Material(const Material& source, const std::string& name);
    Material& operator=(const Material& other) = default;
    virtual ~Material();

    // Brings the material up to date before use; clears the dirty flag.
    void Update();
    // Puts colours, alpha reference and cull mode on the device for one pass.
    HRESULT Apply(IDirect3DDevice9* device, int pass);
    int GetPassCount();
    bool NeedsTangents() const { return false; }
    // Untextured materials draw with the fixed-function pipeline.
    bool UsesEffect() const { return false; }

    const std::string& GetName() const { return m_Name; }
    void SetName(const std::string& name) { m_Name = name; }
    const D3DMATERIAL9& GetColors() const { return m_Colors; }
    bool IsTwoSided() const { return m_bTwoSided; }
    int GetAlphaRef() const { return m_AlphaRef; }
    void SetAlphaRef(int alphaRef) { m_AlphaRef = alphaRef; }
    bool IsDirty() const { return m_bDirty; }

    void EnableMap(MaterialMapID id, bool enabled);
    bool IsMapEnabled(MaterialMapID id) const;
    bool HasAlphaMap() const;
    unsigned GetMapMask() const;
    const MapSlot& GetMapSlot(MaterialMapID id) const { return m_Slots[id]; }
    MapSlot& GetMapSlot(MaterialMapID id) { return m_Slots[id]; }

    bool HasPassCountOverride() const { return m_bPassCountOverride; }
    int GetPassCountOverride() const { return m_PassCountOverride; }

    static void SetMapKindEnabled(int id, bool enabled);
    static bool IsMapKindEnabled(int id);

private:
    void InitSlots();
    void LoadMaps(const MaterialRecord& record);

    D3DMATERIAL9 m_Colors = {};
    std::string m_Name;
    BOOL m_bTwoSided = TRUE;
    std::vector<MapSlot> m_Slots;
    int m_AlphaRef = 0;
    bool m_bPassCountOverride = false;
    int m_PassCountOverride = 0;
    bool m_bDirty = true;
};
