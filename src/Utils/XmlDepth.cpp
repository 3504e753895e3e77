/*
 * Scans XML text once and refuses it when elements nest deeper than a limit. Comments, CDATA
 * sections, declarations and processing instructions are skipped, and each other '<' is taken as a
 * tag that moves a depth counter. Tag names are not compared, and an unterminated construct simply
 * ends the scan.
 */
#include "Engine/Utils/XmlDepth.h"

#include "Engine/Utils/Log.h"

#include <string_view>

// With limit 2, "<a><b><c>" fails at c, while "<a><b><c/>" passes because a self-closing element
// is not counted. `message` is written only on failure.
bool CheckXmlDepth(const char* data, std::size_t length, int limit, std::string& message)
{
    const std::string_view text(data ? data : "", data ? length : 0);
    int depth = 0;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while ((i = text.find('<', i)) != std::string_view::npos)
    {
        // Comments and CDATA come before the general "<!" case, which stops at the first '>' and
        // would end inside "<!-- a>b -->".
        if (text.compare(i, 4, "<!--") == 0)
        {
            const std::size_t end = text.find("-->", i + 4);
            i = end == std::string_view::npos ? n : end + 3;
            continue;
        }
        if (text.compare(i, 9, "<![CDATA[") == 0)
        {
            const std::size_t end = text.find("]]>", i + 9);
            i = end == std::string_view::npos ? n : end + 3;
            continue;
        }
        if (i + 1 < n && (text[i + 1] == '?' || text[i + 1] == '!'))
        {
            const std::size_t end = text.find('>', i + 1);
            i = end == std::string_view::npos ? n : end + 1;
            continue;
        }
        const bool closing = i + 1 < n && text[i + 1] == '/';
        char quote = 0;
        std::size_t j = i + 1;
        // A '>' inside a quoted attribute value, as in t="x>y", does not end the tag.
        for (; j < n; ++j)
        {
            const char c = text[j];
            if (quote)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '>')
                break;
        }
        const bool selfClosing = j < n && j > i + 1 && text[j - 1] == '/';
        // Surplus closing tags leave the depth at 0, so they cannot earn extra levels for later
        // elements.
        if (closing)
            depth = depth > 0 ? depth - 1 : 0;
        else if (!selfClosing && ++depth > limit)
        {
            message = FormatString("Error: XML nests elements deeper than %i levels\n", limit);
            return false;
        }
        i = j;
    }
    return true;
}

