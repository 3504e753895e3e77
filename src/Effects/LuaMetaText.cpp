// A text with Lua blocks: literal pieces stay, each block is replaced by what it
// printed. Blocks are found with a plain search for the tags (no regular expression:
// blocks are several kilobytes long).
#include "Engine/Effects/LuaHost.h"

#include "Engine/Utils/Log.h"

#include <algorithm>

CLuaMetaText::CLuaMetaText() = default;

// Copies the bytes, so the text may hold zero bytes and needs no terminator. Null or a length of
// zero or less gives an empty text. The pieces from the last Parse stay as they are until Parse
// runs again.
void CLuaMetaText::SetText(const char* text, int length)
{
    m_Text = (text && length > 0) ? std::string(text, static_cast<std::size_t>(length)) : std::string();
    m_bUpdated = false;
}

void CLuaMetaText::SetTags(const std::pair<std::string, std::string>& tags)
{
    m_OpenTag = tags.first;
    m_CloseTag = tags.second;
    m_bUpdated = false;
}

void CLuaMetaText::ClearResult()
{
    m_Result.clear();
    m_bUpdated = false;
}

// Splits the text into literals and blocks, with m_Order holding the sequence in which Update
// joins them. With tags "[[" and "]]", the text "a[[x]]b" gives literals "a" and "b", block "x",
// and the order literal 0, block 0, literal 1. The tags must be set before this call.
void CLuaMetaText::Parse()
{
    m_Literals.clear();
    m_Blocks.clear();
    m_Order.clear();
    std::size_t pos = 0;
    // An empty tag would match at every position, so without both tags the loop is skipped and the
    // whole text becomes one literal.
    while (!m_OpenTag.empty() && !m_CloseTag.empty())
    {
        const std::size_t open = m_Text.find(m_OpenTag, pos);
        if (open == std::string::npos)
            break;
        const std::size_t codeStart = open + m_OpenTag.size();
        const std::size_t close = m_Text.find(m_CloseTag, codeStart);
        // An open tag that is never closed ends the search with pos unmoved, so that tag and all
        // text after it stay literal.
        if (close == std::string::npos)
            break;
        if (open > pos)
        {
            m_Literals.push_back(m_Text.substr(pos, open - pos));
            m_Order.push_back({false, static_cast<int>(m_Literals.size() - 1)});
        }
        m_Blocks.push_back({m_Text.substr(codeStart, close - codeStart), std::string()});
        m_Order.push_back({true, static_cast<int>(m_Blocks.size() - 1)});
        pos = close + m_CloseTag.size();
    }
    if (pos < m_Text.size())
    {
        m_Literals.push_back(m_Text.substr(pos));
        m_Order.push_back({false, static_cast<int>(m_Literals.size() - 1)});
    }
}

// Runs the blocks in text order and joins their output with the literals. The returned set belongs
// to CLuaHost and is cleared by the next Update of any text, so read it before then.
std::set<std::string>& CLuaMetaText::Update(const std::map<std::string, int*>* variables)
{
    if (!m_Blocks.empty() && m_pLuaHost)
        m_pLuaHost->ResetState();
    CLuaHost::ClearLoadedModules();
    CLuaHost::GetNewAccessedVariables().clear();
    CLuaHost::SetVariableMap(variables);

    // The description's totals: each block runs on what the blocks before it left.
    m_Figures = UpdateFigures();
    long long instructionsLeft = CLuaHost::kTotalInstructionLimit;
    std::size_t outputLeft = CLuaHost::kMaxTotalOutput;
    CLuaHost::SetOutputLimit(outputLeft, outputLeft <= CLuaHost::kMaxBlockOutput);
    for (std::size_t i = 0; i < m_Blocks.size(); ++i)
    {
        MetaTextBlock& block = m_Blocks[i];
        // Cleared before the limit check, so a block that is skipped adds nothing instead of its
        // output from an earlier Update.
        block.output.clear();
        if (instructionsLeft <= 0 || CLuaHost::TotalOutputReached())
        {
            ++m_Figures.blocksNotRun;
            continue;
        }
        std::string& printBuffer = CLuaHost::PrintBuffer();
        printBuffer.clear();
        CLuaHost::SetBlockIndex(static_cast<int>(i));
        // The flag is true when what is left of the total is no more than one block's own limit,
        // so that the total is the bound this block meets first.
        CLuaHost::SetOutputLimit(outputLeft, outputLeft <= CLuaHost::kMaxBlockOutput);
        std::string error;
        const bool ran =
            m_pLuaHost ? m_pLuaHost->RunChunk(block.code, "=meta block", error, instructionsLeft) : false;
        if (m_pLuaHost)
        {
            instructionsLeft -= m_pLuaHost->LastChunkInstructions();
            m_Figures.instructions += m_pLuaHost->LastChunkInstructions();
        }
        // The subtraction is capped because the count is unsigned: with 10 bytes left and 12
        // printed the rest becomes 0 and does not wrap.
        outputLeft -= std::min(outputLeft, printBuffer.size());
        m_Figures.printed += printBuffer.size();
        if (!ran)
        {
            if (!m_pLuaHost)
                error = "no Lua host";
            LogPrint(&g_Log, "Error CLuaMetaText::Update in block:\n");
            // The code goes to the log as it is, never as a format.
            g_Log.Write(block.code);
            g_Log.Write("\n");
            g_Log.SetLineStart(true);
            LogPrint(&g_Log, "Error message: %s\n", error.c_str());
        }
        // A failed block still contributes what it printed before the error, and the loop goes on
        // to the next block.
        block.output = ConvertLineEnds(CLuaHost::PrintBuffer());
    }
    // The output limit is shared by all users of CLuaHost, so it goes back to the plain block
    // limit once this text is done.
    CLuaHost::SetOutputLimit(CLuaHost::kMaxBlockOutput, false);
    if (m_Figures.blocksNotRun > 0)
        LogPrint(&g_Log,
                 "Error CLuaMetaText::Update: %u of %u blocks not run: the blocks before them spent the "
                 "description's total of %lld instructions or %u bytes of output\n",
                 static_cast<unsigned>(m_Figures.blocksNotRun), static_cast<unsigned>(m_Blocks.size()),
                 CLuaHost::kTotalInstructionLimit, static_cast<unsigned>(CLuaHost::kMaxTotalOutput));

    m_Result.clear();
    for (const MetaTextPiece& piece : m_Order)
        m_Result += piece.isBlock ? m_Blocks[static_cast<std::size_t>(piece.index)].output
                                  : m_Literals[static_cast<std::size_t>(piece.index)];
    // Set even when blocks failed or were skipped; SetText, SetTags and ClearResult reset it.
    m_bUpdated = true;
    return CLuaHost::GetNewAccessedVariables();
}

// Turns each bare "\n" into "\r\n" and leaves existing pairs alone: "a\nb\r\n" becomes
// "a\r\nb\r\n". A lone "\r" is kept.
std::string ConvertLineEnds(const std::string& text)
{
    std::string result;
    result.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            result += '\r';
        result += text[i];
    }
    return result;
}
