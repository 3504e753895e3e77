// The nesting bound for every XML text read here (effect descriptions, material
// descriptions, the language table). The XML readers recurse once per level of nesting
// (TinyXML while parsing, both readers while freeing), so a text of a few hundred KiB
// of opening tags overflows the stack; each text is scanned with this before a reader
// sees it.
#pragma once

#include <cstddef>
#include <string>

// The deepest element nesting any text may have. The descriptions written here nest
// five or six levels (Effect, Technique, Pass, VertexShader, Declaration, Stream,
// Register), the language table four; 256 levels take a few tens of KiB of stack.
constexpr int kMaxXmlDepth = 256;

// False (with `message`: "Error: XML nests elements deeper than 256 levels\n") when
// the text nests elements deeper than `limit`. The scan is a light one over tags:
// comments, CDATA sections, declarations and processing instructions are skipped and a
// quoted attribute value may hold '>'. It never counts less deep than a reader nests: a
// closing tag with nothing open (which a reader sets aside) closes nothing here either.
bool CheckXmlDepth(const char* text, std::size_t length, int limit, std::string& message);
inline bool CheckXmlDepth(const std::string& text, int limit, std::string& message)
{
    return CheckXmlDepth(text.data(), text.size(), limit, message);
}
