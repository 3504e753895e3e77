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
    const char letter = sw + 1 < line.size()
                            ? static_cast<char>(std::tolower(static_cast<unsigned char>(line[sw + 1])))
                            : '\0';
    // Windows passes a single letter, alone or followed by a window number ("/p:123",
    // "/c 5"). Anything longer ("/x", "--help", "/?", "/save") is not a screensaver start.
    const std::size_t wordEnd = line.find_first_of(" \t", sw);
    const std::string word = line.substr(sw, wordEnd == std::string::npos ? std::string::npos : wordEnd - sw);
    const bool singleLetter = word.size() == 2 || (word.size() > 2 && (word[2] == ':' || IsDigit(word[2])));
    if (!singleLetter || (letter != 'a' && letter != 'c' && letter != 'p' && letter != 's' && letter != 't'))
    {
        command.mode = ScreensaverMode::Usage;
        const bool help = word == "/?" || word == "-?" || word == "/h" || word == "-h" || word == "--help" ||
                          word == "-help" || word == "/help";
        if (!help)
            command.unknownSwitch = word.substr(0, 64);
        return command;
    }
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
    case ScreensaverMode::Usage:
        return "usage";
    }
    return "?";
}

std::string ScreensaverUsageText(const ScreensaverCommand& command)
{
    std::string text;
    if (!command.unknownSwitch.empty())
        text = "Unknown switch: " + command.unknownSwitch + "\n\n";
    text += "Verdalmont 3D Screensaver.scr takes one of these switches:\n"
            "  (none) or /c   the settings\n"
            "  /s             the screensaver\n"
            "  /p WINDOW      the preview inside that window\n"
            "  /a             change the screensaver password\n"
            "The animated wallpaper is the renderer, Verdalmont 3D Screensaver.exe, with /w.";
    return text;
}
