/*
 * Shows a message box or, in a headless run, logs the text and returns the answer its default
 * button would give, so that nothing waits for a user.
 */
#include "Engine/Utils/MessageBox.h"

#include <cstdlib>

#include "Engine/Utils/Log.h"

bool IsHeadlessRun()
{
    const char* value = std::getenv("VERDALMONT_HEADLESS");
    // Only the variable's presence counts: a value of `0` makes the run headless just as `1` does.
    return value != nullptr;
}

int DefaultMessageBoxAnswer(UINT type)
{
    // Rows are indexed by the box type, so their order must follow the MB_ values; 0 marks a
    // button the box lacks.
    static const int kButtons[][3] = {
        {IDOK, 0, 0},                       // MB_OK
        {IDOK, IDCANCEL, 0},                // MB_OKCANCEL
        {IDABORT, IDRETRY, IDIGNORE},       // MB_ABORTRETRYIGNORE
        {IDYES, IDNO, IDCANCEL},            // MB_YESNOCANCEL
        {IDYES, IDNO, 0},                   // MB_YESNO
        {IDRETRY, IDCANCEL, 0},             // MB_RETRYCANCEL
        {IDCANCEL, IDTRYAGAIN, IDCONTINUE}, // MB_CANCELTRYCONTINUE
    };
    const UINT group = type & MB_TYPEMASK;
    if (group >= sizeof(kButtons) / sizeof(kButtons[0]))
        return IDOK;
    // Like Windows, a default button the box does not have falls back to the first.
    const UINT index = (type & MB_DEFMASK) >> 8;
    // MB_YESNO with MB_DEFBUTTON2 (0x100) gives index 1 and so IDNO.
    if (index < 3 && kButtons[group][index] != 0)
        return kButtons[group][index];
    return kButtons[group][0];
}

int ShowMessageBox(HWND owner, const char* text, const char* caption, UINT type)
{
    if (IsHeadlessRun())
    {
        const int answer = DefaultMessageBoxAnswer(type);
        LogPrint(&g_Log, "Message box \"%s\" (answered %d): %s\n", caption ? caption : "", answer,
                 text ? text : "");
        return answer;
    }
    return MessageBoxA(owner, text, caption, type);
}
