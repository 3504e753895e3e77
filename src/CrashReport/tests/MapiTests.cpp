// The Simple MAPI mailer. No mail program runs here, so MAPISendMail is replaced by
// a recorder of what it would be given; the loading of MAPI32.DLL is the real one.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Engine/CrashReport/CrashReport.h"
#include "Engine/CrashReport/MapiMail.h"

namespace
{
// A copy of one message as RecordSend received it. The texts are owned strings because the mailer
// releases its own after the send, so pointers kept from the message would be of no use to the
// checks.
struct SentMail
{
    std::string subject, note;
    std::vector<std::pair<std::string, ULONG>> recipients;
    std::vector<std::pair<std::string, ULONG>> files; // path, position
    ULONG flags = 0;
};
// Lives across the tests and holds the last recorded send. A test that must know that a send took
// place has to plant a value here first.
SentMail g_Sent;
ULONG g_Answer = SUCCESS_SUCCESS;

// Has the signature of MAPISendMail and copies the message while its pointers are still valid. The
// session, window and reserved arguments are ignored, and the result is whatever the test put in
// g_Answer.
ULONG WINAPI RecordSend(LHANDLE, ULONG_PTR, lpMapiMessage message, FLAGS flags, ULONG)
{
    // Without this reset the emplace_back calls below would append to the recipients and files of
    // the previous send.
    g_Sent = SentMail();
    // A std::string must not be built from a null pointer, so an absent subject or note is
    // recorded as empty.
    g_Sent.subject = message->lpszSubject ? message->lpszSubject : "";
    g_Sent.note = message->lpszNoteText ? message->lpszNoteText : "";
    // Reads as far as the message counts, so an element that is reserved but not counted does not
    // appear in the record.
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
    // The check above looked at the real loading of the library; from here the recorder takes its
    // place.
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
    // Ten characters plus one blank for each of the two attachments. The blanks stand at positions
    // 10 and 11, which are the positions the two files must carry below.
    EXPECT_EQ(g_Sent.note, "0123456789  ");
    ASSERT_EQ(g_Sent.files.size(), 2u);
    EXPECT_EQ(g_Sent.files[0], std::make_pair(std::string("C:\\a.log"), 10ul));
    EXPECT_EQ(g_Sent.files[1], std::make_pair(std::string("C:\\b.dmp"), 11ul));
    ASSERT_EQ(g_Sent.recipients.size(), 2u);
    // The MAPI constants are cast so that the pair has the same type as the recorded one.
    EXPECT_EQ(g_Sent.recipients[0], std::make_pair(std::string("support@halcyra.com"), ULONG(MAPI_TO)));
    EXPECT_EQ(g_Sent.recipients[1], std::make_pair(std::string("copy@example.org"), ULONG(MAPI_CC)));
    EXPECT_EQ(g_Sent.flags, static_cast<ULONG>(MAPI_LOGON_UI));
    EXPECT_EQ(mail.Message().lpRecips[0].lpszName, nullptr) << "texts are released after the send";
}

TEST(MapiMail, ResultsThatCountAsSent)
{
    // A cancelled mail and a failed login count as sent although nothing was delivered; the other
    // failures return false.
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
    // Checks that two calls agree, not which answer they give.
    EXPECT_EQ(MapiMail::IsMapiAvailable(), MapiMail::IsMapiAvailable());
}

TEST(MapiMail, ReportRecordsTheDayOnlyAfterADeliveredMail)
{
    g_pfnReportSentHook = &CountHook;
    // The casts give both elements one type, without which the braced list could not be deduced.
    for (ULONG answer : {static_cast<ULONG>(MAPI_USER_ABORT), static_cast<ULONG>(SUCCESS_SUCCESS)})
    {
        g_HookCalls = 0;
        g_Answer = answer;
        MapiMail mail;
        mail.SetSendFunction(&RecordSend);
        // For a cancelled mail Send returns true, as the table of the previous test shows, yet
        // OfferByMapi must return false and leave the hook uncalled.
        EXPECT_EQ(CrashReport::OfferByMapi("The renderer crashed.", mail), answer == SUCCESS_SUCCESS);
        // No file is attached, so no blank follows the text.
        EXPECT_EQ(g_Sent.note, "The renderer crashed.");
        EXPECT_EQ(g_HookCalls, answer == SUCCESS_SUCCESS ? 1 : 0);
    }
    // The hook is global, so it is taken back before other tests run in the same process.
    g_pfnReportSentHook = nullptr;

    // With no send function Send must fail rather than call through a null pointer.
    MapiMail unavailable;
    unavailable.SetSendFunction(nullptr);
    EXPECT_FALSE(unavailable.Send());
}

// A reserved recipient is an element of the array that the message does not count until
// a recipient fills it: reserving alone sends to nobody more.
TEST(MapiMail, ReservedRecipientsAreFilledFirstAndNeverSentEmpty)
{
    enum Step
    {
        Reserve,
        Support,
        Copy
    };
    const struct
    {
        const char* name;
        std::vector<Step> steps;
        // The first number is the length of the array, the second what the message counts.
        // Support, Reserve, Reserve gives 3 elements, of which 1 is counted.
        std::size_t slots, counted;
        std::vector<std::pair<std::string, ULONG>> sent;
    } cases[] = {
        {"a reservation alone", {Reserve}, 1, 0, {}},
        {"a reservation filled by the next recipient",
         {Reserve, Copy},
         1,
         1,
         {{"copy@example.org", MAPI_CC}}},
        {"two reservations after a recipient",
         {Support, Reserve, Reserve},
         3,
         1,
         {{"support@halcyra.com", MAPI_TO}}},
        {"the second recipient grows the array again",
         {Reserve, Support, Copy},
         2,
         2,
         {{"support@halcyra.com", MAPI_TO}, {"copy@example.org", MAPI_CC}}},
        {"a filled reservation leaves the next one zeroed",
         {Reserve, Reserve, Copy},
         2,
         1,
         {{"copy@example.org", MAPI_CC}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MapiMail mail;
        mail.SetSendFunction(&RecordSend);
        for (Step step : c.steps)
            EXPECT_TRUE(step == Reserve   ? mail.ReserveRecipient()
                        : step == Support ? mail.AddSupportRecipient()
                                          : mail.AddRecipient("copy@example.org"));
        EXPECT_EQ(mail.TakeError(), 0);
        ASSERT_EQ(mail.RecipientSlots(), c.slots);
        EXPECT_EQ(mail.RecipientCount(), c.counted);
        // The elements past the count must be zeroed, since later recipients are written into
        // them.
        for (std::size_t i = c.counted; i < c.slots; ++i)
        {
            const MapiRecipDesc& slot = mail.RecipientSlot(i);
            EXPECT_EQ(slot.ulRecipClass, 0u) << i;
            EXPECT_EQ(slot.lpszName, nullptr) << i;
            EXPECT_EQ(slot.lpszAddress, nullptr) << i;
            EXPECT_EQ(slot.ulEIDSize, 0u) << i;
            EXPECT_EQ(slot.lpEntryID, nullptr) << i;
        }
        g_Answer = SUCCESS_SUCCESS;
        // A marker that the recorder overwrites. Without it, the case that expects no recipients
        // would also pass if the recorder had not been called.
        g_Sent.recipients = {{"not sent", 99}};
        EXPECT_TRUE(mail.Send());
        EXPECT_EQ(g_Sent.recipients, c.sent);
        EXPECT_EQ(mail.Message().nRecipCount, c.counted);
    }
}

// The recipient array ends at its bound: the surplus is refused, each adding operation
// reports its own error, and what was added before is sent as it was.
TEST(MapiMail, RecipientsBeyondTheBoundAreRefused)
{
    MapiMail mail;
    mail.SetSendFunction(&RecordSend);
    ASSERT_TRUE(mail.AddSupportRecipient());
    // Starts at 2 because the support recipient is one and one element is left for the
    // reservation. With a bound of 5, say, the loop adds 3, which makes 4, and the reservation
    // takes the fifth.
    for (std::size_t i = 2; i < MapiMail::kMostRecipients; ++i)
        ASSERT_TRUE(mail.AddRecipient("copy@example.org")) << i;
    ASSERT_TRUE(mail.ReserveRecipient()) << "the last element";
    EXPECT_FALSE(mail.ReserveRecipient()) << "one beyond the last";
    ASSERT_TRUE(mail.AddRecipient("last@example.org")) << "the reserved last element is still free";
    // A refused reservation is told by its return value alone and leaves the error at 0; the two
    // adding calls set a code of their own.
    const struct
    {
        const char* name;
        // A lambda without captures converts to this plain function pointer.
        bool (*add)(MapiMail&);
        int error;
    } cases[] = {
        {"reserve", [](MapiMail& m) { return m.ReserveRecipient(); }, 0},
        {"support", [](MapiMail& m) { return m.AddSupportRecipient(); }, MapiMail::NoSupportMemory},
        {"copy", [](MapiMail& m) { return m.AddRecipient("over@example.org"); }, MapiMail::NoRecipientMemory},
    };
    for (const auto& c : cases)
    {
        EXPECT_FALSE(c.add(mail)) << c.name;
        EXPECT_EQ(mail.TakeError(), c.error) << c.name;
        // A refused call must change neither the length of the array nor the count.
        EXPECT_EQ(mail.RecipientSlots(), MapiMail::kMostRecipients) << c.name;
        EXPECT_EQ(mail.RecipientCount(), MapiMail::kMostRecipients) << c.name;
    }
    g_Answer = SUCCESS_SUCCESS;
    EXPECT_TRUE(mail.Send());
    ASSERT_EQ(g_Sent.recipients.size(), MapiMail::kMostRecipients);
    EXPECT_EQ(g_Sent.recipients.back(), std::make_pair(std::string("last@example.org"), ULONG(MAPI_CC)));
}
