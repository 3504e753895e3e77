// Helpers shared by the log tests.
#pragma once

#include <regex>
#include <string>
#include <vector>

namespace LogTest
{
// The stamp of a log line: "hh:mm:ss:mmmm - ".
inline const std::regex& StampPattern()
{
    static const std::regex pattern("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]:0[0-9]{3} - ");
    return pattern;
}

// The text with every stamp replaced by "<S>", so that expected texts need no clock.
inline std::string MaskStamps(const std::string& text)
{
    return std::regex_replace(text, StampPattern(), "<S>");
}

inline std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size())
    {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
        {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}
} // namespace LogTest
