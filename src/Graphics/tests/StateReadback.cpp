/*
 * Reads states back from a Direct3D 9 device and turns each mismatch with the caller's expected
 * values into a line of text. StateDifferences walks render, texture stage and sampler states unit
 * by unit, taking the state numbers from the state table, and DeviceValue fetches each value. An
 * empty result means no listed state differed.
 */
#include "StateReadback.h"

#include "Engine/Graphics/StateTable.h"

namespace
{

DWORD DeviceValue(IDirect3DDevice9* device, StateKind kind, DWORD unit, DWORD number)
{
    // The getters' results are not checked; if one fails without writing, this start value is
    // compared instead and shows up as 3735928559.
    DWORD value = 0xDEADBEEF;
    if (kind == StateKind::Render)
        device->GetRenderState(static_cast<D3DRENDERSTATETYPE>(number), &value);
    else if (kind == StateKind::TextureStage)
        device->GetTextureStageState(unit, static_cast<D3DTEXTURESTAGESTATETYPE>(number), &value);
    else
        device->GetSamplerState(unit, static_cast<D3DSAMPLERSTATETYPE>(number), &value);
    return value;
}

} // namespace

std::vector<std::string> StateDifferences(IDirect3DDevice9* device,
                                          const DWORD (&render)[CResourceManager::kRenderStates],
                                          const DWORD (&stages)[CResourceManager::kTextureStageValues],
                                          const DWORD (&samplers)[CResourceManager::kSamplerValues])
{
    struct Family
    {
        StateKind kind;
        const DWORD* expected;
        DWORD units;
        DWORD typesPerUnit;
    };
    // Render states have no units, so one pass with unit 0 leaves the row number alone as index.
    const Family families[] = {
        {StateKind::Render, render, 1, CResourceManager::kRenderStates},
        {StateKind::TextureStage, stages, CResourceManager::kTextureStages,
         CResourceManager::kTextureStageTypes},
        {StateKind::Sampler, samplers, CResourceManager::kSamplers, CResourceManager::kSamplerTypes},
    };
    std::vector<std::string> differences;
    for (const Family& family : families)
    {
        for (DWORD unit = 0; unit < family.units; ++unit)
        {
            for (const StateRow& row : StateRows(family.kind))
            {
                // Row 4 of unit 1 lies at typesPerUnit + 4, so row numbers must stay below
                // typesPerUnit. Slots without a row are not compared.
                const DWORD expected = family.expected[unit * family.typesPerUnit + row.number];
                const DWORD value = DeviceValue(device, family.kind, unit, row.number);
                if (value != expected)
                    differences.push_back(std::string(StateRows(family.kind).what) + " " +
                                          std::to_string(row.number) + " of unit " + std::to_string(unit) +
                                          ": device " + std::to_string(value) + ", expected " +
                                          std::to_string(expected));
            }
        }
    }
    return differences;
}
