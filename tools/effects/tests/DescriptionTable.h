// The shipped effect descriptions as the materials and the shore application rely on
// them: resource and effect names, condition textures, techniques with their pass and
// shader counts, and the Lua modules the scripts require.
#pragma once

#include <map>
#include <string>
#include <vector>

constexpr int kAny = -1; // counts that the scripts decide

struct TechniqueSpec
{
    const char* name;
    int passes;       // enabled passes
    int vs;           // VertexShader elements in the enabled passes
    int ps;           // PixelShader elements in the enabled passes
    int passElements; // Pass elements, disabled ones included (kAny: same as passes)
};

struct DescriptionSpec
{
    const char* resource;
    const char* name;
    std::vector<std::string> condition;
    std::vector<TechniqueSpec> techniques;
    bool lua;
};

// The 41 descriptions in resource-name order.
const std::vector<DescriptionSpec>& Table();

// The Lua modules, by resource name.
extern const char* const kModules[5];

// Every input the scripts of a meta description read, for a set of material values:
// the texture-coordinate sets of the maps (light maps on the second set), the
// diffuse-mix modes and layers and the highlight exponent.
std::vector<std::map<std::string, int>> VariableSets();
