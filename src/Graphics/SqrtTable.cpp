// The square-root mantissa table behind FastSqrt.
#include "Engine/Graphics/FastSqrt.h"

#include <cmath>

std::uint32_t SqrtMantissaTable[65536];

namespace
{

float FromBits(std::uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

std::uint32_t MantissaOf(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits & 0x7FFFFF;
}

// Runs before main (and before ordinary static initialisers): FastSqrt may be used
// by other objects' initialisation.
struct SqrtTableInitialiser
{
    SqrtTableInitialiser() { InitSqrtMantissaTable(); }
} g_SqrtTableInitialiser __attribute__((init_priority(101)));

} // namespace

void InitSqrtMantissaTable()
{
    for (std::uint32_t i = 0; i < 32768; ++i)
    {
        SqrtMantissaTable[32768 + i] = MantissaOf(std::sqrt(FromBits((i | 0x3F8000u) << 8)));
        SqrtMantissaTable[i] = MantissaOf(std::sqrt(FromBits((i | 0x400000u) << 8)));
    }
}
