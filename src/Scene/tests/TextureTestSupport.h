// A texture cache of the tests' own, as a scene holds one.
#pragma once

#include "Engine/Scene/TexMap.h"

#include <map>
#include <string>

// Keeps textures and cube maps for the tests, taking over the caller's reference when one is added
// and releasing what it still holds on destruction.
class TestCache : public ITextureCache
{
public:
    explicit TestCache(IDirect3DDevice9* device) : m_pDevice(device) {}
    ~TestCache() override
    {
        for (auto& entry : textures)
            entry.second->Release();
        for (auto& entry : cubes)
            entry.second->Release();
    }
    // Returns the pointer without AddRef, so a caller that wants to keep it past the cache must
    // take its own reference.
    IDirect3DBaseTexture9* FindTexture(const std::string& name, int kind) const override
    {
        auto it = textures.find({name, kind});
        return it == textures.end() ? nullptr : it->second;
    }
    void AddTexture(const std::string& name, int kind, IDirect3DBaseTexture9* texture) override
    {
        textures[{name, kind}] = texture;
    }
    IDirect3DDevice9* GetTextureDevice() const override { return m_pDevice; }
    IDirect3DCubeTexture9* FindCube(const std::string& name) const override
    {
        auto it = cubes.find(name);
        return it == cubes.end() ? nullptr : it->second;
    }
    void AddCube(const std::string& name, IDirect3DCubeTexture9* cube) override { cubes[name] = cube; }

    // Name and kind form the key together, so {"a", 0} and {"a", 1} are separate entries.
    std::map<std::pair<std::string, int>, IDirect3DBaseTexture9*> textures;
    std::map<std::string, IDirect3DCubeTexture9*> cubes;

private:
    // Held without AddRef and not released by the destructor.
    IDirect3DDevice9* m_pDevice;
};
