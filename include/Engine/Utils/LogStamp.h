// Time stamps of log lines, kept apart from LogPrint so that the rules can be
// checked without the clock.
#pragma once

#include <cstddef>
#include <string>

namespace LogStamp
{
// Characters of one stamp: "hh:mm:ss:mmmm - ".
constexpr std::size_t kLength = 16;

// "%02u:%02u:%02u:%04u - " of the four values.
std::string Format(unsigned hour, unsigned minute, unsigned second, unsigned milliseconds);

// The message with `stamp` before its first character when `lineStart` is set and
// after every newline that is not its last character.
std::string Apply(const char* message, std::size_t length, const std::string& stamp, bool lineStart);
} // namespace LogStamp
