/*
 * Plays scripted FTP exchanges through RVFTPReplyCheck and compares the fault it names with the
 * expected text, where an empty text means the exchange stayed in step. Each table entry runs on a
 * new checker after the same login, so its steps start with no command waiting. A second test
 * drives a checker by hand to look at its byte count and at what reset clears.
 */
#include "kit/filemanagers/RVFTPReplyCheck.h"

#include <gtest/gtest.h>

#include <QList>

namespace {

// One exchange: ">" a command sent, "<" a line read, "|" an upload's data ended with a reply
// already waiting.
QByteArray run(const QList<QByteArray> &steps)
{
    RVFTPReplyCheck check;
    check.reset();
    for (const QByteArray &step : steps) {
        if (step.startsWith('>'))
            check.commandSent(step.mid(1) + "\r\n");
        else if (step.startsWith('<'))
            check.replyLine(step.mid(1) + "\r\n");
        else if (step == "|")
            check.uploadDataEnded(true);
    }
    return check.fault();
}

TEST(RVFTPReplyCheck, RepliesThatCannotAnswerTheCommandInHand)
{
    // The greeting comes before any command and the 257 answers PWD, so a case begins with nothing
    // outstanding and its first reply is held against its own first command.
    const QList<QByteArray> login = {"<220 ready", ">USER u", "<331 pw", ">PASS secret", "<230 in", ">PWD", "<257 \"/\""};
    struct Case {
        const char *what;
        QList<QByteArray> steps;
        const char *fault;
    };
    // The renames show state kept from one command to the next: 250 answers RNTO after RNFR got
    // its 350, but the same 250 is a fault after RNFR got 550.
    const Case cases[] = {
        {"a login and an upload in step", {">EPSV", "<229 (|||5|)", ">TYPE I", "<200 ok", ">STOR f", "<150 go", "<226 done"}, ""},
        {"a rename in step, then refused", {">RNFR a", "<350 next", ">RNTO b", "<250 ok", ">RNFR c", "<350 next", ">RNTO d", "<553 no"}, ""},
        {"multi-line replies end where the library ends them",
         {">MKD x", "<257-made", "<  226 inside the text", "<257 \"x\" made", ">LIST d", "<150-here", "<150 it comes", "<226-done", "<226 bye"}, ""},
        {"refusals answer anything", {">EPSV", "<500 no", ">PASV", "<227 (127,0,0,1,1,2)", ">RETR f", "<550 no"}, ""},
        {"226 to EPSV", {">EPSV", "<226 Transfer complete."}, "226 to EPSV"},
        {"226 to PASV", {">PASV", "<229 (|||5|)"}, "229 to PASV"},
        {"226 to RNFR", {">RNFR a", "<226 Transfer complete."}, "226 to RNFR"},
        {"226 to MKD", {">MKD a", "<226 Transfer complete."}, "226 to MKD"},
        {"a preliminary where none comes", {">DELE a", "<150 go"}, "150 to DELE"},
        {"a success to RNTO without the 350", {">RNFR a", "<550 no", ">RNTO b", "<250 ok"}, "250 to RNTO"},
        {"a success before a transfer began", {">STOR f", "<226 Transfer complete."}, "226 to STOR"},
        {"a second preliminary", {">RETR f", "<150 go", "<150 go"}, "150 to RETR"},
        {"an upload's end answered before it ended", {">STOR f", "<150 go", "|", "<226 Transfer complete."},
         "226 to STOR (there before the upload ended)"},
        {"an early refusal of an upload is its answer", {">STOR f", "<150 go", "|", "<452 full"}, ""},
        {"a reply nothing asked for", {">TYPE I", "<200 ok", "<226 Transfer complete."}, "226 to no command"},
        {"a server saying goodbye", {">TYPE I", "<200 ok", "<421 idle too long"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(login + c.steps), QByteArray(c.fault));
    }
}

TEST(RVFTPReplyCheck, KeepsNoArgumentsAndCountsWhatItRead)
{
    RVFTPReplyCheck check;
    check.reset();
    check.replyLine("220 ready\r\n");
    check.commandSent("PASS se:cret pw\r\n");
    check.replyLine("226 Transfer complete.\r\n");
    // The fault carries the command word without its argument, so the password stays out of it.
    EXPECT_EQ(check.fault(), "226 to PASS");
    // Line ends count and sent commands do not: "220 ready" is 9 characters plus 2, and the 226
    // line is 22 plus 2.
    EXPECT_EQ(check.bytesRead(), uint64_t(11 + 24));
    check.reset();
    EXPECT_FALSE(check.outOfStep());
    EXPECT_EQ(check.bytesRead(), 0u);
}

} // namespace
