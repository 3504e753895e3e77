// The Simple MAPI mailer. No mail program runs here, so MAPISendMail is replaced by
// a recorder of what it would be given; the loading of MAPI32.DLL is the real one.
#include <gtest/gtest.h>

#include "Engine/CrashReport/CrashReport.h"
#include "Engine/CrashReport/MapiMail.h"

namespace
{
struct SentMail
{
    std::string subject, note;
    std::vector<std::pair<std::string, ULONG>> recipients;
    std::vector<std::pair<std::string, ULONG>> files; // path, position
    ULONG flags = 0;
};
SentMail g_Sent;
ULONG g_Answer = SUCCESS_SUCCESS;

ULONG WINAPI RecordSend(LHANDLE, ULONG_PTR, lpMapiMessage message, FLAGS flags, ULONG)
{
    g_Sent = SentMail();
    g_Sent.subject = message->lpszSubject ? message->lpszSubject : "";
    g_Sent.note = message->lpszNoteText ? message->lpszNoteText : "";
    for (ULONG i = 0; i < message->nRecipCount; ++i)
        g_Sent.recipients.emplace_back(message->lpRecips[i].lpszName, message->lpRecips[i].ulRecipClass);
    for (ULONG i = 0; i < message->nFileCount; ++i)
        g_Sent.files.emplace_back(message->lpFiles[i].lpszPathName, message->lpFiles[i].nPosition);
    g_Sent.flags = flags;
    return g_Answer;
}

int g_HookCalls = 0;
void CountHook()
{
    ++g_HookCalls;
}
} // namespace

TEST(MapiMail, NoteTextGetsOneBlankPerAttachment)
{
    MapiMail mail;
    EXPECT_EQ(mail.TakeError(), 0) << "Wine has MAPI32.DLL with MAPISendMail";
    mail.SetSendFunction(&RecordSend);
    ASSERT_TRUE(mail.AddSupportRecipient());
    ASSERT_TRUE(mail.AddRecipient("copy@example.org"));
    ASSERT_TRUE(mail.AddAttachment("C:\\a.log", "a.txt"));
    ASSERT_TRUE(mail.AddAttachment("C:\\b.dmp", nullptr));
    mail.SetErrorReportSubject();
    mail.SetNoteText("0123456789");
    g_Answer = SUCCESS_SUCCESS;
    EXPECT_TRUE(mail.Send());
    EXPECT_EQ(g_Sent.subject, "Error report");
    EXPECT_EQ(g_Sent.note, "0123456789  ");
    ASSERT_EQ(g_Sent.files.size(), 2u);
    EXPECT_EQ(g_Sent.files[0], std::make_pair(std::string("C:\\a.log"), 10ul));
    EXPECT_EQ(g_Sent.files[1], std::make_pair(std::string("C:\\b.dmp"), 11ul));
    ASSERT_EQ(g_Sent.recipients.size(), 2u);
    EXPECT_EQ(g_Sent.recipients[0], std::make_pair(std::string("support@halcyra.com"), ULONG(MAPI_TO)));
    EXPECT_EQ(g_Sent.recipients[1], std::make_pair(std::string("copy@example.org"), ULONG(MAPI_CC)));
    EXPECT_EQ(g_Sent.flags, static_cast<ULONG>(MAPI_LOGON_UI));
    EXPECT_EQ(mail.Message().lpRecips[0].lpszName, nullptr) << "texts are released after the send";
}

TEST(MapiMail, ResultsThatCountAsSent)
{
    const struct
    {
        ULONG answer;
        bool sent;
    } cases[] = {{SUCCESS_SUCCESS, true},
                 {MAPI_USER_ABORT, true},
                 {MAPI_E_LOGIN_FAILURE, true},
                 {MAPI_E_FAILURE, false},
                 {MAPI_E_INSUFFICIENT_MEMORY, false},
                 {MAPI_E_UNKNOWN_RECIPIENT, false}};
    for (const auto& c : cases)
    {
        MapiMail mail;
        mail.SetSendFunction(&RecordSend);
        mail.AddSupportRecipient();
        g_Answer = c.answer;
        EXPECT_EQ(mail.Send(), c.sent) << c.answer;
    }
    EXPECT_EQ(MapiMail::IsMapiAvailable(), MapiMail::IsMapiAvailable());
}

TEST(MapiMail, ReportRecordsTheDayOnlyAfterADeliveredMail)
{
    g_pfnReportSentHook = &CountHook;
    for (ULONG answer : {static_cast<ULONG>(MAPI_USER_ABORT), static_cast<ULONG>(SUCCESS_SUCCESS)})
    {
        g_HookCalls = 0;
        g_Answer = answer;
        MapiMail mail;
        mail.SetSendFunction(&RecordSend);
        EXPECT_EQ(CrashReport::OfferByMapi("The renderer crashed.", mail), answer == SUCCESS_SUCCESS);
        EXPECT_EQ(g_Sent.note, "The renderer crashed.");
        EXPECT_EQ(g_HookCalls, answer == SUCCESS_SUCCESS ? 1 : 0);
    }
    g_pfnReportSentHook = nullptr;

    MapiMail unavailable;
    unavailable.SetSendFunction(nullptr);
    EXPECT_FALSE(unavailable.Send());
}
