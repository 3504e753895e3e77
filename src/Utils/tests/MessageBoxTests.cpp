// The one way to a message box: headless runs answer it in the log.
#include "Engine/Utils/Log.h"
#include "Engine/Utils/MessageBox.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

TEST(MessageBoxes, HeadlessRunsLogTheTextAndTakeTheDefaultButton)
{
    // A type that names a default button the box lacks falls back to the first: MB_YESNO has two
    // buttons, so MB_DEFBUTTON3 is expected to give IDYES.
    const struct
    {
        UINT type;
        int answer;
    } cases[] = {
        {MB_OK | MB_ICONERROR, IDOK},
        {MB_OKCANCEL, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_YESNO | MB_DEFBUTTON3, IDYES},
        {MB_RETRYCANCEL, IDRETRY},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DefaultMessageBoxAnswer(c.type), c.answer) << std::hex << c.type;

    ASSERT_TRUE(IsHeadlessRun()) << "the tests run under the harness, which sets VERDALMONT_HEADLESS";
    // Noted before the call, so that the search below covers just the text this box adds to the
    // shared log.
    const std::size_t mark = g_Log.GetText().size();
    // The percent sign must reach the log unchanged, and the 7 in the expected line is the value
    // of IDNO.
    EXPECT_EQ(ShowMessageBox(nullptr, "Disk 100% full", "Caption", MB_YESNO | MB_DEFBUTTON2), IDNO);
    EXPECT_NE(LogSince(mark).find("Message box \"Caption\" (answered 7): Disk 100% full\n"),
              std::string::npos);
}
