// string.find, match, gmatch and gsub for sandboxed states. The interpreter's own
// matcher works in C, where the instruction hook never runs, and backtracks: a pattern
// such as ".-.-.-.-.-x" against a long subject runs for hours. This matcher has the same
// pattern language, but every step it takes is charged to the script's time budget, so
// the run ends with the script's time error like any other long script; its recursion
// (one level per capture and optional item) stops at kMaxMatchDepth with "pattern too
// complex" instead of overflowing the native stack.
#include "Engine/LuaSandbox/LuaSandbox.h"

#include "LuaBoundedLibraries.h"

#include <cctype>
#include <cstring>

namespace
{

// Implements the four pattern functions as a backtracking matcher over byte ranges. An entry
// function fills a MatchState with Prepare, then calls Restart and Match for each start position
// it tries. Match counts the nesting and hands over to MatchItems, which walks the pattern and
// calls Match again for the rest of the pattern wherever it may have to come back and try
// something else. A successful match returns the end of the matched text and leaves its captures
// in the state, from where PushCaptures or PushOneCapture puts them on the Lua stack. Null means
// no match, while malformed patterns raise Lua errors.
constexpr int kMaxCaptures = 32;
// Each level holds a few dozen bytes of native stack.
constexpr int kMaxMatchDepth = 200;
// Steps are charged to the budget in batches of this size.
constexpr long long kStepBatch = 256;
// Two marks stored in place of a capture's length. Real lengths are zero or more, so negative
// values cannot be mistaken for one.
constexpr std::ptrdiff_t kCaptureUnfinished = -1;
constexpr std::ptrdiff_t kCapturePosition = -2;
constexpr char kEscape = '%';
// Used only by find, to tell whether a pattern can be searched for as plain text.
const char* const kSpecials = "^$*+?.([%-";

// The state of one library call. Both strings are bounded by end pointers, because Lua strings may
// contain zero bytes. Only the first `level` captures are valid; the rest of the array is never
// initialised. A capture's length is a byte count or one of the two negative marks.
struct MatchState
{
    const char* subjectBegin;
    const char* subjectEnd;
    const char* patternEnd;
    lua_State* L;
    LuaScriptLimits* limits;
    long long pendingSteps;
    int depth;
    int level;
    struct
    {
        const char* init;
        std::ptrdiff_t length;
    } capture[kMaxCaptures];
};

// Counts one unit of work and passes the count on at every 256th, so the budget is not consulted
// for each character.
void Step(MatchState* ms)
{
    if (++ms->pendingSteps >= kStepBatch)
    {
        LuaChargeSteps(ms->L, ms->limits, ms->pendingSteps);
        ms->pendingSteps = 0;
    }
}

// The character functions of the C library need values from 0 to 255. A plain char may be
// negative, so byte 0xE9 has to arrive as 233 and not as -23.
unsigned char At(const char* p)
{
    return static_cast<unsigned char>(*p);
}

bool MatchClass(int c, int cl)
{
    bool result;
    switch (std::tolower(cl))
    {
    case 'a': result = std::isalpha(c) != 0; break;
    case 'c': result = std::iscntrl(c) != 0; break;
    case 'd': result = std::isdigit(c) != 0; break;
    case 'l': result = std::islower(c) != 0; break;
    case 'p': result = std::ispunct(c) != 0; break;
    case 's': result = std::isspace(c) != 0; break;
    case 'u': result = std::isupper(c) != 0; break;
    case 'w': result = std::isalnum(c) != 0; break;
    case 'x': result = std::isxdigit(c) != 0; break;
    case 'z': result = c == 0; break;
    // A letter without a class, or punctuation, stands for itself: "%." matches only a dot. This
    // returns at once, so the upper-case inversion below is not applied to it.
    default: return cl == c;
    }
    // An upper-case letter means the complement: "%D" matches whatever "%d" does not.
    return std::isupper(cl) ? !result : result;
}

// `p` at the '[', `ec` at the closing ']'.
bool MatchBracketClass(int c, const char* p, const char* ec)
{
    // `found` is the answer to give when an item of the set matches. A leading '^' swaps it, so
    // "[^a-c]" returns false for 'b' and, after running through the whole set, true for 'x'.
    bool found = true;
    if (*(p + 1) == '^')
    {
        found = false;
        ++p;
    }
    while (++p < ec)
    {
        if (*p == kEscape)
        {
            ++p;
            if (MatchClass(c, At(p)))
                return found;
        }
        else if (*(p + 1) == '-' && p + 2 < ec)
        {
            // The range test needs a character between '-' and the closing bracket. In "[a-]"
            // there is none, so 'a' and '-' are compared as two ordinary characters.
            p += 2;
            if (At(p - 2) <= c && c <= At(p))
                return found;
        }
        else if (At(p) == c)
            return found;
    }
    return !found;
}

// The end of the single-character class that starts at `p`.
const char* ClassEnd(MatchState* ms, const char* p)
{
    const char c = *p++;
    if (c == kEscape)
    {
        if (p >= ms->patternEnd)
            luaL_error(ms->L, "malformed pattern (ends with '%%')");
        return p + 1;
    }
    if (c == '[')
    {
        if (p < ms->patternEnd && *p == '^')
            ++p;
        // The body runs once before ']' is looked for, so a bracket directly after '[' or '[^'
        // belongs to the set: "[]a]" matches ']' or 'a'. An escaped character is skipped as a
        // pair, so "%]" does not close the set either.
        do
        {
            if (p >= ms->patternEnd)
                luaL_error(ms->L, "malformed pattern (missing ']')");
            if (*(p++) == kEscape && p < ms->patternEnd)
                ++p;
        } while (p >= ms->patternEnd || *p != ']');
        return p + 1;
    }
    return p;
}

// Tests one subject character against the class between p and ep without moving on. At the end of
// the subject it returns false, which also stops the loops in MaxExpand and MinExpand.
bool SingleMatch(MatchState* ms, const char* s, const char* p, const char* ep)
{
    if (s >= ms->subjectEnd)
        return false;
    const int c = At(s);
    switch (*p)
    {
    case '.': return true;
    case kEscape: return MatchClass(c, At(p + 1));
    case '[': return MatchBracketClass(c, p, ep - 1);
    default: return At(p) == c;
    }
}

const char* Match(MatchState* ms, const char* s, const char* p);

// Expects p at the two delimiters after "%b". On "(a(b)c)d" with "()", the depth goes 1, 2, 1, 0
// and the result points behind the seventh character. The closing character is tested first, so
// with two equal delimiters the next one closes the run.
const char* MatchBalance(MatchState* ms, const char* s, const char* p)
{
    if (p + 1 >= ms->patternEnd)
        luaL_error(ms->L, "unbalanced pattern");
    if (s >= ms->subjectEnd || *s != *p)
        return nullptr;
    const char open = *p, close = *(p + 1);
    int depth = 1;
    while (++s < ms->subjectEnd)
    {
        Step(ms);
        if (*s == close)
        {
            if (--depth == 0)
                return s + 1;
        }
        else if (*s == open)
            ++depth;
    }
    return nullptr;
}

// Takes as many characters as the class allows, then gives them back one by one until the rest of
// the pattern fits. For ".*b" on "abab" it first takes all 4, fails there, and succeeds with 3,
// matching the whole string. Each attempt returns before the next starts, so a long run costs
// steps but not depth.
const char* MaxExpand(MatchState* ms, const char* s, const char* p, const char* ep)
{
    std::ptrdiff_t i = 0;
    while (SingleMatch(ms, s + i, p, ep))
    {
        Step(ms);
        ++i;
    }
    while (i >= 0)
    {
        if (const char* result = Match(ms, s + i, ep + 1))
            return result;
        --i;
    }
    return nullptr;
}

// The opposite order: the rest of the pattern is tried first, and one more character is taken only
// when that fails. For ".-b" on "abab" it stops after "ab". Each turn is charged through the call
// to Match.
const char* MinExpand(MatchState* ms, const char* s, const char* p, const char* ep)
{
    for (;;)
    {
        if (const char* result = Match(ms, s, ep + 1))
            return result;
        if (!SingleMatch(ms, s, p, ep))
            return nullptr;
        ++s;
    }
}

// Opens a capture and matches the rest of the pattern inside this call. If the rest fails, the
// level goes back down, so the next alternative finds the captures as they were before.
const char* StartCapture(MatchState* ms, const char* s, const char* p, std::ptrdiff_t what)
{
    if (ms->level >= kMaxCaptures)
        luaL_error(ms->L, "too many captures");
    ms->capture[ms->level].init = s;
    ms->capture[ms->level].length = what;
    ++ms->level;
    const char* result = Match(ms, s, p);
    if (!result)
        --ms->level;
    return result;
}

const char* EndCapture(MatchState* ms, const char* s, const char* p)
{
    // Searches downwards for the innermost capture that is still open. In "((a)b)" the first ')'
    // closes the second capture and the next one closes the first. Position captures carry their
    // own mark and are passed over.
    int open = ms->level - 1;
    while (open >= 0 && ms->capture[open].length != kCaptureUnfinished)
        --open;
    if (open < 0)
        luaL_error(ms->L, "invalid pattern capture");
    ms->capture[open].length = s - ms->capture[open].init;
    const char* result = Match(ms, s, p);
    // The capture is opened again on failure, because an earlier choice may be retried and reach
    // this ')' at another place.
    if (!result)
        ms->capture[open].length = kCaptureUnfinished;
    return result;
}

// Turns the digit of a back reference into an index, '1' into 0. "%0" is refused, and so is a
// reference to a group that has not been closed yet, as in "(%1)".
int CheckCapture(MatchState* ms, int digit)
{
    const int index = digit - '1';
    if (index < 0 || index >= ms->level || ms->capture[index].length == kCaptureUnfinished)
        luaL_error(ms->L, "invalid capture index");
    return index;
}

const char* MatchCapture(MatchState* ms, const char* s, int digit)
{
    const int index = CheckCapture(ms, digit);
    const std::ptrdiff_t length = ms->capture[index].length;
    LuaChargeSteps(ms->L, ms->limits, length);
    if (ms->subjectEnd - s >= length && std::memcmp(ms->capture[index].init, s, static_cast<std::size_t>(length)) == 0)
        return s + length;
    return nullptr;
}

// One level of recursion per call; plain characters loop in place.
const char* MatchItems(MatchState* ms, const char* s, const char* p)
{
    // Breaking out of the first switch means the item is a single-character class with an optional
    // suffix, handled below it. Items that are finished in place advance s and p and continue
    // without using another level.
    for (;;)
    {
        Step(ms);
        if (p >= ms->patternEnd)
            return s;
        switch (*p)
        {
        case '(':
            if (p + 1 < ms->patternEnd && *(p + 1) == ')')
                return StartCapture(ms, s, p + 2, kCapturePosition);
            return StartCapture(ms, s, p + 1, kCaptureUnfinished);
        case ')': return EndCapture(ms, s, p + 1);
        case '$':
            // '$' is an anchor only as the last character of the pattern; anywhere else it is
            // matched literally.
            if (p + 1 == ms->patternEnd)
                return s == ms->subjectEnd ? s : nullptr;
            break;
        case kEscape:
            if (p + 1 < ms->patternEnd && *(p + 1) == 'b')
            {
                s = MatchBalance(ms, s, p + 2);
                if (!s)
                    return nullptr;
                // Skips four characters: '%', 'b' and the two delimiters.
                p += 4;
                continue;
            }
            if (p + 1 < ms->patternEnd && *(p + 1) == 'f')
            {
                p += 2;
                if (p >= ms->patternEnd || *p != '[')
                    luaL_error(ms->L, "missing '[' after '%%f' in pattern");
                const char* ep = ClassEnd(ms, p);
                // A frontier matches between two characters and consumes none: the one before must
                // be outside the set and the one here inside it. Both ends of the subject count as
                // character 0, so "%f[%a]" matches at the start of "word" and "%f[%A]" at its end.
                const int previous = s == ms->subjectBegin ? 0 : At(s - 1);
                const int current = s < ms->subjectEnd ? At(s) : 0;
                if (MatchBracketClass(previous, p, ep - 1) || !MatchBracketClass(current, p, ep - 1))
                    return nullptr;
                p = ep;
                continue;
            }
            if (p + 1 < ms->patternEnd && std::isdigit(At(p + 1)))
            {
                s = MatchCapture(ms, s, At(p + 1));
                if (!s)
                    return nullptr;
                p += 2;
                continue;
            }
            break;
        default: break;
        }
        const char* ep = ClassEnd(ms, p);
        const bool m = SingleMatch(ms, s, p, ep);
        // The suffix is read only inside the pattern; 0 stands for the end and takes the default
        // branch.
        const char next = ep < ms->patternEnd ? *ep : 0;
        switch (next)
        {
        case '?':
        {
            // Taking the optional character is tried first, one level deeper. If the rest then
            // fails, the loop goes on at the same s as if the item were absent.
            if (m)
                if (const char* result = Match(ms, s + 1, ep + 1))
                    return result;
            p = ep + 1;
            continue;
        }
        case '*': return MaxExpand(ms, s, p, ep);
        // One character is required, and everything after it is treated as for '*'.
        case '+': return m ? MaxExpand(ms, s + 1, p, ep) : nullptr;
        case '-': return MinExpand(ms, s, p, ep);
        default:
            if (!m)
                return nullptr;
            ++s;
            p = ep;
            continue;
        }
    }
}

const char* Match(MatchState* ms, const char* s, const char* p)
{
    // Counts the calls that are open at the same moment, not the calls made in total. The error
    // does not return, so the count is left raised, but the state is abandoned with it.
    if (++ms->depth > kMaxMatchDepth)
        luaL_error(ms->L, "pattern too complex");
    const char* result = MatchItems(ms, s, p);
    --ms->depth;
    return result;
}

void Prepare(MatchState* ms, lua_State* L, const char* subject, std::size_t subjectLength, const char* pattern,
             std::size_t patternLength)
{
    ms->subjectBegin = subject;
    ms->subjectEnd = subject + subjectLength;
    ms->patternEnd = pattern + patternLength;
    ms->L = L;
    // Looked up once for each library call and then used for every charge.
    ms->limits = LuaFindLimits(L);
    ms->pendingSteps = 0;
    ms->depth = 0;
    ms->level = 0;
}

// Has to run before each new start position, as a successful Match leaves its captures behind. The
// pending steps are kept, so many short attempts still add up to a charge.
void Restart(MatchState* ms)
{
    ms->depth = 0;
    ms->level = 0;
    Step(ms);
}

void PushOneCapture(MatchState* ms, int i, const char* s, const char* e)
{
    // With no captures at all, index 0 stands for the whole match from s to e. This makes "%1" in
    // a replacement work for a pattern without groups.
    if (i >= ms->level)
    {
        if (i != 0)
            luaL_error(ms->L, "invalid capture index");
        lua_pushlstring(ms->L, s, static_cast<std::size_t>(e - s));
        return;
    }
    const std::ptrdiff_t length = ms->capture[i].length;
    if (length == kCaptureUnfinished)
        luaL_error(ms->L, "unfinished capture");
    // Positions are given to Lua counting from 1, so a capture at the first byte yields 1.
    if (length == kCapturePosition)
        lua_pushinteger(ms->L, ms->capture[i].init - ms->subjectBegin + 1);
    else
        lua_pushlstring(ms->L, ms->capture[i].init, static_cast<std::size_t>(length));
}

int PushCaptures(MatchState* ms, const char* s, const char* e)
{
    // A pattern without captures yields the whole match, unless s is null: find passes null
    // because it has already pushed the positions and wants only real captures.
    const int count = (ms->level == 0 && s) ? 1 : ms->level;
    luaL_checkstack(ms->L, count, "too many captures");
    for (int i = 0; i < count; ++i)
        PushOneCapture(ms, i, s, e);
    return count;
}

// A negative position counts from the end: with length 5, -1 becomes 5. One that lies before the
// start, such as -7, becomes 0, which FindOrMatch then moves to the beginning.
std::ptrdiff_t RelativePosition(std::ptrdiff_t position, std::size_t length)
{
    if (position < 0)
        position += static_cast<std::ptrdiff_t>(length) + 1;
    return position >= 0 ? position : 0;
}

// A plain search, charged like matching.
const char* FindPlain(MatchState* ms, const char* s, std::size_t ls, const char* p, std::size_t lp)
{
    if (lp == 0)
        return s;
    if (lp > ls)
        return nullptr;
    // The last place where the text still fits; the early return above keeps this from pointing
    // before s.
    const char* last = s + (ls - lp);
    for (; s <= last; ++s)
    {
        Step(ms);
        if (*s == *p)
        {
            // The comparison is charged by size only after the first byte agrees: 64 bytes cost 4
            // steps, and fewer than 16 cost nothing beyond the step above.
            LuaChargeSteps(ms->L, ms->limits, static_cast<long long>(lp) / 16);
            if (std::memcmp(s + 1, p + 1, lp - 1) == 0)
                return s;
        }
    }
    return nullptr;
}

int FindOrMatch(lua_State* L, bool find)
{
    std::size_t ls = 0, lp = 0;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    std::ptrdiff_t init = RelativePosition(luaL_optinteger(L, 3, 1), ls) - 1;
    if (init < 0)
        init = 0;
    else if (static_cast<std::size_t>(init) > ls)
        init = static_cast<std::ptrdiff_t>(ls);
    MatchState ms;
    Prepare(&ms, L, s, ls, p, lp);
    // The plain search serves find alone, when its fourth argument is true or no special character
    // turns up in the pattern.
    if (find && (lua_toboolean(L, 4) || !std::strpbrk(std::string(p, lp).c_str(), kSpecials)))
    {
        if (const char* found = FindPlain(&ms, s + init, ls - static_cast<std::size_t>(init), p, lp))
        {
            lua_pushinteger(L, found - s + 1);
            // The offset just behind the match equals the position of its last character counted
            // from 1: "bc" in "abc" is found at offset 1 and gives 2 and 3.
            lua_pushinteger(L, static_cast<lua_Integer>(found - s + static_cast<std::ptrdiff_t>(lp)));
            return 2;
        }
        lua_pushnil(L);
        return 1;
    }
    const bool anchor = lp > 0 && *p == '^';
    const char* pattern = anchor ? p + 1 : p;
    const char* s1 = s + init;
    // The end of the subject is tried too, since a pattern may match nothing there: three
    // characters give four start positions. A leading '^' allows only the first.
    do
    {
        Restart(&ms);
        if (const char* e = Match(&ms, s1, pattern))
        {
            if (find)
            {
                lua_pushinteger(L, s1 - s + 1);
                lua_pushinteger(L, e - s);
                return PushCaptures(&ms, nullptr, nullptr) + 2;
            }
            return PushCaptures(&ms, s1, e);
        }
    } while (s1++ < ms.subjectEnd && !anchor);
    lua_pushnil(L);
    return 1;
}

int Find(lua_State* L)
{
    return FindOrMatch(L, true);
}

int MatchFunction(lua_State* L)
{
    return FindOrMatch(L, false);
}

// One step of the iterator. The closure carries the subject, the pattern and the offset to
// continue from. No anchor is handled here, so a leading '^' is matched as an ordinary character.
int GmatchNext(lua_State* L)
{
    std::size_t ls = 0, lp = 0;
    const char* s = lua_tolstring(L, lua_upvalueindex(1), &ls);
    const char* p = lua_tolstring(L, lua_upvalueindex(2), &lp);
    MatchState ms;
    Prepare(&ms, L, s, ls, p, lp);
    for (const char* src = s + static_cast<std::ptrdiff_t>(lua_tointeger(L, lua_upvalueindex(3)));
         src <= ms.subjectEnd; ++src)
    {
        Restart(&ms);
        if (const char* e = Match(&ms, src, p))
        {
            std::ptrdiff_t next = e - s;
            // Without this, an empty match would be found at the same place for ever. For "%w*" on
            // "ab" the offsets go 0, 2, 3, and 3 lies behind the end, which finishes the
            // iteration.
            if (e == src)
                ++next; // an empty match: move on by one
            lua_pushinteger(L, next);
            lua_replace(L, lua_upvalueindex(3));
            return PushCaptures(&ms, src, e);
        }
    }
    return 0;
}

int Gmatch(lua_State* L)
{
    luaL_checkstring(L, 1);
    luaL_checkstring(L, 2);
    // Further arguments are dropped so that exactly the subject, the pattern and the starting
    // offset become the closure's upvalues. The two checks have already turned numbers into
    // strings in place.
    lua_settop(L, 2);
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, GmatchNext, 3);
    return 1;
}

void AddString(MatchState* ms, luaL_Buffer* b, const char* s, const char* e)
{
    std::size_t length = 0;
    const char* replacement = lua_tolstring(ms->L, 3, &length);
    for (std::size_t i = 0; i < length; ++i)
    {
        Step(ms);
        if (replacement[i] != kEscape)
            luaL_addchar(b, replacement[i]);
        else
        {
            ++i;
            // '%' before anything but a digit yields that character, so "%%" gives one '%'. A lone
            // '%' at the end adds nothing.
            if (i >= length || !std::isdigit(static_cast<unsigned char>(replacement[i])))
            {
                if (i < length)
                    luaL_addchar(b, replacement[i]);
            }
            else if (replacement[i] == '0')
                luaL_addlstring(b, s, static_cast<std::size_t>(e - s));
            else
            {
                // The capture is pushed on the stack, and luaL_addvalue takes it off again into
                // the buffer.
                PushOneCapture(ms, replacement[i] - '1', s, e);
                luaL_addvalue(b);
            }
        }
    }
}

// What a table or a function gives for one match: they call back into Lua, one C
// level deeper. A protected call, so that the level is given back on every way out.
int ReplacementValue(lua_State* L)
{
    // Slot 1 holds the function or the table. A function receives everything above it as
    // arguments, while a table is indexed with the single key on top.
    if (lua_type(L, 1) == LUA_TFUNCTION)
        lua_call(L, lua_gettop(L) - 1, 1);
    else
        lua_gettable(L, 1);
    return 1;
}

void AddValue(MatchState* ms, luaL_Buffer* b, const char* s, const char* e)
{
    lua_State* L = ms->L;
    const int type = lua_type(L, 3);
    if (type == LUA_TNUMBER || type == LUA_TSTRING)
    {
        AddString(ms, b, s, e);
        return;
    }
    if (!LuaEnterCLevel())
        luaL_error(L, "C stack overflow");
    lua_pushcfunction(L, ReplacementValue);
    lua_pushvalue(L, 3);
    // A function gets all captures, a table only the first one, or the whole match if the pattern
    // has none.
    const int count = type == LUA_TFUNCTION ? PushCaptures(ms, s, e) : (PushOneCapture(ms, 0, s, e), 1);
    const int status = lua_pcall(L, count + 1, 1, 0);
    LuaLeaveCLevel();
    // The error value is still on top of the stack, so it is raised again unchanged after the
    // level has been given back.
    if (status != 0)
        lua_error(L);
    // nil or false means that this match stays as it is. Numbers pass the string test below and
    // are added as text.
    if (!lua_toboolean(L, -1))
    {
        lua_pop(L, 1);
        lua_pushlstring(L, s, static_cast<std::size_t>(e - s)); // keep the original
    }
    else if (!lua_isstring(L, -1))
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    LuaChargeSteps(L, ms->limits, static_cast<long long>(lua_objlen(L, -1)) / 16);
    luaL_addvalue(b);
}

int Gsub(lua_State* L)
{
    std::size_t ls = 0, lp = 0;
    const char* src = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    const int type = lua_type(L, 3);
    // The default is one more than the length, the highest number of matches possible: one before
    // each character and one at the end.
    const lua_Integer most = luaL_optinteger(L, 4, static_cast<lua_Integer>(ls) + 1);
    luaL_argcheck(L, type == LUA_TNUMBER || type == LUA_TSTRING || type == LUA_TFUNCTION || type == LUA_TTABLE, 3,
                  "string/function/table expected");
    const bool anchor = lp > 0 && *p == '^';
    const char* pattern = anchor ? p + 1 : p;
    MatchState ms;
    Prepare(&ms, L, src, ls, p, lp);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    lua_Integer count = 0;
    while (count < most)
    {
        Restart(&ms);
        const char* e = Match(&ms, src, pattern);
        if (e)
        {
            ++count;
            AddValue(&ms, &b, src, e);
        }
        // After a match with content the search goes on behind it. After an empty match or none,
        // one character is copied, so the loop always advances. "x*" replaced by "-" in "ab" gives
        // "-a-b-" with a count of 3.
        if (e && e > src)
            src = e;
        else if (src < ms.subjectEnd)
            luaL_addchar(&b, *src++);
        else
            break;
        if (anchor)
            break;
    }
    // The untouched tail is copied in one piece, so it is charged by length instead of step by
    // step.
    LuaChargeSteps(L, ms.limits, static_cast<long long>(ms.subjectEnd - src) / 16);
    luaL_addlstring(&b, src, static_cast<std::size_t>(ms.subjectEnd - src));
    luaL_pushresult(&b);
    lua_pushinteger(L, count);
    return 2;
}

} // namespace

void LuaInstallBoundedPatterns(lua_State* L)
{
    // The string library must already be open, because its table is changed in place. If there is
    // no such table, nothing is installed.
    lua_getglobal(L, LUA_STRLIBNAME);
    if (!lua_istable(L, -1))
    {
        lua_pop(L, 1);
        return;
    }
    const luaL_Reg functions[] = {
        {"find", Find}, {"match", MatchFunction}, {"gmatch", Gmatch}, {"gsub", Gsub}, {nullptr, nullptr}};
    for (const luaL_Reg* f = functions; f->name; ++f)
    {
        lua_pushcfunction(L, f->func);
        // Stores the function under its name and pops it, so the table is back on top for the next
        // entry.
        lua_setfield(L, -2, f->name);
    }
    lua_pop(L, 1);
}
