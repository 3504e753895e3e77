/*
 * Filters effect source in one pass, line by line, with a stack of open conditions deciding
 * whether a line is kept. Directives change that stack or the macro table, so they affect only the
 * lines after them. Macros are tested and recorded here, but not substituted into the text. The
 * first bad directive ends the pass, and the result then carries the error along with the text and
 * definitions gathered so far.
 */
#include "FxPreprocessor.h"

#include <cctype>
#include <vector>

namespace
{

std::string Trim(const std::string& text)
{
    std::size_t first = 0;
    std::size_t last = text.size();
    // The cast matters because std::isspace is undefined for negative char values, which non-ASCII
    // bytes can produce.
    while (first < last && std::isspace(static_cast<unsigned char>(text[first])))
        ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1])))
        --last;
    return text.substr(first, last - first);
}

// The first word of `text` and the rest after it, trimmed.
void SplitWord(const std::string& text, std::string& word, std::string& rest)
{
    std::size_t end = 0;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
        ++end;
    word = text.substr(0, end);
    rest = Trim(text.substr(end));
}

struct Condition
{
    bool active;       // lines of this block are kept
    bool parentActive; // the enclosing block is kept
    bool elseSeen;
};

} // namespace

FxPreprocessed PreprocessFx(const std::string& source, const std::map<std::string, std::string>& macros)
{
    FxPreprocessed out;
    out.defines = macros;
    std::vector<Condition> open;
    std::size_t start = 0;
    int line = 0;
    // With <= the piece after the last newline counts as a line too, so "a\n" yields "a" and an
    // empty line, and an empty source yields one newline.
    while (start <= source.size())
    {
        std::size_t end = source.find('\n', start);
        if (end == std::string::npos)
            end = source.size();
        ++line;
        const std::string text = source.substr(start, end - start);
        const std::string trimmed = Trim(text);
        const bool active = open.empty() || open.back().active;
        if (!trimmed.empty() && trimmed[0] == '#')
        {
            std::string directive, rest;
            // The inner Trim accepts space after the hash, so "#  ifdef FOO" gives directive
            // "ifdef" and rest "FOO".
            SplitWord(Trim(trimmed.substr(1)), directive, rest);
            std::string name, tail;
            SplitWord(rest, name, tail);
            const auto fail = [&](const std::string& why) {
                out.error = "line " + std::to_string(line) + ": " + why;
                return out;
            };
            if (directive == "ifdef" || directive == "ifndef")
            {
                if (name.empty())
                    return fail("#" + directive + " without a name");
                if (open.size() >= static_cast<std::size_t>(kFxDeepestCondition))
                    return fail("conditions nested deeper than " + std::to_string(kFxDeepestCondition));
                const bool defined = out.defines.count(name) != 0;
                const bool keep = directive == "ifdef" ? defined : !defined;
                // Blocks inside a dropped block are pushed as well, so that their #else and #endif
                // pair up correctly.
                open.push_back({active && keep, active, false});
            }
            else if (directive == "else")
            {
                if (open.empty() || open.back().elseSeen)
                    return fail("#else without #ifdef");
                open.back().elseSeen = true;
                // Without the parentActive test, an #else inside a dropped block would switch its
                // lines back on.
                open.back().active = open.back().parentActive && !open.back().active;
            }
            else if (directive == "endif")
            {
                if (open.empty())
                    return fail("#endif without #ifdef");
                open.pop_back();
            }
            else if (directive == "define")
            {
                if (name.empty())
                    return fail("#define without a name");
                // "#define FOO" stores an empty definition, which still counts as defined for
                // #ifdef.
                if (active)
                    out.defines[name] = tail;
            }
            else if (directive == "undef")
            {
                if (active)
                    out.defines.erase(name);
            }
            else
                return fail("unsupported directive #" + directive);
            out.text += '\n';
        }
        else
        {
            // The untrimmed line is copied, so indentation survives.
            if (active)
                out.text += text;
            out.text += '\n';
        }
        start = end + 1;
    }
    if (!open.empty())
        out.error = "the file ends inside an #ifdef block";
    return out;
}
