// A small stand-in for the engine's pass application, for looking at the shipped
// descriptions on the device: it reads one pass of a description and puts its states,
// textures, transforms, constants and shaders on the device, taking the values of
// "Variable:" references from a table the test fills. It knows the vocabulary the
// shipped descriptions use, not the whole format.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

#include <map>
#include <string>
#include <vector>

struct PassValues
{
    std::map<std::string, DWORD> dwords;
    std::map<std::string, D3DXVECTOR4> vectors;
    std::map<std::string, D3DXMATRIX> matrices; // sent as stored (callers transpose)
    std::map<std::string, IDirect3DBaseTexture9*> textures;
};

class PassApplier
{
public:
    explicit PassApplier(IDirect3DDevice9* device) : m_Device(device) {}
    ~PassApplier();
    PassApplier(const PassApplier&) = delete;
    PassApplier& operator=(const PassApplier&) = delete;

    // Applies pass `pass` of technique `technique` (both counted from 0) of the
    // description; false with the reasons in Problems() when something could not be read.
    bool Apply(const std::string& description, int technique, int pass, const PassValues& values);
    const std::vector<std::string>& Problems() const { return m_Problems; }

private:
    void Release();

    IDirect3DDevice9* m_Device;
    std::vector<IUnknown*> m_Objects; // shaders and declarations of the last pass
    std::vector<std::string> m_Problems;
};
