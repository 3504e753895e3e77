/*
 * Holds a material's colours and its table of texture-map slots, filled from a scene-file record
 * by way of the type names and the per-kind switches. Building from a record, copying under a new
 * name and EnableMap mark the material dirty; Apply and GetPassCount run Update first when they
 * find it so. Apply sends colours, alpha reference and cull mode to the device, while the slots
 * are only reported through the query methods.
 */
#include "Engine/Graphics/Material.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Utils/Log.h"

namespace
{

// Scene-file type names, in slot order, and the names effect matching sees.
const char* const kTypeNames[MaterialMapCount] = {"Diffuse",     "Diffuse2",   "Diffuse3", "Bump",
                                                  "Environment", "Alpha",      "Light",    "DiffuseAlpha",
                                                  "EnvAlpha",    "Projection", "Specular"};
// Two slots are called Diffuse here, so a slot name does not lead back to one id; lookups by name
// go through kTypeNames.
const char* const kSlotNames[MaterialMapCount] = {"Diffuse",          "Diffuse2",   "Diffuse3", "Bump",
                                                  "Environment",      "Alpha",      "Light",    "Diffuse",
                                                  "EnvironmentAlpha", "Projection", "Specular"};

std::map<int, bool>& MapKindSwitch()
{
    // Built on first use, so static initialisers elsewhere can call SetMapKindEnabled whatever the
    // order they run in.
    static std::map<int, bool> table;
    return table;
}

} // namespace

// The match is exact, case included. MaterialMapCount means not found and must not be used as a
// slot index.
MaterialMapID MaterialMapIDFromName(const std::string& typeName)
{
    for (int id = 0; id < MaterialMapCount; ++id)
        if (typeName == kTypeNames[id])
            return static_cast<MaterialMapID>(id);
    return MaterialMapCount;
}

void Material::SetMapKindEnabled(int id, bool enabled)
{
    // One switch serves all materials. LoadMaps consults it while filling slots, so a later change
    // leaves filled slots as they are.
    MapKindSwitch()[id] = enabled;
}

bool Material::IsMapKindEnabled(int id)
{
    auto found = MapKindSwitch().find(id);
    // A kind that was never switched counts as enabled.
    return found == MapKindSwitch().end() || found->second;
}

Material::Material()
{
    InitSlots();
    m_Colors.Diffuse = D3DCOLORVALUE{1.0f, 1.0f, 1.0f, 1.0f};
    m_Colors.Ambient = D3DCOLORVALUE{1.0f, 1.0f, 1.0f, 1.0f};
}

Material::Material(const MaterialRecord& record, const SceneImageMap& /*textureImages*/, Scene* /*scene*/)
{
    InitSlots();
    m_Name = record.name;
    m_Colors.Diffuse = record.diffuse;
    m_Colors.Ambient = record.ambient;
    m_Colors.Specular = record.specular;
    m_Colors.Emissive = record.emissive;
    m_Colors.Power = record.power;
    m_AlphaRef = record.alphaRef;
    m_bTwoSided = record.twoSided ? TRUE : FALSE;
    // Needs the slots sized by InitSlots and m_Name set, since its error lines print the name.
    LoadMaps(record);
    m_bDirty = true;
}

Material::Material(const Material& source, const std::string& name)
{
    *this = source;
    m_Name = name;
    m_bDirty = true;
}

Material::~Material() = default;

void Material::InitSlots()
{
    m_Slots.resize(MaterialMapCount);
    for (int id = 0; id < MaterialMapCount; ++id)
        m_Slots[id].name = kSlotNames[id];
}

// A slot counts as used when its scene-file entry names at least one texture; the
// textures themselves are the texture maps' business.
void Material::LoadMaps(const MaterialRecord& record)
{
    for (const MaterialRecord::Map& entry : record.maps)
    {
        MaterialMapID id = MaterialMapIDFromName(entry.typeName);
        // Projection and Specular have table entries but are refused here just like an unknown
        // name.
        if (id == MaterialMapProjection || id == MaterialMapSpecular || id == MaterialMapCount)
        {
            LogPrint(&g_Log, "ERROR: material %s, unknown map id %s\n", m_Name.c_str(),
                     entry.typeName.c_str());
            continue;
        }
        if (!IsMapKindEnabled(id))
            continue;
        // An alpha map over a diffuse map whose address modes ask for it merges into the
        // diffuse texture's alpha channel.
        if (id == MaterialMapAlpha && m_Slots[MaterialMapDiffuse].enabled &&
            (m_Slots[MaterialMapDiffuse].addressModes & 2) != 0)
        {
            // The merge needs the diffuse entry to come earlier in record.maps; with the alpha
            // entry first, both keep their own slots. Address modes of 3 contain bit 2 and merge,
            // 1 does not.
            m_Slots[MaterialMapDiffuse].enabled = false;
            id = MaterialMapDiffuseAlpha;
        }
        MapSlot& slot = m_Slots[id];
        slot.addressModes = entry.addressModes;
        slot.texCoordIndex = entry.texCoordChannel;
        slot.textures = entry.textures;
        slot.enabled = !slot.textures.empty();
    }
}

void Material::Update()
{
    m_bDirty = false;
}

HRESULT Material::Apply(IDirect3DDevice9* device, int /*pass*/)
{
    if (m_bDirty)
        Update();
    if (!device)
        return E_FAIL;
    device->SetMaterial(&m_Colors);
    CResourceManager* manager = CResourceManager::Instance();
    manager->SetRenderState(D3DRS_ALPHAREF, static_cast<DWORD>(m_AlphaRef));
    manager->SetRenderState(D3DRS_CULLMODE, m_bTwoSided ? D3DCULL_NONE : D3DCULL_CCW);
    return S_OK;
}

int Material::GetPassCount()
{
    if (m_bDirty)
        Update();
    return m_bPassCountOverride ? m_PassCountOverride : 1;
}

void Material::EnableMap(MaterialMapID id, bool enabled)
{
    // An unchanged state returns early, so it does not mark the material dirty.
    if (id < 0 || id >= MaterialMapCount || m_Slots[id].enabled == enabled)
        return;
    m_Slots[id].enabled = enabled;
    m_bDirty = true;
}

bool Material::IsMapEnabled(MaterialMapID id) const
{
    return id >= 0 && id < MaterialMapCount && m_Slots[id].enabled;
}

bool Material::HasAlphaMap() const
{
    return m_Slots[MaterialMapDiffuseAlpha].enabled || m_Slots[MaterialMapAlpha].enabled;
}

unsigned Material::GetMapMask() const
{
    unsigned mask = 0;
    // The bit number is the slot id: slots 0 and 3 enabled give 1 | 8 = 9.
    for (int id = 0; id < MaterialMapCount; ++id)
        if (m_Slots[id].enabled)
            mask |= 1u << id;
    return mask;
}
