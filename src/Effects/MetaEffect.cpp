// Meta effects: descriptions whose text holds Lua blocks. The name and condition are
// read from the raw text without running Lua; the techniques come from compiling the
// expanded text for concrete variable values.
#include "Engine/Effects/Effect.h"

#include "Engine/Effects/EffectLoader.h"
#include "Engine/Effects/EffectManager.h"
#include "Engine/Utils/Log.h"

#include <tinyxml.h>

namespace
{

// The first "<N>...</N>" element that stands on one line, searched from `from`;
// npos when there is none. `end` gets the position after the close tag.
std::size_t FindOneLineElement(const std::string& text, const std::string& name, std::size_t from,
                               std::size_t& end)
{
    const std::string open = "<" + name + ">";
    const std::string close = "</" + name + ">";
    for (std::size_t start = text.find(open, from); start != std::string::npos;
         start = text.find(open, start + 1))
    {
        const std::size_t inner = start + open.size();
        const std::size_t closing = text.find(close, inner);
        // With no close tag after this open tag there can be none after a later one either, so the
        // search ends.
        if (closing == std::string::npos)
            return std::string::npos;
        const std::size_t lineEnd = text.find_first_of("\r\n", inner);
        // A line break before the close tag rejects this candidate only. In
        // "<Name>\nA</Name><Name>B</Name>" the break at 6 comes before the close at 8, so the
        // search moves on and returns 15, with end at 29.
        if (lineEnd != std::string::npos && lineEnd < closing)
            continue;
        end = closing + close.size();
        return start;
    }
    return std::string::npos;
}

} // namespace

// Returns false when the text has no blocks; the name, condition and techniques are then
// untouched, but m_MetaText already holds the new text. The tags must be set beforehand, since
// Parse splits by them.
bool Effect::SetMetaText(const char* text, int length)
{
    m_MetaText.SetText(text, length);
    m_MetaText.Parse();
    if (!m_MetaText.HasBlocks())
        return false;
    m_Name.clear();
    m_Techniques.clear();
    m_Condition.clear();
    m_bMeta = true;
    m_bCompiled = false;
    ParseMetaBlock("Name");
    ParseMetaBlock("Condition");
    return true;
}

// Fills the name or the condition from the first one-line element of that name. A missing element
// leaves the field as SetMetaText cleared it.
void Effect::ParseMetaBlock(const std::string& blockName)
{
    const std::string& source = m_MetaText.GetText();
    std::size_t end = 0;
    const std::size_t start = FindOneLineElement(source, blockName, 0, end);
    if (start == std::string::npos)
        return;
    const std::string element = source.substr(start, end - start);
    if (blockName == "Name")
    {
        TiXmlDocument document;
        if (ParseShallow(element.c_str(), document))
            m_Name = ReadElementText(document.FirstChildElement());
    }
    else if (blockName == "Condition")
    {
        TiXmlDocument document;
        ParseShallow(element.c_str(), document);
        EffectLoader loader;
        loader.SetEffect(this);
        if (const TiXmlElement* condition = document.FirstChildElement())
            loader.ParseCondition(condition);
    }
    else
    {
        LogPrint(&g_Log, "Error: unknown block name '%s' in meta effect \n", blockName.c_str());
    }
    // The search resumes after the first element. Only a second Condition is reported; a second
    // Name is passed over silently, and in both cases the first one counts.
    std::size_t secondEnd = 0;
    if (FindOneLineElement(source, blockName, end, secondEnd) != std::string::npos &&
        blockName == "Condition")
        LogPrint(&g_Log, "Error: second %s block in meta effect \n", blockName.c_str());
}

// Replaces the condition read from the raw text, and the techniques, with those loaded from the
// expanded text. Update must have built the result before this.
void Effect::Compile()
{
    EffectLoader loader;
    m_Condition.clear();
    m_Techniques.clear();
    const std::string& result = m_MetaText.GetResult();
    loader.LoadFromText(result.data(), static_cast<int>(result.size()), this);
    loader.GetMessages(m_CompileMessages);
    if (!m_CompileMessages.empty())
    {
        LogPrint(&g_Log, "Messages on load meta effect %s:\n", m_Name.c_str());
        for (const std::string& message : m_CompileMessages)
            LogLongText(message + "\n");
    }
    // Set even when the loader left messages, so a description with errors is not loaded again on
    // every request.
    m_bCompiled = true;
}

// Expands and compiles only what is out of date: text that is already updated is not run through
// Lua again, and an effect already compiled is left alone. Null and non-meta effects are ignored.
void Effect::MakeWithoutStaticVariables(Effect* effect, const std::map<std::string, int*>* variables)
{
    if (!effect || !effect->IsMeta())
        return;
    if (!effect->m_MetaText.IsUpdated())
    {
        effect->ClearCompiled();
        const std::map<std::string, int*> empty;
        CLuaHost::SetScriptName(effect->GetFileName());
        const std::set<std::string>& missing = effect->m_MetaText.Update(variables ? variables : &empty);
        // Variables that the blocks asked for anew are only logged here; compilation still goes
        // ahead with the text produced.
        if (!missing.empty())
            LogPrint(&g_Log,
                     "Error in MakeMetaEffectWithoutStaticVariables - pNewAccessedVariables exist \n");
    }
    if (!effect->IsCompiled())
        effect->Compile();
}
