// Regular-expression matching of names against patterns that come from data (file
// names, object and material names, tuning-value names, and the patterns scripts and
// lists give). libstdc++'s std::regex compiles with one level of recursion per item and
// group and, left to itself, matches by backtracking: a long or deeply nested pattern
// overflows the stack while compiling, and a pattern such as "(a*)*b" takes time
// exponential in the name. Every pattern from data is therefore compiled here, where
// patterns past fixed bounds are refused and the rest are matched by the library's
// breadth-first matcher, whose time is the name's length times the pattern's size; and
// every match goes through here, where names past a fixed length are refused (with a
// log line) before they reach the matcher.
#pragma once

#include <cstddef>
#include <regex>
#include <string>

// The longest name matched against a pattern, and the longest pattern compiled. Windows
// paths stop at 260 characters (MAX_PATH) and the scene's object and material names and
// every pattern the programs and scripts use are far shorter, so no real name or pattern
// is refused; a match of this length takes well under 100 KiB of stack.
constexpr std::size_t kLongestMatchedName = 260;
constexpr std::size_t kLongestNamePattern = kLongestMatchedName;
// The deepest nesting of groups, and the most items a pattern may stand for once its
// counted repetitions ("{n}", "{m,n}") are written out: the size of the matcher's
// automaton, and so the time per character of a name, stays a few hundred steps.
constexpr int kDeepestPatternGroup = 32;
constexpr std::size_t kLargestExpandedPattern = 512;

// Compiles a pattern from data with `flags` (ECMAScript unless told otherwise) for the
// breadth-first matcher. Throws std::regex_error for an invalid pattern, and with the
// code error_complexity for one past the bounds above, for back-references and for
// look-ahead assertions (which the breadth-first matcher cannot run in bounded time).
std::regex CompileBoundedPattern(const std::string& pattern,
                                 std::regex::flag_type flags = std::regex::ECMAScript);

// Whole-name match (std::regex_match). False, with a log line naming `context`, for a
// name longer than kLongestMatchedName.
bool MatchBoundedName(const std::string& name, const std::regex& pattern, const char* context,
                      std::smatch* match = nullptr);
// Match anywhere in the name (std::regex_search), with the same bound.
bool SearchBoundedName(const std::string& name, const std::regex& pattern, const char* context);
