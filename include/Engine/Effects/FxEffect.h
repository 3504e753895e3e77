// A compiled effect file (.fx), for the water surface and any pass that draws with one.
// Windows' own effect framework compiles our effect files where it can; where it cannot
// (it needs an HLSL compiler that knows effect syntax), a small reader of our own takes
// the same file: the subset our effect files are written in (parameters with semantics
// and annotations, samplers with their states, render states, shader constants bound to
// parameters, techniques and passes, assembly shader blocks, #define / #ifdef / #ifndef /
// #else / #endif with the caller's macros).
//
// Both stand behind one interface, so the drawing code does not know which one it got.
// Parameters are found by semantic; a handle of 0 means "no such parameter" and every
// setter ignores it. Main thread only.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

class IFxEffect
{
public:
    virtual ~IFxEffect() = default;

    // 0 when no parameter carries the semantic (case-insensitive, as the framework's).
    virtual D3DXHANDLE GetParameterBySemantic(const char* semantic) = 0;
    // The semantics every parameter declares, in file order (empty ones left out).
    virtual std::vector<std::string> GetSemantics() = 0;

    virtual HRESULT SetFloat(D3DXHANDLE parameter, float value) = 0;
    virtual HRESULT SetVector(D3DXHANDLE parameter, const D3DXVECTOR4& value) = 0;
    virtual HRESULT SetMatrix(D3DXHANDLE parameter, const D3DXMATRIX& value) = 0;
    virtual HRESULT SetTexture(D3DXHANDLE parameter, IDirect3DBaseTexture9* texture) = 0;

    // The first technique's passes. Begin keeps the device states the passes change
    // and End puts them back.
    virtual HRESULT Begin(UINT* passes) = 0;
    virtual HRESULT BeginPass(UINT pass) = 0;
    virtual HRESULT EndPass() = 0;
    virtual HRESULT End() = 0;

    // "D3DX" or "own": which of the two compiled the file (log lines, tests).
    virtual const char* GetKind() const = 0;
};

// One macro definition; the text may be empty.
struct FxEffectMacro
{
    std::string name;
    std::string definition;
};

// Compiles `source` for the device: Windows' effect framework first when `tryNative`,
// then our reader. On failure the result is null, `errors` holds the reasons (our
// reader's when both failed) and `result` the failure code.
std::unique_ptr<IFxEffect> CreateFxEffect(IDirect3DDevice9* device, const std::string& source,
                                          const std::vector<FxEffectMacro>& macros, bool tryNative,
                                          std::string& errors, HRESULT& result);

// Our reader alone (the tests and the fallback).
std::unique_ptr<IFxEffect> CreateOwnFxEffect(IDirect3DDevice9* device, const std::string& source,
                                             const std::vector<FxEffectMacro>& macros, std::string& errors,
                                             HRESULT& result);
