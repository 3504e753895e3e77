// The table of square-root mantissas behind FastSqrt: 65536 entries indexed by bits 8
// to 23 of the argument's bit pattern. Entries 0 to 32767 serve even biased exponents
// (roots of [2, 4)), 32768 to 65535 odd ones (roots of [1, 2)).
#pragma once

#include <cstdint>

// Filled before WinMain by its initialiser among the process-wide objects.
extern std::uint32_t SqrtMantissaTable[65536];

// Fills the table; may be called again harmlessly.
void InitSqrtMantissaTable();
