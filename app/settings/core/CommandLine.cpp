#include "CommandLine.h"

#include <cctype>
#include <climits>

namespace
{
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads the run of decimal digits that starts at `at`. A window handle fits 32 bits;
// a longer number is bad input and gives no handle rather than a wrapped one.
int ReadHandle(const std::string& text, std::size_t at, bool& outOfRange)
{
    long long number = 0;
    for (; at < text.size() && IsDigit(text[at]); ++at)
    {
        number = number * 10 + (text[at] - '0');
        if (number > INT_MAX)
        {
            outOfRange = true;
            return 0;
        }
    }
    return static_cast<int>(number);
}
} // namespace

ScreensaverCommand ParseScreensaverCommandLine(const std::string& line)
{
    ScreensaverCommand command;
    std::size_t at = 0;
    if (!line.empty() && line[0] == '"')
    {
        at = line.find('"', 1);
        at = at == std::string::npos ? line.size() : at + 1;
    }
    else
    {
        at = line.find(' ');
        at = at == std::string::npos ? line.size() : at + 1;
    }
    if (at >= line.size())
        return command;

    // A switch begins a word: the dash inside an unquoted folder name ("C:\My Files\a-b")
    // is part of the path, not a switch.
    std::size_t sw = line.find_first_of("/-", at);
    while (sw != std::string::npos && sw > at && line[sw - 1] != ' ' && line[sw - 1] != '\t')
        sw = line.find_first_of("/-", sw + 1);
    if (sw == std::string::npos)
        return command;
    // The letter after the switch character decides, in either case; every letter but
    // these four (and a switch at the end of the line) runs the show as /s does.
    const char letter = sw + 1 < line.size()
                            ? static_cast<char>(std::tolower(static_cast<unsigned char>(line[sw + 1])))
                            : '\0';
    switch (letter)
    {
    case 'a':
        command.mode = ScreensaverMode::ChangePassword;
        break;
    case 'c':
        command.mode = ScreensaverMode::Settings;
        break;
    case 'p':
        command.mode = ScreensaverMode::Preview;
        break;
    case 't':
        command.mode = ScreensaverMode::Exit;
        return command;
    default:
        command.mode = ScreensaverMode::Run;
        return command;
    }
    std::size_t digit = sw + 2;
    while (digit < line.size() && !IsDigit(line[digit]))
        ++digit;
    if (digit < line.size())
        command.handle = ReadHandle(line, digit, command.handleOutOfRange);
    return command;
}

std::string GetDirectoryOfPath(const std::string& path)
{
    const std::size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

const char* ScreensaverModeName(ScreensaverMode mode)
{
    switch (mode)
    {
    case ScreensaverMode::Settings:
        return "settings";
    case ScreensaverMode::Preview:
        return "preview";
    case ScreensaverMode::Run:
        return "run";
    case ScreensaverMode::Exit:
        return "exit";
    case ScreensaverMode::ChangePassword:
        return "change password";
    }
    return "?";
}
