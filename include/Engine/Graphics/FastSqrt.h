// Square root by table: the exponent is halved arithmetically and the mantissa comes
// from a table of 65536 precomputed square-root mantissas (15 mantissa bits of input).
#pragma once

#include <cstdint>
#include <cstring>

#include "Engine/Utils/SqrtTable.h"

// For positive arguments; 0 for 0.
inline float FastSqrt(float x)
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof(bits));
    if (bits == 0)
        return 0.0f;
    const std::uint32_t exponent = (((bits - 0x3F800000u) >> 1) + 0x3F800000u) & 0x7F800000u;
    const std::uint32_t result = exponent | SqrtMantissaTable[(bits >> 8) & 0xFFFF];
    float root;
    std::memcpy(&root, &result, sizeof(root));
    return root;
}
