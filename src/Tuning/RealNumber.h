// The real-number rule of the values file, shared by the file grammar and the editor.
#pragma once

#include <cstddef>
#include <string>

// Reads a real number (optional sign, digits with an optional fraction, optional
// exponent) at the very start of `text`, without skipping blanks. Returns the number of
// characters it took (0 when there is no number) and the value rounded to a float.
std::size_t ParseRealNumberPrefix(const std::string& text, float& value);
