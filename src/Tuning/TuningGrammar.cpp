// The line grammar of the values file. Four line rules are tried in order: a value line
// (optionally commented out with "#"), an expanded-node line "%path", a selection line
// "(path)" and a comment line. Actions fire as soon as their own token matches.
#include "Engine/Tuning/TuningControl.h"

#include "Engine/Utils/Log.h"
#include "RealNumber.h"

#include <boost/spirit/include/classic_chset.hpp>
#include <boost/spirit/include/classic_core.hpp>

#include <cctype>
#include <limits>

namespace sc = boost::spirit::classic;

namespace
{

using Iterator = const char*;

// Columns count from 1; a tab moves to the next of 5, 9, 13, ...
unsigned ColumnOf(Iterator lineStart, Iterator position)
{
    unsigned column = 1;
    for (Iterator it = lineStart; it != position; ++it)
        column = *it == '\t' ? ((column - 1) / 4 + 1) * 4 + 1 : column + 1;
    return column;
}

// A number of the file as a float. One beyond a float's range would become an infinity,
// which the tree would save as "inf" or "-inf", text that no longer reads as a number:
// it is held at the largest float of its sign instead.
float ToFloat(double value)
{
    constexpr double kLargest = std::numeric_limits<float>::max();
    if (value > kLargest || value < -kLargest)
    {
        LogPrint(&g_Log, "Values file: %g is beyond the range of a float; %g is used\n", value,
                 value > 0 ? kLargest : -kLargest);
        return value > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
    }
    return static_cast<float>(value);
}

} // namespace

std::size_t ParseRealNumberPrefix(const std::string& text, float& value)
{
    double number = 0.0;
    const char* begin = text.data();
    const sc::parse_info<Iterator> result =
        sc::parse(begin, begin + text.size(), sc::real_p[([&number](double parsed) { number = parsed; })]);
    if (!result.hit)
        return 0;
    value = ToFloat(number);
    return static_cast<std::size_t>(result.length);
}

bool TuningControl::CStructLoader::ParseLine(const std::string& line, int mode)
{
    if (line.empty() || line[0] == '\r' || line[0] == '\n')
        return true;
    m_Mode = mode;
    BeginLine();

    const Iterator begin = line.data();
    const Iterator end = begin + line.size();

    auto addPart = [this](Iterator first, Iterator last) { AddPathPart(std::string(first, last)); };
    auto setArray = [this](Iterator, Iterator) { SetArray(); };
    auto addValue = [this](double value) { AddValue(ToFloat(value)); };
    auto addInfinity = [this](Iterator, Iterator) { AddValue(0.0f); };
    auto setStep = [this](double value) { SetStep(ToFloat(value)); };
    auto setMinimum = [this](double value) { SetMinimum(ToFloat(value)); };
    auto setMaximum = [this](double value) { SetMaximum(ToFloat(value)); };
    auto setType = [this](Iterator first, Iterator last) { SetType(std::string(first, last)); };
    auto setPrecision = [this](int value) { SetPrecision(value); };
    auto setLabelName = [this](Iterator first, Iterator last) { SetLabelName(std::string(first, last)); };
    auto addLabel = [this](double value) { AddLabel(ToFloat(value)); };
    auto setExcluded = [this](char) { SetExcluded(); };
    auto clearPath = [this](char) { ClearPath(); };
    auto commit = [this](Iterator, Iterator) { Commit(); };
    auto expandPath = [this](Iterator, Iterator) { ExpandPath(); };
    auto setSelection = [this](Iterator, Iterator) { SetSelection(); };
    // Text where only the end of a value line may stand: reported, and the line is kept.
    // The skipper has already passed the blanks, so step back over them to the end of
    // the last text the line accepted.
    auto reportTrailingText = [this, begin](Iterator position, Iterator) {
        while (position != begin && std::isspace(static_cast<unsigned char>(position[-1])))
            --position;
        LogPrint(&g_Log, "%s : %s [Line: %u; Column: %u]\n", "Get", m_ParseErrorMessage.c_str(), 1u,
                 ColumnOf(begin, position));
    };

    const sc::chset<char> nameChar("a-zA-Z0-9_");
    const sc::chset<char> nameStart("a-zA-Z_");
    const auto word = sc::lexeme_d[+nameChar];
    const auto identifier = sc::lexeme_d[nameStart >> *nameChar];
    const auto path = word[addPart] >> *(sc::ch_p('.') >> word[addPart]);
    const auto arrayMark = sc::str_p("[]")[setArray];

    const auto values =
        (sc::str_p("inf")[addInfinity] | sc::real_p[addValue]) >> *(sc::ch_p(';') >> sc::real_p[addValue]);
    const auto step = sc::real_p[setStep];
    const auto range =
        sc::ch_p('<') >> !sc::real_p[setMinimum] >> sc::ch_p(',') >> !sc::real_p[setMaximum] >> sc::ch_p('>');
    const auto typeOrPrecision =
        sc::ch_p('(') >> (identifier[setType] | sc::int_p[setPrecision]) >> sc::ch_p(')');
    const auto label =
        sc::ch_p('{') >> identifier[setLabelName] >> sc::ch_p('=') >> sc::real_p[addLabel] >> sc::ch_p('}');
    const auto lineEnd = sc::end_p | sc::eps_p[reportTrailingText];

    sc::rule<sc::phrase_scanner_t> valueLine = !sc::ch_p('#')[setExcluded] >> path >> !arrayMark >> values >>
                                               !step >> !range >> !typeOrPrecision >> *label >> lineEnd;
    sc::rule<sc::phrase_scanner_t> expandedLine = sc::ch_p('%')[clearPath] >> path >> !arrayMark;
    sc::rule<sc::phrase_scanner_t> selectionLine = sc::ch_p('(') >> path >> sc::ch_p(')');
    sc::rule<sc::phrase_scanner_t> commentLine = sc::ch_p('\\') | sc::ch_p('/') | sc::ch_p(';');
    sc::rule<sc::phrase_scanner_t> lineRule =
        valueLine[commit] | expandedLine[expandPath] | selectionLine[setSelection] | commentLine;

    return sc::parse(begin, end, lineRule, sc::space_p).hit;
}
