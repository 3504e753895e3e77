// Debugging self-test of the state cache: random sets through the cache, each read
// back from the device, with random pushes and pops in between.
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Graphics/StateTable.h"

#include "Engine/Utils/Log.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

// One seeded generator feeds every draw of the test, so the sequence depends on the seed and on
// the order of calls. Adding or moving a draw changes the values that follow it.
class RandomDraw
{
public:
    explicit RandomDraw(unsigned seed) : m_Engine(seed) {}

    // An integer from `low` to `high` inclusive.
    DWORD Range(DWORD low, DWORD high) { return std::uniform_int_distribution<DWORD>(low, high)(m_Engine); }
    // True once in `oneIn` calls on average: Chance(10) draws 1 to 10 and accepts only the 1.
    // `oneIn` must be at least 1.
    bool Chance(unsigned oneIn) { return Range(1, oneIn) == 1; }
    DWORD UnitFloat()
    {
        const float value = std::uniform_real_distribution<float>(0.0f, 1.0f)(m_Engine);
        DWORD bits;
        // Copies the bits, because Direct3D takes float states as a DWORD holding the float's
        // pattern: 0.5f goes out as 0x3F000000, where a cast would give 0.
        std::memcpy(&bits, &value, sizeof(bits));
        return bits;
    }
    DWORD Pattern() { return (Range(0, 0xFFFF) << 16) | Range(0, 0xFFFF); }

private:
    std::mt19937 m_Engine;
};

// A value for a state of the kind, drawn as the device takes it.
DWORD DrawValue(StateValue kind, RandomDraw& random)
{
    switch (kind)
    {
    case StateValue::Bool:
    case StateValue::ZBuffer:
    case StateValue::ColourWrite:
        return random.Range(0, 1);
    case StateValue::Dword:
    case StateValue::Colour:
    case StateValue::ClipPlanes:
        return random.Pattern();
    case StateValue::Float:
        return random.UnitFloat();
    case StateValue::WrapFlags:
        return 0;
    case StateValue::DepthBias:
        return random.Range(0, 16);
    case StateValue::TexCoordIndex:
        return random.Range(0, 7);
    case StateValue::VertexBlend:
        // The named values are 0 to 3 and then 255 and 256, so one of two ranges is picked first
        // to stay out of the gap.
        return random.Chance(2) ? random.Range(D3DVBF_TWEENING, D3DVBF_0WEIGHTS) : random.Range(0, 3);
    case StateValue::TextureOp:
        // Ends at DOTPRODUCT3, so MULTIPLYADD and LERP, the operations with a third argument, are
        // not drawn.
        return random.Range(D3DTOP_DISABLE, D3DTOP_DOTPRODUCT3);
    case StateValue::TextureArg:
    case StateValue::TextureTransform:
        // For an argument this spans diffuse to specular; for a transform, disabled to COUNT4
        // without the projected flag.
        return random.Range(0, 4);
    default: {
        // Any value from the lowest to the highest named one.
        const StateValueNames names = ValueNames(kind);
        // The names of a kind are sorted by value, so the first and last entries are the bounds: a
        // cull mode is drawn from 1 to 3. A kind without names has no entry to read and gets 0.
        return names.empty() ? 0 : random.Range(names.first->value, (names.last - 1)->value);
    }
    }
}

// The texture-stage types the test sets: the named ones, in number order.
const std::vector<const StateRow*>& NamedStageTypes()
{
    static const auto named = [] {
        std::vector<const StateRow*> rows;
        for (const StateRow& row : StateRows(StateKind::TextureStage))
        {
            if (row.IsNamed())
                rows.push_back(&row);
        }
        return rows;
    }();
    return named;
}

// Prints the DWORD as signed, so 0xFFFFFFFF is logged as -1 and the bits of 1.0f as 1065353216.
std::string AsInteger(DWORD value)
{
    return FormatString("%i", static_cast<int>(value));
}

} // namespace

// Returns how many read-backs differed from the cache. Without a device it returns 0 too, so 0
// alone does not show that anything was compared.
unsigned CResourceManager::CheckStateCache(unsigned iterations, unsigned operationsPerIteration)
{
    CResourceManager* manager = Instance();
    IDirect3DDevice9* device = manager->GetDevice();
    if (!device)
        return 0;

    // The fixed seed makes a failing run repeatable with the same build and arguments.
    RandomDraw random(20220801u);
    unsigned mismatches = 0;
    unsigned pushed = 0;
    for (unsigned iteration = 0; iteration < iterations; ++iteration)
    {
        for (unsigned operation = 0; operation < operationsPerIteration; ++operation)
        {
            if (random.Chance(2))
            {
                const DWORD stage = random.Range(0, 3);
                const std::vector<const StateRow*>& types = NamedStageTypes();
                const StateRow& type = *types[random.Range(0, static_cast<DWORD>(types.size()) - 1)];
                const auto stageType = static_cast<D3DTEXTURESTAGESTATETYPE>(type.number);
                manager->SetTextureStageState(stage, stageType, DrawValue(type.kind, random));
                // A set only reaches the cache, so it must be sent before the read-back.
                // FlushStates would not do: it holds back states the next draw cannot see, and
                // those would count as mismatches.
                manager->SyncStates();
                DWORD deviceValue = 0;
                device->GetTextureStageState(stage, stageType, &deviceValue);
                const DWORD cached = manager->GetTextureStageState(stage, stageType);
                if (deviceValue != cached)
                {
                    ++mismatches;
                    LogPrint(
                        &g_Log,
                        "Error: TextureStageState values not equal(Stage: %u; State: %s; ManagerValue: %s; "
                        "DeviceValue: %s)\n",
                        static_cast<unsigned>(stage), type.name, AsInteger(cached).c_str(),
                        AsInteger(deviceValue).c_str());
                }
            }
            else
            {
                const StateRow& state = NamedRenderState(random.Range(0, kNamedRenderStateCount - 1));
                const auto stateType = static_cast<D3DRENDERSTATETYPE>(state.number);
                manager->SetRenderState(stateType, DrawValue(state.kind, random));
                manager->SyncStates();
                DWORD deviceValue = 0;
                device->GetRenderState(stateType, &deviceValue);
                const DWORD cached = manager->GetRenderState(stateType);
                if (deviceValue != cached)
                {
                    ++mismatches;
                    LogPrint(
                        &g_Log,
                        "Error: RenderState values not equal(State: %s; ManagerValue: %s; DeviceValue: %s)\n",
                        state.name, AsInteger(cached).c_str(), AsInteger(deviceValue).c_str());
                }
            }
        }
        // About one iteration in ten moves the save level. `pushed` counts the levels opened here,
        // so the test never pops a level its caller pushed, and it holds at most nine of its own.
        if (random.Chance(10))
        {
            if (random.Chance(2))
            {
                if (pushed < 9)
                {
                    manager->PushStates();
                    ++pushed;
                }
            }
            else if (pushed > 0)
            {
                manager->PopStates();
                --pushed;
            }
        }
    }
    return mismatches;
}
