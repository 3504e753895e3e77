// The Direct3D 9 state vocabulary, read by the state cache, the device-state dump, the
// cache's self-test and the effect files' state names: per family (render states,
// texture-stage types, sampler types) one row for every state Direct3D 9 defines, with
// its number, its names, the kind of value it takes and what a created or reset device
// holds in it; and per kind of named value, the names of its values.
#pragma once

#include "Engine/Graphics/ResourceManager.h"

#include <d3d9.h>
#include <windows.h>

// What a state's value means. Each user writes, reads or draws a value by its kind,
// never by its state.
enum class StateValue : unsigned char
{
    Bool,
    Dword,         // a count, a reference value or a mask
    Colour,        // a D3DCOLOR
    Float,         // the bits of a float
    WrapFlags,     // D3DWRAP_ bits of one texture-coordinate set
    ClipPlanes,    // one bit per user clip plane
    ColourWrite,   // D3DCOLORWRITEENABLE_ bits
    DepthBias,     // a float; the dump writes its bits, as of Direct3D 8's integer z-bias
    TexCoordIndex, // a coordinate set, or a D3DTSS_TCI_ generation mode
    // Kinds with named values (StateValueNames):
    ZBuffer,
    Fill,
    Shade,
    Blend,
    Cull,
    Compare,
    Fog,
    StencilOp,
    MaterialSource,
    VertexBlend,
    PatchEdge,
    DebugMonitor,
    BlendOp,
    TextureOp,
    TextureArg,
    TextureTransform,
    Address,
    Filter,
};

struct StateRow
{
    DWORD number;
    // The state's name in mixed case ("ZEnable"); upper-cased it is the effect files'
    // word. Empty for a state that the dumps, the self-test and effect files do not know.
    const char* name;
    // The device-state dump's spelling, which keeps a few slips of its own.
    const char* dumpName;
    StateValue kind;
    DWORD defaultValue;
    // Texture stage 0's default, where it differs from the later stages'.
    DWORD firstUnitDefault = defaultValue;

    bool IsNamed() const { return name[0] != '\0'; }
};

// The rows of one family, in number order.
struct StateFamily
{
    const char* what; // "render state", for messages
    const StateRow* rows;
    unsigned count;

    const StateRow* begin() const { return rows; }
    const StateRow* end() const { return rows + count; }
    // The row of a state number; null for a number Direct3D 9 does not define.
    const StateRow* Find(DWORD number) const;
};

const StateFamily& StateRows(StateKind kind);

// The named render states in the order the dumps and the self-test walk them: number
// order, except that DepthBias stands where Direct3D 8 kept its z-bias (47).
constexpr unsigned kNamedRenderStateCount = 69;
const StateRow& NamedRenderState(unsigned index);

struct StateValueName
{
    StateValue kind;
    DWORD value;
    const char* dumpName;   // null: the dump has no word for the value
    const char* effectName; // null: effect files have no word for the value
};

// The named values of a kind, in value order; empty for a kind without names.
struct StateValueNames
{
    const StateValueName* first;
    const StateValueName* last;

    const StateValueName* begin() const { return first; }
    const StateValueName* end() const { return last; }
    bool empty() const { return first == last; }
};
StateValueNames ValueNames(StateValue kind);

// The values a created or reset device holds in every defined state; entries of
// undefined numbers are left alone. D3DRS_ZENABLE depends on whether the device has a
// depth buffer bound, D3DRS_POINTSIZE_MAX on the largest point size it supports.
void WriteRenderStateDefaults(DWORD (&states)[CResourceManager::kRenderStates], bool hasDepthBuffer,
                              float maxPointSize);
void WriteTextureStageDefaults(DWORD (&values)[CResourceManager::kTextureStageValues]);
void WriteSamplerDefaults(DWORD (&values)[CResourceManager::kSamplerValues]);
