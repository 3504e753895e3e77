/*
 * Works out whether the macros of a shader source expand beyond fixed bounds on steps, nesting and
 * text, and gives the reason as a message, or an empty string when they stay within them. The
 * source is stripped of comments and continuations, cut into lines and turned into numbered
 * tokens. Ordinary lines gather in a queue; a #define or #undef first sends that queue through the
 * expander with the macros known so far, and only then changes the macro table. One expander and
 * one set of tables must serve the whole source, since token numbers and running totals carry over
 * between runs.
 */
#include "Engine/Utils/MacroBound.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <unordered_map>

namespace
{

bool IdentifierStart(char c)
{
    // The cast is needed because the <cctype> functions are undefined for negative values, which a
    // plain char can hold for a non-ASCII byte.
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool IdentifierPart(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Token texts and hide sets are numbered once, so that the expansion moves pairs of
// numbers: a token is its text and the set of macros it came out of, and a token never
// expands a macro of its own set (the rescanning rule that keeps `#define A A` finite),
// which here is a refusal.
struct Token
{
    // Number given by Tables::Text; two tokens have the same spelling exactly when these numbers
    // are equal.
    int text = 0;
    int hide = 0; // 0: the empty set
};

// Equal content gets one number for the life of the object, so comparing numbers replaces
// comparing strings or sets. Entries are only ever added, which keeps numbers valid, but a
// reference from TextOf may dangle once a later Text call grows the vector.
class Tables
{
public:
    // Puts the empty set at number 0, the value that Union tests for and that a fresh Token
    // carries.
    Tables() { m_Sets.emplace_back(); }

    int Text(const std::string& text)
    {
        const auto found = m_TextIds.find(text);
        if (found != m_TextIds.end())
            return found->second;
        m_Texts.push_back(text);
        return m_TextIds[text] = static_cast<int>(m_Texts.size() - 1);
    }
    const std::string& TextOf(int id) const { return m_Texts[static_cast<std::size_t>(id)]; }
    // The extra byte allows for a separator after the token: `foo` counts 4, a lone `+` counts 2.
    std::size_t Bytes(int id) const { return m_Texts[static_cast<std::size_t>(id)].size() + 1; }
    bool Identifier(int id) const { return IdentifierStart(m_Texts[static_cast<std::size_t>(id)][0]); }

    // The set `set` with the text `name` added, and the union of two sets.
    int With(int set, int name) { return Union(set, Single(name)); }
    int Union(int a, int b)
    {
        if (a == b || b == 0)
            return a;
        if (a == 0)
            return b;
        // Ordered, so that the pairs (2, 5) and (5, 2) share one remembered result.
        const auto key = std::make_pair(std::min(a, b), std::max(a, b));
        const auto found = m_Unions.find(key);
        if (found != m_Unions.end())
            return found->second;
        // Works on a copy, because Set may grow m_Sets and move the originals. Sorting and
        // dropping duplicates gives each set a single form: {3, 7} with {3, 9} becomes {3, 7, 9}.
        std::vector<int> all = m_Sets[static_cast<std::size_t>(a)];
        all.insert(all.end(), m_Sets[static_cast<std::size_t>(b)].begin(), m_Sets[static_cast<std::size_t>(b)].end());
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        return m_Unions[key] = Set(std::move(all));
    }
    // The binary search relies on sorted members, which Union ensures and a one-member set has by
    // nature.
    bool Holds(int set, int name) const
    {
        const auto& members = m_Sets[static_cast<std::size_t>(set)];
        return std::binary_search(members.begin(), members.end(), name);
    }
    std::size_t SizeOf(int set) const { return m_Sets[static_cast<std::size_t>(set)].size(); }

private:
    int Single(int name)
    {
        const auto found = m_Singles.find(name);
        return found != m_Singles.end() ? found->second : (m_Singles[name] = Set({name}));
    }
    // Expects sorted members without duplicates; otherwise the same set could receive two numbers.
    int Set(std::vector<int> members)
    {
        const auto found = m_SetIds.find(members);
        if (found != m_SetIds.end())
            return found->second;
        m_Sets.push_back(members);
        return m_SetIds[std::move(members)] = static_cast<int>(m_Sets.size() - 1);
    }

    std::vector<std::string> m_Texts;
    std::unordered_map<std::string, int> m_TextIds;
    std::vector<std::vector<int>> m_Sets;
    std::map<std::vector<int>, int> m_SetIds;
    std::map<std::pair<int, int>, int> m_Unions;
    std::unordered_map<int, int> m_Singles;
};

struct Macro
{
    // Also true for an empty parameter list, since such a macro still expands only before a
    // parenthesis.
    bool function = false;
    // Text numbers in the order of declaration, so a position here is also the index of the
    // matching argument.
    std::vector<int> parameters;
    std::vector<Token> body;
};

// Line continuations joined and comments replaced by a space; line ends stay.
std::string Clean(const std::string& source)
{
    std::string out;
    out.reserve(source.size());
    for (std::size_t i = 0; i < source.size(); ++i)
    {
        const char c = source[i];
        if (c == '\\' && i + 1 < source.size() && (source[i + 1] == '\n' || source[i + 1] == '\r'))
        {
            // Skips the line end together with the backslash: i moves by 2 for CR LF and by 1 for
            // a lone CR or LF, and the loop's own ++i covers the remaining character.
            i += source[i + 1] == '\r' && i + 2 < source.size() && source[i + 2] == '\n' ? 2 : 1;
            continue;
        }
        if (c == '/' && i + 1 < source.size() && source[i + 1] == '/')
        {
            // Stops just before the line end, which the next round copies, so that a directive on
            // the following line still begins a line.
            while (i + 1 < source.size() && source[i + 1] != '\n')
                ++i;
            out += ' ';
            continue;
        }
        if (c == '/' && i + 1 < source.size() && source[i + 1] == '*')
        {
            const std::size_t end = source.find("*/", i + 2);
            const std::size_t stop = end == std::string::npos ? source.size() : end + 2;
            out += ' ';
            out.append(static_cast<std::size_t>(std::count(source.begin() + static_cast<long>(i),
                                                            source.begin() + static_cast<long>(stop), '\n')),
                       '\n');
            i = stop - 1;
            continue;
        }
        out += c;
    }
    return out;
}

// Cuts text into tokens with empty hide sets, beginning at `from`. Whitespace only separates, and
// a character that starts no longer form is a token by itself: `x+=1.5f` gives `x`, `+`, `=` and
// `1.5f`.
std::vector<Token> Tokenize(Tables& tables, const std::string& line, std::size_t from = 0)
{
    std::vector<Token> tokens;
    std::size_t i = from;
    while (i < line.size())
    {
        const char c = line[i];
        std::size_t end = i + 1;
        if (std::isspace(static_cast<unsigned char>(c)))
        {
            ++i;
            continue;
        }
        if (IdentifierStart(c))
            while (end < line.size() && IdentifierPart(line[end]))
                ++end;
        else if (std::isdigit(static_cast<unsigned char>(c)) ||
                 (c == '.' && end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))))
            while (end < line.size() && (IdentifierPart(line[end]) || line[end] == '.'))
                ++end;
        else if (c == '"' || c == '\'')
        {
            // A backslash takes the next character with it, so an escaped quote does not end the
            // literal. That step, or a missing closing quote, can carry `end` past the line, hence
            // the clamp that follows.
            while (end < line.size() && line[end] != c)
                end += line[end] == '\\' ? 2 : 1;
            end = std::min(end + 1, line.size());
        }
        else if (c == '#' && end < line.size() && line[end] == '#')
            ++end;
        else if (c == '.' && line.compare(i, 3, "...") == 0)
            end = i + 3;
        tokens.push_back({tables.Text(line.substr(i, end - i)), 0});
        i = end;
    }
    return tokens;
}

// Macro bodies are expanded by pushing them back onto a queue, not by recursion; only the
// arguments of a call recurse, through Substitute. The macro table is held by reference, so
// changes made between two Expand calls take effect in the next.
class Expander
{
public:
    Expander(Tables& tables, const std::map<int, Macro>& macros)
        : m_Tables(tables), m_Macros(macros), m_Open(tables.Text("(")), m_Close(tables.Text(")")),
          m_Comma(tables.Text(",")), m_Hash(tables.Text("#")), m_Paste(tables.Text("##"))
    {
    }

    // Expands `input` completely into `out` (when given; without it the text is handed
    // on and counts across the whole source); false with Error() at a bound.
    bool Expand(std::deque<Token> input, std::vector<Token>* out)
    {
        std::size_t produced = 0;
        // Bytes still waiting in `input`. Every push and pop has to adjust it, or the bound below
        // is tested against a wrong size.
        std::size_t pending = 0;
        for (const Token& t : input)
            pending += m_Tables.Bytes(t.text);
        while (!input.empty())
        {
            // Counts across nested calls and the whole source, so that macros which yield little
            // or no text still reach a bound.
            if (++m_Work > kMaxMacroWork)
                return Fail("expanding its macros takes more than " + std::to_string(kMaxMacroWork) + " steps");
            const Token token = input.front();
            input.pop_front();
            pending -= m_Tables.Bytes(token.text);
            const auto found = m_Macros.find(token.text);
            // A function-like name that is not directly followed by a parenthesis is plain text.
            const bool invoked = found != m_Macros.end() &&
                                 (!found->second.function || (!input.empty() && input.front().text == m_Open));
            if (!invoked)
            {
                // A collected result is bounded per call; text handed on adds to the total for the
                // source.
                std::size_t& counted = out ? produced : m_Emitted;
                counted += m_Tables.Bytes(token.text);
                if (counted > kMaxExpandedShaderText)
                    return TooLong();
                if (out)
                    out->push_back(token);
                continue;
            }
            const Macro& macro = found->second;
            // With `#define A A`, the first A is replaced by an A whose set is {A}, and taking
            // that second A ends the check here.
            if (m_Tables.Holds(token.hide, token.text))
                return Fail("macro " + m_Tables.TextOf(token.text) + " expands into itself");
            // The set holds each distinct macro the token came out of, so its size serves as the
            // nesting depth.
            if (m_Tables.SizeOf(token.hide) >= static_cast<std::size_t>(kMaxMacroNesting))
                return Fail("macros nest deeper than " + std::to_string(kMaxMacroNesting) + " levels");
            std::vector<Token> replacement;
            if (macro.function)
            {
                std::vector<std::vector<Token>> arguments;
                // On failure the queue is back as it was after the name was taken, and `pending`
                // was not touched, so the parenthesis and what follows are read as ordinary
                // tokens.
                if (!TakeArguments(input, pending, arguments))
                    continue; // an unclosed call: the compiler reports it
                if (!Substitute(macro, arguments, replacement))
                    return false;
            }
            else
                replacement = Paste(macro.body);
            const int hide = m_Tables.With(token.hide, token.text);
            // Pushed in reverse so that the first token of the replacement ends up in front. It is
            // then rescanned together with the text behind it, so a function-like name at the end
            // of a replacement can take its parenthesis from there.
            for (auto it = replacement.rbegin(); it != replacement.rend(); ++it)
            {
                it->hide = m_Tables.Union(it->hide, hide);
                pending += m_Tables.Bytes(it->text);
                input.push_front(*it);
            }
            // Tested after each replacement, so growth is stopped while the text is still queued
            // and not only once it is given out.
            if (pending > kMaxExpandedShaderText)
                return TooLong();
        }
        return true;
    }

    const std::string& Error() const { return m_Error; }

private:
    bool Fail(std::string why)
    {
        m_Error = std::move(why);
        return false;
    }

    bool TooLong() { return Fail("its macros expand to more than " + std::to_string(kMaxExpandedShaderText) + " bytes"); }

    // Moves one call's arguments out of `input`, whose front must be the opening parenthesis. Only
    // commas at depth 1 separate: `(a,(b,c))` gives `a` and `(b,c)`, while `()` gives one empty
    // argument.
    bool TakeArguments(std::deque<Token>& input, std::size_t& pending, std::vector<std::vector<Token>>& arguments)
    {
        std::deque<Token> taken;
        arguments.assign(1, {});
        int depth = 0;
        while (!input.empty())
        {
            const Token t = input.front();
            input.pop_front();
            taken.push_back(t);
            // The outermost parenthesis is dropped; an inner one raises the depth and falls
            // through to be stored with its argument.
            if (t.text == m_Open && depth++ == 0)
                continue;
            if (t.text == m_Close && --depth == 0)
            {
                // The whole call leaves the queue, parentheses and commas included, so their bytes
                // go as well. This waits for the closing parenthesis because an unclosed call is
                // put back.
                for (const Token& used : taken)
                    pending -= m_Tables.Bytes(used.text);
                return true;
            }
            if (t.text == m_Comma && depth == 1)
                arguments.emplace_back();
            else
                arguments.back().push_back(t);
        }
        input = std::move(taken);
        return false;
    }

    // Builds the replacement of one call from the macro's body. It needs each argument in two
    // forms: as written for `#` and `##`, and fully expanded for other uses.
    bool Substitute(const Macro& macro, const std::vector<std::vector<Token>>& arguments, std::vector<Token>& out)
    {
        // Every argument is expanded, used or not: the compiler's preprocessor may do so
        // too, and an argument that explodes would hang it the same.
        std::vector<std::vector<Token>> expanded;
        expanded.reserve(arguments.size());
        for (const std::vector<Token>& argument : arguments)
        {
            std::vector<Token> result;
            if (!Expand(std::deque<Token>(argument.begin(), argument.end()), &result))
                return false;
            expanded.push_back(std::move(result));
        }
        // Gives the argument index for a parameter name, or -1 for other tokens and for parameters
        // the call gave no argument; the latter stay in the text under their own name.
        const auto parameter = [&](const Token& t) -> int {
            const auto it = std::find(macro.parameters.begin(), macro.parameters.end(), t.text);
            const int index = it == macro.parameters.end() ? -1 : static_cast<int>(it - macro.parameters.begin());
            return index < static_cast<int>(arguments.size()) ? index : -1;
        };
        const std::vector<Token>& body = macro.body;
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < body.size(); ++i)
        {
            const int index = parameter(body[i]);
            const std::size_t before = out.size();
            if (body[i].text == m_Hash && i + 1 < body.size() && parameter(body[i + 1]) >= 0)
            {
                // Quotes the argument as written, with a space after each token: `#x` for `a+b`
                // yields `"a + b "`. The text is cut at 4096 characters before the closing quote
                // is added.
                std::string text = "\"";
                for (const Token& t : arguments[static_cast<std::size_t>(parameter(body[i + 1]))])
                    text += m_Tables.TextOf(t.text) + " ";
                out.push_back({m_Tables.Text(text.substr(0, std::min<std::size_t>(text.size(), 4096)) + "\""), 0});
                ++i;
            }
            else if (index < 0)
                out.push_back(body[i]);
            else if ((i > 0 && body[i - 1].text == m_Paste) || (i + 1 < body.size() && body[i + 1].text == m_Paste))
                out.insert(out.end(), arguments[static_cast<std::size_t>(index)].begin(),
                           arguments[static_cast<std::size_t>(index)].end());
            else
                out.insert(out.end(), expanded[static_cast<std::size_t>(index)].begin(),
                           expanded[static_cast<std::size_t>(index)].end());
            // Adds up just the tokens this body token contributed. Testing inside the loop stops a
            // body that repeats a large argument before the whole replacement is built.
            for (std::size_t k = before; k < out.size(); ++k)
                bytes += m_Tables.Bytes(out[k].text);
            m_Work += out.size() - before;
            if (bytes > kMaxExpandedShaderText)
                return TooLong();
            if (m_Work > kMaxMacroWork)
                return Fail("expanding its macros takes more than " + std::to_string(kMaxMacroWork) + " steps");
        }
        // Pasting has to wait until the parameters are replaced, because it joins the arguments
        // and not the parameter names.
        out = Paste(out);
        return true;
    }

    // `a ## b` becomes one token, which may name a macro again.
    std::vector<Token> Paste(const std::vector<Token>& tokens)
    {
        std::vector<Token> out;
        out.reserve(tokens.size());
        for (std::size_t i = 0; i < tokens.size(); ++i)
        {
            // Joining onto the last output token makes chains work: `a ## b ## c` becomes `ab`,
            // then `abc`. The result keeps the hide set of the left operand. A `##` without a
            // neighbour on both sides stays an ordinary token.
            if (tokens[i].text == m_Paste && !out.empty() && i + 1 < tokens.size())
            {
                const std::string joined = m_Tables.TextOf(out.back().text) + m_Tables.TextOf(tokens[i + 1].text);
                out.back().text = m_Tables.Text(joined.substr(0, 4096));
                ++i;
            }
            else
                out.push_back(tokens[i]);
        }
        return out;
    }

    Tables& m_Tables;
    const std::map<int, Macro>& m_Macros;
    // Numbers of the punctuation the expansion looks for, fetched once so that tests compare
    // integers.
    const int m_Open, m_Close, m_Comma, m_Hash, m_Paste;
    // Never reset, like m_Emitted: both bounds apply to the source as a whole, not to one stretch
    // between definitions.
    std::size_t m_Work = 0;
    std::size_t m_Emitted = 0;
    std::string m_Error;
};

// `#define` line text after the directive word; false when it names nothing.
bool ReadDefinition(Tables& tables, const std::string& text, int& name, Macro& macro)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    const std::size_t start = i;
    if (i >= text.size() || !IdentifierStart(text[i]))
        return false;
    while (i < text.size() && IdentifierPart(text[i]))
        ++i;
    name = tables.Text(text.substr(start, i - start));
    // Only a parenthesis directly after the name opens a parameter list: `F(x) x` is
    // function-like, while `F (x)` is a plain macro with the body `(x)`.
    if (i < text.size() && text[i] == '(')
    {
        macro.function = true;
        const std::size_t close = text.find(')', i);
        const std::size_t end = close == std::string::npos ? text.size() : close;
        // Commas are dropped and `...` is stored under the name the body uses for it, so `(a,
        // ...)` gives `a` and `__VA_ARGS__`. Without a closing parenthesis the rest of the line is
        // read as parameters and the body is empty.
        for (const Token& t : Tokenize(tables, text.substr(i + 1, end - i - 1)))
            if (tables.Identifier(t.text))
                macro.parameters.push_back(t.text);
            else if (tables.TextOf(t.text) == "...")
                macro.parameters.push_back(tables.Text("__VA_ARGS__"));
        i = close == std::string::npos ? text.size() : close + 1;
    }
    macro.body = Tokenize(tables, text, i);
    return true;
}

} // namespace

// Returns an empty string when all stays within the bounds, otherwise the reason for the first one
// exceeded. Predefined macros are entered before the source is read, and a later one replaces an
// earlier one of the same name.
std::string CheckMacroExpansion(const std::string& source, const std::vector<MacroDefinition>& predefined)
{
    Tables tables;
    std::map<int, Macro> macros;
    for (const MacroDefinition& definition : predefined)
    {
        Macro macro;
        int name = 0;
        // The space keeps a value such as `(1)` from being read as a parameter list.
        if (ReadDefinition(tables, definition.name + " " + definition.value, name, macro))
            macros[name] = std::move(macro);
    }
    const std::string text = Clean(source);
    std::deque<Token> pending;
    std::size_t pendingBytes = 0;
    std::string error;
    // Text between two definitions is expanded with the macros known there; the work
    // and the text produced count over the whole source.
    Expander expander(tables, macros);
    const auto flush = [&]() {
        const bool ok = expander.Expand(std::move(pending), nullptr);
        // A moved-from queue has no specified content, so it is cleared before new lines are
        // added.
        pending.clear();
        pendingBytes = 0;
        if (!ok)
            error = expander.Error();
        return ok;
    };
    std::size_t start = 0;
    while (start < text.size())
    {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos && line[first] == '#')
        {
            const std::vector<Token> words = Tokenize(tables, line, first + 1);
            const std::string directive = words.empty() ? std::string() : tables.TextOf(words[0].text);
            // Other directives are skipped without a flush. Conditionals are not evaluated, so the
            // lines and definitions of all their branches are taken in.
            if (directive != "define" && directive != "undef")
                continue;
            // Must come before the table changes, since the text gathered so far belongs to the
            // old definitions.
            if (!flush())
                return error;
            // For `#  define A 1` the word is found at 3 and ends at 9, leaving ` A 1` to be read
            // as the definition.
            const std::size_t after = line.find(directive, first) + directive.size();
            Macro macro;
            int name = 0;
            if (!ReadDefinition(tables, line.substr(after), name, macro))
                continue;
            if (directive == "undef")
                macros.erase(name);
            else
                macros[name] = std::move(macro);
            continue;
        }
        // Tokens of successive lines join one queue, so a macro call may span several lines.
        for (const Token& t : Tokenize(tables, line))
        {
            pendingBytes += tables.Bytes(t.text);
            pending.push_back(t);
        }
        // Limits the queue itself, which would otherwise grow with the source until the next
        // definition.
        if (pendingBytes > kMaxExpandedShaderText)
            return "the text is longer than " + std::to_string(kMaxExpandedShaderText) + " bytes";
    }
    // Expands what follows the last definition; a failure reaches the caller through `error`.
    flush();
    return error;
}
