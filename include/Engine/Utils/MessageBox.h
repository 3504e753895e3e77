// Every message box of the programs goes through ShowMessageBox, so that a run
// without anyone to answer (tests, the build harness) never blocks on one.
#pragma once

#include <windows.h>

// MessageBoxA, except when the environment variable VERDALMONT_HEADLESS is set: then
// the caption and text are written to the log and the box's default answer is returned.
int ShowMessageBox(HWND owner, const char* text, const char* caption, UINT type);

// The answer of a box of `type` when its default button is pressed (IDOK, IDYES, ...).
int DefaultMessageBoxAnswer(UINT type);

// Whether message boxes are answered by the log instead of a person.
bool IsHeadlessRun();
