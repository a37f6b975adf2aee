/*
 * Seals the bytes of a version list with a keyed code stored inside the list itself, and later
 * checks that code. The writer first puts the placeholder where the code goes; seal() then
 * overwrites it in place, so sealing has to be the last change made to the bytes. Both seal() and
 * check() locate the code's text through find() and compute the code through codeOf(), which
 * leaves that text out of its input.
 */
#include "daemon/BackupPlan/BackupDB/RVListAuthenticator.h"

#include "kit/Utils/RVCopyAuthenticator.h"
#include "kit/Utils/RVPlanKeys.h"
#include "platform/files/RVFileName.h"

namespace {

constexpr char kLabel[] = "Ravlo version list 2";
constexpr char kDataOpen[] = "<data>";
constexpr char kDataClose[] = "</data>";

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isBase64(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
}

} // namespace

QByteArray RVListAuthenticator::placeholder()
{
    return QByteArray(RVCopyAuthenticator::CodeLength, '\0');
}

// Three outcomes matter to callers: nullopt when the key is absent, a span with an empty code when
// the entry is malformed or decodes to the wrong length, and a span with its code otherwise.
std::optional<RVListAuthenticator::Span> RVListAuthenticator::find(const QByteArray &xml)
{
    // The last entry of that name: a writer puts one, in the last record; whatever else a list
    // holds is covered by the code.
    const QByteArray key = QByteArray("<key>") + CodeKey + "</key>";
    const qsizetype at = xml.lastIndexOf(key);
    if (at < 0)
        return std::nullopt;
    qsizetype i = at + key.size();
    while (i < xml.size() && isSpace(xml.at(i)))
        ++i;
    if (!xml.mid(i, qsizetype(sizeof kDataOpen - 1)).startsWith(kDataOpen))
        return Span{};
    Span span;
    span.begin = i + qsizetype(sizeof kDataOpen - 1);
    span.end = xml.indexOf(kDataClose, span.begin);
    if (span.end < 0)
        return Span{};
    // Only base64 and blanks: nothing else may hide in the one place the code does not cover.
    QByteArray text;
    for (qsizetype j = span.begin; j < span.end; ++j) {
        const char c = xml.at(j);
        if (isBase64(c))
            text.append(c);
        else if (!isSpace(c))
            return Span{};
    }
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (decoded && decoded.decoded.size() == RVCopyAuthenticator::CodeLength)
        span.code = decoded.decoded;
    return span;
}

QByteArray RVListAuthenticator::codeOf(const QByteArray &xml, const Span &span, const RVPlanKeys &keys,
                                       const QString &listedPath)
{
    RVCopyAuthenticator code;
    if (!code.beginFields(keys.macKey(), kLabel))
        return {};
    code.field(keys.checkValue());
    // The path is part of the input, so a list copied beside another file does not pass there.
    code.field(RVFileName::encode(RVCopyAuthenticator::normalizedPath(listedPath)));
    // The two pieces stop at the tags, which stay covered; only the text between them is left out,
    // since it changes when the code is written.
    code.field(QByteArray::fromRawData(xml.constData(), span.begin));
    code.field(QByteArray::fromRawData(xml.constData() + span.end, xml.size() - span.end));
    return code.finish();
}

bool RVListAuthenticator::seal(QByteArray &xml, const RVPlanKeys &keys, const QString &listedPath)
{
    if (!keys.authenticatesCopies())
        return false;
    const std::optional<Span> span = find(xml);
    // A list already carrying a real code is refused here, as is a malformed entry.
    if (!span || span->code != placeholder())
        return false;
    const QByteArray code = codeOf(xml, *span, keys, listedPath);
    if (code.size() != RVCopyAuthenticator::CodeLength)
        return false;
    // The placeholder's characters are replaced one for one, the writer's layout kept.
    const QByteArray text = code.toBase64();
    qsizetype next = 0;
    for (qsizetype j = span->begin; j < span->end && next < text.size(); ++j)
        if (isBase64(xml.at(j)))
            xml[j] = text.at(next++);
    // False when the span held fewer base64 characters than the code needs; xml is then already
    // partly overwritten, unlike after the earlier returns.
    return next == text.size();
}

RVListAuthenticator::Check RVListAuthenticator::check(const QByteArray &xml, const RVPlanKeys &keys, const QString &listedPath)
{
    const std::optional<Span> span = find(xml);
    if (!span)
        return Check::NoCode;
    // An unreadable code counts as changed, not as missing, so damaging the entry cannot make a
    // list look like one that never had a code.
    if (!keys.authenticatesCopies() || span->code.isEmpty())
        return Check::Changed;
    return RVCopyAuthenticator::matches(codeOf(xml, *span, keys, listedPath), span->code) ? Check::Good : Check::Changed;
}
