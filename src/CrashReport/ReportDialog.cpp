// The report dialog, built from an in-memory template so that the crash reporter
// needs nothing from the program's resources.
#include "Engine/CrashReport/CrashReport.h"

#include <vector>

#include "Engine/Utils/Log.h"
#include "Engine/Utils/MessageBox.h"

namespace
{
enum ReportDialogId : WORD
{
    kDialogId = 199,
    kIdDontSend = 200,
    kIdFirstText = 201,
    kIdSend = 202,
    kIdSecondText = 203,
};

const char* const kFirstText = "This 3D screensaver has encountered a problem\n"
                               "and needs to close. We are sorry for the inconvenience.";
const char* const kSecondText = "We have created an error report that you can send to us.\n"
                                "We will treat this report as confidencial and anonymous.\n"
                                "Please tell Halcyra about this problem.";

class TemplateWriter
{
public:
    void Word(WORD value) { m_Words.push_back(value); }
    void DoubleWord(DWORD value)
    {
        Word(LOWORD(value));
        Word(HIWORD(value));
    }
    void Text(const char* text)
    {
        for (; *text; ++text)
            Word(static_cast<unsigned char>(*text));
        Word(0);
    }
    void Align()
    {
        if (m_Words.size() % 2)
            Word(0);
    }
    void Item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD classAtom, const char* text)
    {
        Align();
        DoubleWord(style | WS_CHILD | WS_VISIBLE);
        DoubleWord(0);
        Word(x), Word(y), Word(cx), Word(cy), Word(id);
        Word(0xFFFF), Word(classAtom);
        Text(text);
        Word(0);
    }
    const DLGTEMPLATE* Template() const { return reinterpret_cast<const DLGTEMPLATE*>(m_Words.data()); }

private:
    std::vector<WORD> m_Words;
};

const WORD kButtonAtom = 0x0080;
const WORD kStaticAtom = 0x0082;
} // namespace

namespace CrashReport
{

INT_PTR CALLBACK ErrorReportDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message)
    {
    case WM_INITDIALOG: {
        RECT rect = {};
        GetWindowRect(dialog, &rect);
        const int x = GetSystemMetrics(SM_CXSCREEN) / 2 - (rect.right - rect.left) / 2;
        const int y = GetSystemMetrics(SM_CYSCREEN) / 2 - (rect.bottom - rect.top) / 2;
        SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam))
        {
        case kIdSend:
            EndDialog(dialog, kIdSend);
            return TRUE;
        case kIdDontSend:
        case IDCANCEL:
            EndDialog(dialog, kIdDontSend);
            return TRUE;
        default:
            return FALSE;
        }
    case WM_CLOSE:
        EndDialog(dialog, kIdDontSend);
        return TRUE;
    default:
        return FALSE;
    }
}

INT_PTR ShowReportDialog()
{
    if (IsHeadlessRun())
    {
        LogPrint(&g_Log, "Dialog \"Error\" (answered %d): %s\n%s\n", kIdSend, kFirstText, kSecondText);
        return kIdSend;
    }
    TemplateWriter writer;
    writer.DoubleWord(DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU);
    writer.DoubleWord(0);
    writer.Word(4);
    writer.Word(0), writer.Word(0), writer.Word(211), writer.Word(86);
    writer.Word(0); // no menu
    writer.Word(0); // the dialog class
    writer.Text("Error");
    writer.Word(8);
    writer.Text("MS Shell Dlg");
    writer.Item(SS_LEFT, 7, 7, 197, 24, kIdFirstText, kStaticAtom, kFirstText);
    writer.Item(SS_LEFT, 7, 30, 197, 27, kIdSecondText, kStaticAtom, kSecondText);
    writer.Item(BS_PUSHBUTTON | WS_TABSTOP, 89, 65, 43, 14, kIdDontSend, kButtonAtom, "Don't send");
    writer.Item(BS_DEFPUSHBUTTON | WS_TABSTOP, 137, 65, 67, 14, kIdSend, kButtonAtom, "Send Error Report");
    const INT_PTR result = DialogBoxIndirectParamA(GetModuleHandleA(nullptr), writer.Template(), nullptr,
                                                   &ErrorReportDlgProc, 0);
    LogPrint(&g_Log, "Crash report dialog answered %d\n", static_cast<int>(result));
    return result;
}

} // namespace CrashReport
