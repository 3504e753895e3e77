// Who took the activation from the screensaver: the evidence its log keeps of why it
// closed when no key or button ended it.
#pragma once

#include <windows.h>

#include <string>

// "thread 4660 of \"notepad.exe\"; the foreground window: class \"Notepad\" of
// \"notepad.exe\"", from the thread that WM_ACTIVATEAPP names as activated (its
// lParam) and the window that holds the foreground now. Program file names and window
// classes only: other programs' window titles are not recorded.
std::string DescribeActivationTaker(DWORD activatedThread);
