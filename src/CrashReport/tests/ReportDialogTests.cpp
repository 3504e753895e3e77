// The report dialog as a person sees it: its texts and buttons, and the answer of
// each way to close it.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>

#include "Engine/CrashReport/CrashReport.h"
#include "LoopbackServer.h"

namespace
{
std::string ItemText(HWND dialog, int id)
{
    char text[512] = {};
    GetDlgItemTextA(dialog, id, text, sizeof(text));
    return text;
}

// Waits for the dialog on a thread of its own, reads it, then closes it the given
// way; join the thread before reading the fields.
struct DialogAnswerer
{
    enum Way
    {
        ClickSend,
        ClickDontSend,
        Close
    };

    explicit DialogAnswerer(Way way)
        : thread([this, way] {
              HWND dialog = nullptr;
              constexpr DWORD kLookMilliseconds = 50;
              // The window is found as soon as it exists, before its controls; the dialog
              // shows itself only once they are made and it is set up.
              EntryLimit::WaitUntil(
                  [&] {
                      dialog = FindWindowA("#32770", "Error");
                      return dialog && IsWindowVisible(dialog);
                  },
                  kLookMilliseconds);
              if (!dialog || !IsWindowVisible(dialog))
                  return;
              first = ItemText(dialog, 201);
              second = ItemText(dialog, 203);
              send = ItemText(dialog, 202);
              dontSend = ItemText(dialog, 200);
              defaultButton = (GetWindowLongA(GetDlgItem(dialog, 202), GWL_STYLE) & 0x0F) == BS_DEFPUSHBUTTON;
              if (way == Close)
                  PostMessageA(dialog, WM_CLOSE, 0, 0);
              else
                  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(way == ClickSend ? 202 : 200, BN_CLICKED),
                               reinterpret_cast<LPARAM>(GetDlgItem(dialog, way == ClickSend ? 202 : 200)));
          })
    {
    }

    std::string first, second, send, dontSend;
    bool defaultButton = false;
    std::thread thread;
};
} // namespace

TEST(ReportDialog, TextsButtonsAndAnswers)
{
    CScopedEnvironment shown("VERDALMONT_HEADLESS", "");
    const struct
    {
        DialogAnswerer::Way way;
        INT_PTR answer;
    } cases[] = {
        {DialogAnswerer::ClickSend, 202},
        {DialogAnswerer::ClickDontSend, 200},
        {DialogAnswerer::Close, 200},
    };
    for (const auto& c : cases)
    {
        INT_PTR answer = 0;
        {
            DialogAnswerer answerer(c.way);
            answer = CrashReport::ShowReportDialog();
            answerer.thread.join();
            EXPECT_EQ(answerer.first, "This 3D screensaver has encountered a problem\n"
                                      "and needs to close. We are sorry for the inconvenience.");
            EXPECT_EQ(answerer.second.substr(0, 56),
                      "We have created an error report that you can send to us.");
            EXPECT_EQ(answerer.send, "Send Error Report");
            EXPECT_EQ(answerer.dontSend, "Don't send");
            EXPECT_TRUE(answerer.defaultButton);
        }
        EXPECT_EQ(answer, c.answer) << static_cast<int>(c.way);
    }
}
