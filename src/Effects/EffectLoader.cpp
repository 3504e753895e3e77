// Walks the XML tree of one effect description and builds techniques and passes;
// every problem becomes one message and the element concerned is left out.
#include "Engine/Effects/EffectLoader.h"

#include "Engine/Effects/StateNames.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/XmlDepth.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace
{

// Element names match in any letter case, so "pass" and "Pass" are the same.
bool NameIs(const TiXmlElement* element, const char* name)
{
    return element->Value() && strcasecmp(element->Value(), name) == 0;
}

// Attributes the shipped descriptions always carry; a missing one reads as "".
const char* AttributeText(const TiXmlElement* element, const char* name)
{
    const char* text = element->Attribute(name);
    return text ? text : "";
}

} // namespace

// Looks at the first child only: an element that opens with a comment or a nested element reads as
// empty, even if text follows. A null element also gives an empty string.
std::string ReadElementText(const TiXmlNode* element)
{
    if (!element)
        return std::string();
    const TiXmlNode* child = element->FirstChild();
    if (child && child->Type() == TiXmlNode::TINYXML_TEXT && child->Value())
        return child->Value();
    return std::string();
}

bool ParseVariableReference(const char* text, std::string& name)
{
    // The prefix "Variable:" is 9 characters long and matches in any letter case, so
    // "variable:World" yields "World". On failure the name is left as it was.
    if (!text || std::strlen(text) < 9 || strncasecmp(text, "Variable:", 9) != 0)
        return false;
    name = text + 9;
    return true;
}

// Returns false only for text nested too deeply, and then leaves the document unparsed. Syntax
// errors are not reported here; the document keeps whatever was read before them.
bool ParseShallow(const char* text, TiXmlDocument& document)
{
    const std::string copy = text ? text : "";
    std::string message;
    if (!CheckXmlDepth(copy, kMaxXmlDepth, message))
        return false;
    document.Parse(copy.c_str());
    return true;
}

bool EffectLoader::LoadFromText(const char* text, int length, Effect* effect)
{
    m_pEffect = effect;
    m_Messages.clear();
    if (!text || length <= 0)
        return false;
    // The parser needs a terminated string, while the caller passes a length, so the text is
    // copied.
    const std::string copy(text, static_cast<std::size_t>(length));
    std::string depthMessage;
    // The depth is checked before parsing because the XML reader descends by recursion, and deep
    // nesting would use up the stack.
    if (!CheckXmlDepth(copy, kMaxXmlDepth, depthMessage))
    {
        AddMessage(depthMessage);
        return false;
    }
    TiXmlDocument document;
    document.Parse(copy.c_str());
    // The syntax error is held back because ParseDocument clears the message list; it is put at
    // the front afterwards. Elements read before the error are still processed, so the result can
    // be true although a syntax error was reported.
    std::string syntaxError;
    if (document.Error())
        syntaxError = FormatString("Error: XML: %s (line %i, column %i)\n", document.ErrorDesc(),
                                   document.ErrorRow(), document.ErrorCol());
    const bool result = ParseDocument(&document);
    if (!syntaxError.empty())
        m_Messages.insert(m_Messages.begin(), syntaxError);
    return result;
}

bool EffectLoader::LoadFromFile(const std::string& fileName, Effect* effect)
{
    m_pEffect = effect;
    m_Messages.clear();
    // Read here rather than by the XML reader, so that the text passes the depth check.
    std::FILE* file = std::fopen(fileName.c_str(), "rb");
    if (!file)
    {
        AddMessage(FormatString("Error: can't open effect file %s\n", fileName.c_str()));
        return false;
    }
    std::string text;
    char buffer[4096];
    // Reads until a call returns nothing. A file of 10000 bytes arrives as 4096, 4096 and 1808
    // bytes.
    for (std::size_t read; (read = std::fread(buffer, 1, sizeof(buffer), file)) > 0;)
        text.append(buffer, read);
    std::fclose(file);
    // An empty file has length 0, for which LoadFromText returns false without adding a message.
    return LoadFromText(text.data(), static_cast<int>(text.size()), effect);
}

// The result is true in every case, even for text refused by the depth check, so it does not tell
// whether a texture was added.
bool EffectLoader::LoadConditionFromText(const char* text, Effect* effect)
{
    m_pEffect = effect;
    TiXmlDocument document;
    if (!ParseShallow(text, document))
        return true;
    // The first node is taken as the condition whatever its name is; only its Texture children
    // matter.
    if (const TiXmlNode* first = document.FirstChild())
        ParseCondition(first);
    return true;
}

// Works on the given effect directly and leaves the loader's current effect alone. The result is
// always true, and the name stays unchanged when the text is nested too deeply.
bool EffectLoader::LoadNameFromText(const char* text, Effect* effect)
{
    TiXmlDocument document;
    if (!ParseShallow(text, document))
        return true;
    if (effect)
        effect->SetName(ReadElementText(document.FirstChild()));
    return true;
}

bool EffectLoader::ParseDocument(const TiXmlNode* document)
{
    m_Messages.clear();
    bool result = false;
    // Several Effect elements all fill the same effect object. The result is true as soon as one
    // is found, even if some of its techniques were dropped.
    for (const TiXmlElement* element = document->FirstChildElement(); element;
         element = element->NextSiblingElement())
        if (NameIs(element, "Effect"))
            result |= ParseEffect(element);
    return result;
}

void EffectLoader::GetMessages(std::vector<std::string>& out) const
{
    // The previous contents of the output are replaced, not extended.
    if (&out != &m_Messages)
        out = m_Messages;
}

const std::string& EffectLoader::EffectName() const
{
    // Gives the returned reference something lasting to point to when no effect is set.
    static const std::string none;
    return m_pEffect ? m_pEffect->GetName() : none;
}

bool EffectLoader::ParseEffect(const TiXmlElement* element)
{
    // Children are handled in document order, so a technique starts with the effect name read up
    // to that point. The effect pointer must be set by now, as it is used unchecked here.
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
    {
        if (NameIs(child, "Name"))
            m_pEffect->SetName(ReadElementText(child));
        else if (NameIs(child, "Condition"))
            ParseCondition(child);
        else if (NameIs(child, "Technique"))
            ParseTechnique(child);
    }
    return true;
}

void EffectLoader::ParseCondition(const TiXmlNode* conditionElement)
{
    // LoadConditionFromText passes its effect on unchecked, so a null one is caught here.
    if (!m_pEffect || !conditionElement)
        return;
    for (const TiXmlElement* child = conditionElement->FirstChildElement(); child;
         child = child->NextSiblingElement())
    {
        if (!NameIs(child, "Texture"))
            continue;
        const TiXmlNode* text = child->FirstChild();
        // A Texture element without text adds nothing. A missing Type arrives as null, which
        // AddConditionTexture stores as an empty string.
        if (text && text->Type() == TiXmlNode::TINYXML_TEXT && text->Value())
            m_pEffect->AddConditionTexture(text->Value(), child->Attribute("Type"));
    }
}

void EffectLoader::ParseTechnique(const TiXmlElement* element)
{
    // The exception ends at this level, so one technique with a failed shader is lost while its
    // siblings are still read. It is thrown before AddTechnique is reached, so no half-built
    // technique gets into the effect.
    try
    {
        ParseTechniqueChildren(element);
    }
    catch (const ErrorShaderLoading&)
    {
        // The thrower added its message; the technique is dropped.
    }
}

void EffectLoader::ParseTechniqueChildren(const TiXmlElement* element)
{
    // The technique is built in a member that is used again for each element, so what the previous
    // one left must be cleared first.
    m_Technique.Clear();
    m_Technique.SetEffectName(EffectName());
    m_PassIndex = 0;
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
    {
        if (NameIs(child, "Name"))
            m_Technique.SetName(ReadElementText(child));
        else if (NameIs(child, "Pass"))
            ParsePass(child);
        else if (NameIs(child, "Disabled"))
            return;
    }
    m_pEffect->AddTechnique(m_Technique);
}

void EffectLoader::ParsePass(const TiXmlElement* element)
{
    // Constants, samplers and register counters belong to one pass; without this reset they would
    // carry over into the next.
    m_Pass.Clear();
    m_VsConstantDeclarations.clear();
    m_PsConstantDeclarations.clear();
    m_SamplerDeclarations.clear();
    m_VsNextRegister = 0;
    m_PsNextRegister = 0;
    m_VsRegisterLimit = 0;
    m_PsRegisterLimit = 0;
    // Stages are numbered by position, starting at 0. A disabled Stage still uses up its number,
    // so the one after it keeps its place.
    DWORD stage = 0;
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
    {
        if (NameIs(child, "Stage"))
            ParseStage(child, stage++);
        else if (NameIs(child, "RenderState"))
            ParseRenderState(child);
        else if (NameIs(child, "Transform"))
            ParseTransform(child);
        else if (NameIs(child, "VertexShaderConstant"))
            ParseVertexShaderConstant(child);
        else if (NameIs(child, "PixelShaderConstant"))
            ParsePixelShaderConstant(child);
        else if (NameIs(child, "VertexShader"))
            ParseVertexShader(child);
        else if (NameIs(child, "PixelShader"))
            ParsePixelShader(child);
        else if (NameIs(child, "Disabled"))
            return;
    }
    // Reached only by passes that are not disabled. A disabled pass is not added and does not
    // advance the index, so the next pass takes its number.
    m_Technique.AddPass(m_Pass);
    ++m_PassIndex;
}

// States go straight into the current pass, so a Disabled element ends the reading but keeps what
// stood before it. That differs from a pass or a technique, which is dropped as a whole.
void EffectLoader::ParseStage(const TiXmlElement* element, DWORD stage)
{
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
    {
        if (NameIs(child, "TextureStageState"))
            ParseTextureStageState(child, stage);
        else if (NameIs(child, "Texture"))
            ParseStageTexture(child, stage);
        else if (NameIs(child, "SamplerState"))
            ParseSamplerState(child, stage);
        else if (NameIs(child, "Disabled"))
            return;
    }
}

namespace
{

// Handed to AddVariable by the readers below that bind a variable without reading any tuning for
// it.
const std::string kNoTuning[4];

} // namespace

// Shared by the three kinds of state element. On success either the variable pointer is set and
// the literal is 0, or the pointer is null and the literal holds the parsed value. For example,
// "Variable:Fog" gives the technique's entry for Fog. On failure one message is added and the
// caller skips the element.
bool EffectLoader::ParseStateElement(const TiXmlElement* element, DWORD (*lookup)(const char*, std::string&),
                                     const std::function<DWORD(DWORD, const char*, std::string&)>& parseValue,
                                     DWORD& type, DWORD& literal, EffectVariablePtr*& variable)
{
    const char* state = AttributeText(element, "State");
    const char* value = AttributeText(element, "Value");
    std::string expected;
    type = lookup(state, expected);
    // The lookup signals failure by filling in what it expected; an empty string means the name
    // was found. The string is therefore still empty when the value parser uses it below.
    if (!expected.empty())
    {
        AddMessage(FormatString("Error: Find: %s; expected: %s.", state, expected.c_str()));
        return false;
    }
    literal = 0;
    variable = nullptr;
    std::string name;
    if (ParseVariableReference(value, name))
    {
        // The variable must be registered before it can be fetched. The pass index records which
        // pass uses it.
        m_Technique.AddVariable(name, m_PassIndex, kNoTuning);
        variable = &m_Technique.GetVariable(name);
        return true;
    }
    literal = parseValue(type, value, expected);
    if (!expected.empty())
    {
        AddMessage(FormatString("Error: Find: %s; expected: %s.", value, expected.c_str()));
        return false;
    }
    return true;
}

void EffectLoader::ParseTextureStageState(const TiXmlElement* element, DWORD stage)
{
    DWORD type = 0, literal = 0;
    EffectVariablePtr* variable = nullptr;
    // The pointer leads to an entry held by the technique, so it is read at once and not kept.
    if (ParseStateElement(element, LookupTextureStageState, ParseTextureStageStateValue, type, literal,
                          variable))
        m_Pass.AddTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(type), literal,
                                    variable ? *variable : nullptr);
}

void EffectLoader::ParseSamplerState(const TiXmlElement* element, DWORD stage)
{
    DWORD type = 0, literal = 0;
    EffectVariablePtr* variable = nullptr;
    if (ParseStateElement(element, LookupSamplerState, ParseSamplerStateValue, type, literal, variable))
        m_Pass.AddSamplerState(stage, static_cast<D3DSAMPLERSTATETYPE>(type), literal,
                               variable ? *variable : nullptr);
}

void EffectLoader::ParseRenderState(const TiXmlElement* element)
{
    // The render state parser takes the value before the state, the reverse of what
    // ParseStateElement calls, so the arguments are swapped here.
    const auto parseValue = [](DWORD state, const char* value, std::string& expected) {
        return ParseRenderStateValue(value, state, expected);
    };
    DWORD type = 0, literal = 0;
    EffectVariablePtr* variable = nullptr;
    if (ParseStateElement(element, LookupRenderState, parseValue, type, literal, variable))
        m_Pass.AddRenderState(static_cast<D3DRENDERSTATETYPE>(type), literal, variable ? *variable : nullptr);
}

void EffectLoader::ParseStageTexture(const TiXmlElement* element, DWORD stage)
{
    const char* value = AttributeText(element, "Value");
    std::string name;
    // A texture cannot be given as a literal. Such an element causes a warning and is skipped,
    // while the rest of the stage is still read.
    if (!ParseVariableReference(value, name))
    {
        AddMessage(FormatString("Warning: Texture value is not a variable(\"%s\").", value));
        return;
    }
    m_Technique.AddVariable(name, m_PassIndex, kNoTuning);
    m_Pass.AddTexture(stage, m_Technique.GetVariable(name));
    // The stage and variable name are also noted as a sampler declaration, in a list that starts
    // empty for each pass.
    m_SamplerDeclarations.push_back({stage, name});
}

void EffectLoader::ParseTransform(const TiXmlElement* element)
{
    const char* state = AttributeText(element, "State");
    std::string expected;
    const DWORD type = LookupTransformState(state, expected);
    // A wrong state name is reported before the value is looked at, so an element with both wrong
    // yields one message.
    if (!expected.empty())
    {
        AddMessage(FormatString("Error: Find %s; Expected: %s\n", state, expected.c_str()));
        return;
    }
    std::string name;
    if (!ParseVariableReference(AttributeText(element, "Value"), name))
    {
        AddMessage("Transformation value must be variable\n");
        return;
    }
    // Nothing is registered until both attributes have proved usable, so a rejected element leaves
    // no variable behind.
    m_Technique.AddVariable(name, m_PassIndex, kNoTuning);
    m_Pass.AddTransform(static_cast<D3DTRANSFORMSTATETYPE>(type), m_Technique.GetVariable(name));
}
