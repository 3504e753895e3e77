// Writes the whole fixed-function state of the device into a folder of text files and
// bitmaps, for finding out why something draws wrongly: render states and texture-
// stage states (read from the device, not the cache), the cached matrices, the bound
// textures, the material and the bound shaders. The device is the resource manager's.
#pragma once

#include <d3d9.h>
#include <windows.h>

#include <string>

// In a namespace of its own: these names are the dump's spellings (StateRow::dumpName).
namespace DeviceStateDump
{

// The folder a dump of `directory` goes to: always one folder in the per-user folder,
// named by `directory` made plain (PlainFileName); empty when there is no such folder.
std::string GetDeviceStateDumpFolder(const std::string& directory);

// Writes RenderStates.txt, TextureStageStates.txt, Matrices.txt, the Texture_*.bmp
// files, Material.txt and Shaders.txt into the folder (created when missing). A file
// that cannot be created is skipped; the others are still written.
void DumpDeviceState(const std::string& directory);

// The steps of the dump, one per file kind.
void WriteRenderStates(const char* path);
void WriteTextureStageStates(const char* path);
void WriteMatrices(const char* path);
void WriteBoundTextures(const std::string& directory);
void WriteMaterial(const char* path);
void WriteShaders(const char* path);

// Names and values as the dump writes them.
std::string RenderStateName(D3DRENDERSTATETYPE state);
std::string RenderStateValueText(D3DRENDERSTATETYPE state, DWORD value);
std::string TextureStageStateName(D3DTEXTURESTAGESTATETYPE type);
std::string TextureStageValueText(DWORD value, D3DTEXTURESTAGESTATETYPE type);
std::string SamplerStateName(D3DSAMPLERSTATETYPE type);
std::string SamplerStateValueText(D3DSAMPLERSTATETYPE type, DWORD value);
std::string TransformName(D3DTRANSFORMSTATETYPE type);
// The 16 values as "%f" separated by ", ", a line break after every fourth.
std::string MatrixText(const D3DMATRIX& matrix);

} // namespace DeviceStateDump
