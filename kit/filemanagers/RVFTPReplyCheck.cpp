/*
 * Checks that each FTP reply code is one the last command can get, so that an answer out of step
 * with its command is noticed. commandSent notes the verb and starts a phase; replyLine then tests
 * each closing reply line with fits and moves the phase on. A transfer passes through First and
 * Final, other commands through First alone, and then the state is Idle. The first mismatch is
 * kept as the fault text until reset.
 */
#include "kit/filemanagers/RVFTPReplyCheck.h"

namespace {

bool isTransfer(const QByteArray &command)
{
    return command == "STOR" || command == "APPE" || command == "STOU" || command == "RETR" || command == "LIST"
        || command == "NLST" || command == "MLSD";
}

// 2xx codes that answer one kind of command only.
bool isSpecificSuccess(int code)
{
    return code == 213 || code == 225 || code == 226 || code == 227 || code == 228 || code == 229 || code == 234;
}

} // namespace

void RVFTPReplyCheck::reset()
{
    m_command.clear();
    m_phase = Phase::Idle;
    m_renameReady = false;
    m_replyBeforeEnd = false;
    m_bytesRead = 0;
    m_fault.clear();
}

void RVFTPReplyCheck::commandSent(QByteArrayView line)
{
    qsizetype end = 0;
    while (end < line.size() && end < 8 && line[end] != ' ' && line[end] != '\r' && line[end] != '\n')
        ++end;
    // Readiness outlives just the one command after RNFR, and only if that is RNTO; a NOOP in
    // between clears it.
    const bool renameFollows = m_renameReady;
    m_command = line.first(end).toByteArray().toUpper();
    m_renameReady = renameFollows && m_command == "RNTO";
    m_phase = Phase::First;
    m_replyBeforeEnd = false;
}

void RVFTPReplyCheck::replyLine(QByteArrayView line)
{
    m_bytesRead += uint64_t(line.size());
    // Lines inside a multi-line reply end nothing.
    if (line.size() <= 3 || line[3] != ' ')
        return;
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return;
        code = code * 10 + (line[i] - '0');
    }
    if (!fits(code)) {
        // fail reads the phase for its text, so it has to run before the phase goes back to Idle.
        fail(code);
        m_phase = Phase::Idle;
        return;
    }
    if (m_phase == Phase::First && code < 200 && isTransfer(m_command)) {
        m_phase = Phase::Final;
        return;
    }
    // An unasked 421 arrives in Idle and leaves the rename state alone.
    if (m_phase != Phase::Idle)
        m_renameReady = m_command == "RNFR" && code == 350;
    m_phase = Phase::Idle;
}

bool RVFTPReplyCheck::fits(int code) const
{
    const int kind = code / 100;
    if (m_phase == Phase::Idle) {
        // Only a new connection's greeting (120 before it is ready, then 220) comes unasked; a
        // server closing the connection may say so (421) on its way out.
        return m_command.isEmpty() ? (code == 120 || code == 220 || kind >= 4) : code == 421;
    }
    // A refusal may answer any command.
    if (kind >= 4)
        return true;
    const QByteArray &c = m_command;
    if (c == "QUIT" || c == "ABOR")
        return true;
    if (isTransfer(c)) {
        if (m_phase == Phase::First)
            return kind == 1;
        // A second 1xx does not fit here, and a success code counts only if it was not already
        // there before the data ended.
        return (code == 226 || code == 250) && !m_replyBeforeEnd;
    }
    if (kind == 1)
        return false;
    if (c == "EPSV")
        return code == 229;
    if (c == "PASV")
        return code == 227;
    if (c == "RNFR" || c == "REST")
        return code == 350;
    if (c == "RNTO")
        return kind == 2 && !isSpecificSuccess(code) && m_renameReady;
    if (c == "SIZE" || c == "MDTM")
        return code == 213;
    if (c == "PWD" || c == "XPWD")
        return code == 257;
    if (c == "AUTH")
        return code == 234 || code == 334;
    if (c == "USER")
        return code == 230 || code == 331 || code == 332;
    if (c == "PASS" || c == "ACCT")
        return code == 230 || code == 202 || code == 332;
    if (c == "FEAT" || c == "STAT" || c == "SYST" || c == "HELP" || c == "OPTS" || c == "SITE" || c == "NOOP")
        return kind == 2;
    // Everything else (MKD, RMD, DELE, CWD, TYPE, PBSZ, PROT, ...) ends in a plain success.
    return kind == 2 && !isSpecificSuccess(code);
}

void RVFTPReplyCheck::fail(int code)
{
    // Later mismatches often follow from the first, so that one is kept.
    if (!m_fault.isEmpty())
        return;
    m_fault = QByteArray::number(code) + " to " + (m_phase == Phase::Idle ? QByteArray("no command") : m_command);
    if (m_phase == Phase::Final && m_replyBeforeEnd)
        m_fault += " (there before the upload ended)";
}
