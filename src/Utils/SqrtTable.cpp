// The square-root mantissa table behind FastSqrt.
#include "Engine/Utils/SqrtTable.h"

#include <cmath>
#include <cstring>

// A plain array: zero until its initialiser (with the other process-wide objects) fills it.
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

} // namespace

void InitSqrtMantissaTable()
{
    for (std::uint32_t i = 0; i < 32768; ++i)
    {
        SqrtMantissaTable[32768 + i] = MantissaOf(std::sqrt(FromBits((i | 0x3F8000u) << 8)));
        SqrtMantissaTable[i] = MantissaOf(std::sqrt(FromBits((i | 0x400000u) << 8)));
    }
}
