// Regular-expression matching of names that come from data (file names, object and
// material names, tuning-value names). libstdc++'s std::regex matcher recurses at least
// once per character of the subject, so a long enough name overflows the stack; every
// match of data against a pattern goes through here, where names past a fixed length are
// refused (with a log line) before they reach the matcher.
#pragma once

#include <cstddef>
#include <regex>
#include <string>

// The longest name matched against a pattern. Windows paths stop at 260 characters
// (MAX_PATH) and the scene's object and material names are far shorter, so no real name
// is refused; a match of this length takes well under 100 KiB of stack.
constexpr std::size_t kLongestMatchedName = 260;

// Whole-name match (std::regex_match). False, with a log line naming `context`, for a
// name longer than kLongestMatchedName.
bool MatchBoundedName(const std::string& name, const std::regex& pattern, const char* context,
                      std::smatch* match = nullptr);
// Match anywhere in the name (std::regex_search), with the same bound.
bool SearchBoundedName(const std::string& name, const std::regex& pattern, const char* context);
