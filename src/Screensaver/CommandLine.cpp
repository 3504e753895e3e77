/*
 * Splits a command line into words, picks out those that are not known switches and logs both the
 * line and the strays. Nothing is acted on here. The amount logged is bounded by the length of the
 * line shown, the number of strays listed and 200 characters for each of them, so a huge command
 * line cannot flood the log.
 */
#include "Engine/Screensaver/CommandLine.h"

#include "Engine/Utils/Log.h"

namespace
{
// The words of a command line as Windows splits them: blanks separate, double quotes
// group.
std::vector<std::string> Words(const std::string& commandLine)
{
    std::vector<std::string> words;
    std::string word;
    // inWord is kept apart from the text so that a pair of quotes with nothing between them still
    // counts as an empty word. A quote that is never closed groups everything to the end of the
    // line.
    bool quoted = false, inWord = false;
    for (char c : commandLine)
    {
        if (c == '"')
        {
            quoted = !quoted;
            inWord = true;
        }
        else if ((c == ' ' || c == '\t') && !quoted)
        {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        }
        else
        {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

bool IsKnownSwitch(const std::string& word)
{
    for (const char* known : {"/w", "/a", "/SHOWNORES", "/SHOWEXCEPTION", "/CRASHTEST", "/TESTINGMODE"})
        if (word == known)
            return true;
    // The form with a value is matched by its first 13 characters, the equals sign included,
    // whatever follows. The comparison is case-sensitive, and a shorter word simply does not
    // match.
    return word.compare(0, 13, "/TESTINGMODE=") == 0;
}
} // namespace

std::vector<std::string> UnknownSwitches(const std::string& commandLine)
{
    std::vector<std::string> unknown;
    const std::vector<std::string> words = Words(commandLine);
    // The first word is the program itself.
    for (std::size_t i = 1; i < words.size(); ++i)
        if (!IsKnownSwitch(words[i]))
            unknown.push_back(words[i]);
    return unknown;
}

void LogCommandLine(const std::string& commandLine)
{
    if (commandLine.size() <= kShownCommandLine)
        LogPrint(&g_Log, "Command line: %s\n", commandLine.c_str());
    else
        LogPrint(&g_Log, "Command line (the first %u of %u characters): %s\n",
                 static_cast<unsigned>(kShownCommandLine), static_cast<unsigned>(commandLine.size()),
                 commandLine.substr(0, kShownCommandLine).c_str());
    const std::vector<std::string> unknown = UnknownSwitches(commandLine);
    for (std::size_t i = 0; i < unknown.size() && i < kShownUnknownSwitches; ++i)
        LogPrint(&g_Log, "Unknown switch ignored: %.200s\n", unknown[i].c_str());
    if (unknown.size() > kShownUnknownSwitches)
        LogPrint(&g_Log, "... and %u more unknown switches\n",
                 static_cast<unsigned>(unknown.size() - kShownUnknownSwitches));
}
