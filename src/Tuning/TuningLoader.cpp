// What the values-file grammar records while it reads one line, and how a finished
// value line becomes a leaf.
#include "Engine/Tuning/TuningControl.h"

#include "Engine/Utils/Log.h"

#include <boost/algorithm/string/join.hpp>

#include <cmath>

using CStructLoader = TuningControl::CStructLoader;

CStructLoader::CStructLoader(CBranch* root, int mode) : m_pRoot(root), m_Mode(mode) {}

const std::string& CStructLoader::SetParseErrorMessage(const std::string& text)
{
    m_ParseErrorMessage = text;
    return m_ParseErrorMessage;
}

// Grammar actions fire before their whole line has matched, so a refused line can leave
// attributes, values and path parts behind. They are dropped before each new line and again after
// a commit.
void CStructLoader::BeginLine()
{
    m_Attributes.Reset();
    m_Values.clear();
    m_Parts.clear();
}

void CStructLoader::ClearPath()
{
    // Whatever a value rule tried earlier on this line has recorded is dropped, so the path after
    // "%" starts empty.
    m_Parts.clear();
    m_Attributes.m_bArray = false;
}

void CStructLoader::AddPathPart(const std::string& text)
{
    m_Parts.push_back(text);
}

void CStructLoader::SetArray()
{
    m_Attributes.m_bArray = true;
}

void CStructLoader::AddValue(float value)
{
    // The grammar reads "[]" before the values, so the array flag is already final. Without it "a
    // 1; 2" is reported and ends up with 2 alone.
    if (!m_Values.empty() && !m_Attributes.m_bArray)
    {
        LogPrint(&g_Log, "%s",
                 "Ошибка файла настроек: невекторный параметр содержит более одного значения.\n");
        m_Values.clear();
    }
    m_Values.push_back(value);
}

void CStructLoader::SetStep(float step)
{
    // Only whole powers of ten are kept, cut towards zero: 100 gives 2, and 50 gives 1, a step of
    // 10. Zero, negative and tiny steps have no usable logarithm and fall back to exponent 0, a
    // step of 1.
    if (step < 1e-10f)
        m_Attributes.m_StepExponent = 0;
    else
        m_Attributes.m_StepExponent = static_cast<int>(std::log10(step));
}

void CStructLoader::SetType(const std::string& text)
{
    if (text == "bool")
        m_Attributes.m_ValueType = kTypeBool;
    else if (text == "int")
        m_Attributes.m_ValueType = kTypeInt;
    else if (text == "float")
        m_Attributes.m_ValueType = kTypeFloat;
    else
    {
        LogPrint(&g_Log, "Ошибка файла настроек: неизвестный тип параметра: %s \n", text.c_str());
        m_Attributes.m_ValueType = kTypeFloat;
    }
}

void CStructLoader::SetLabelName(const std::string& text)
{
    // Held until the number after "=" has matched and AddLabel can store the pair.
    m_LabelName = text;
}

void CStructLoader::AddLabel(float value)
{
    m_Attributes.m_Labels.push_back({m_LabelName, value});
}

void CStructLoader::SetPrecision(int precision)
{
    m_Attributes.m_PrecisionExponent = precision;
}

void CStructLoader::SetMinimum(float value)
{
    m_Attributes.m_Minimum = value;
    // The flag is kept apart from the number so that 0 can be a real bound.
    m_Attributes.m_bHasMinimum = true;
}

void CStructLoader::SetMaximum(float value)
{
    m_Attributes.m_Maximum = value;
    m_Attributes.m_bHasMaximum = true;
}

void CStructLoader::SetExcluded()
{
    // With kIgnoreComment the "#" has no effect and the line is read as a live value.
    if (m_Mode != kIgnoreComment)
        m_Attributes.m_bExcluded = true;
}

void CStructLoader::Commit()
{
    if (m_bKnownOnly && !(m_Mode == kSkipCommented && m_Attributes.m_bExcluded))
    {
        CommitKnown();
        BeginLine();
        return;
    }
    if (!(m_Mode == kSkipCommented && m_Attributes.m_bExcluded))
    {
        // A repeated name is only reported: SetLeaf then overwrites the leaf, so the last line
        // wins.
        if (m_pRoot->FindLeaf(m_Parts))
        {
            LogPrint(&g_Log, "ошибка файла настроек: неуникальное имя параметра ...%s\n",
                     boost::algorithm::join(m_Parts, ".").c_str());
        }
        m_pRoot->SetLeaf(m_Parts, m_Attributes, m_Values);
    }
    BeginLine();
}

void CStructLoader::CommitKnown()
{
    const std::string name = boost::algorithm::join(m_Parts, ".");
    const CLeaf* known = m_pRoot->FindLeaf(m_Parts);
    if (!known)
    {
        LogPrint(&g_Log, "Tuning values: \"%.64s\" is no value of the program; ignored\n", name.c_str());
        return;
    }
    // Compared before SetLeaf overwrites the old values. A different count already means changed
    // and skips the loop, which keeps the index within the known leaf. The result decides only
    // about the log line; the attributes from the file are taken over either way.
    bool changed = known->GetValueCount() != m_Values.size();
    for (std::size_t i = 0; i < m_Values.size() && !changed; ++i)
        changed = known->PeekValue(i) != m_Values[i];
    if (changed && !m_Values.empty())
        LogPrint(&g_Log, "Tuning value: %s = %g\n", name.c_str(), m_Values.front());
    m_pRoot->SetLeaf(m_Parts, m_Attributes, m_Values);
}

void CStructLoader::ExpandPath()
{
    CNode* node = nullptr;
    if (m_Attributes.m_bArray)
        node = m_pRoot->FindLeaf(m_Parts);
    else
        node = m_pRoot->FindBranch(m_Parts);
    // A path that is not in the tree is passed over silently.
    if (node)
        node->SetExpanded(true);
}

void CStructLoader::SetSelection()
{
    m_Selection = m_Parts;
}
