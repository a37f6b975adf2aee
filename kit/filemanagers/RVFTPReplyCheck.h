#pragma once
// Follows what one FTP control connection sends and reads, and tells a reply that cannot be the
// answer to the command in hand: one that came while no command waited for it, a code that command
// never gets (226 to EPSV, a preliminary 1xx to RNFR, a 2xx to RNTO without the 350 to RNFR before
// it), or the end of an upload answered with success although the reply was already there before
// the server could know the upload had ended. Such a reply was meant for another command, and every
// answer after it would be read as the answer to the command before.
//
// Reply lines end a reply where the client library ends one (three digits and a blank), so both
// read the stream alike. Only command names and codes are kept: never a command's arguments.

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

class RVFTPReplyCheck {
public:
    // A command line as sent (only its name is kept).
    void commandSent(QByteArrayView line);
    // One line read from the control connection.
    void replyLine(QByteArrayView line);
    // An upload's data has all been handed over; `replyWaiting`: something was already there to
    // read on the control connection, before the server could know the data had ended.
    void uploadDataEnded(bool replyWaiting) { m_replyBeforeEnd = m_replyBeforeEnd || replyWaiting; }

    // Something more came after the last answer, which nothing asked for.
    void replyAfterAnswer()
    {
        if (m_fault.isEmpty())
            m_fault = "a reply after the answer to " + m_command;
    }

    // A reply was out of step since the last reset.
    bool outOfStep() const { return !m_fault.isEmpty(); }
    // What was out of step, e.g. "226 to EPSV" (for the log).
    const QByteArray &fault() const { return m_fault; }
    // Bytes of reply lines read on this connection.
    uint64_t bytesRead() const { return m_bytesRead; }
    // A new control connection: its greeting comes first.
    void reset();
    // Forgets a fault seen, keeping what is known of the connection.
    void clearFault() { m_fault.clear(); }

private:
    enum class Phase { Idle, First, Final };
    bool fits(int code) const;
    void fail(int code);

    QByteArray m_command;
    Phase m_phase = Phase::Idle;
    bool m_renameReady = false;
    bool m_replyBeforeEnd = false;
    uint64_t m_bytesRead = 0;
    QByteArray m_fault;
};
