/*
 * Turns plain text and addresses into the rich text of a label and handles clicks on its links.
 * Both setters end in setText() with HTML in which everything from the caller is escaped, so
 * markup in the input shows as typed. A click comes back through linkActivated(), where the switch
 * for opening links is read at that moment.
 */
#include "uikit/RVLinkLabel.h"

#include <QDesktopServices>
#include <QRegularExpression>
#include <QUrl>

RVLinkLabel::RVLinkLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::RichText);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // With this on, QLabel would open links itself instead of emitting linkActivated(), and
    // m_opensLinks would have no effect.
    setOpenExternalLinks(false);
    setWordWrap(true);
    connect(this, &QLabel::linkActivated, this, [this](const QString &link) {
        if (m_opensLinks)
            QDesktopServices::openUrl(QUrl(link));
    });
}

void RVLinkLabel::setLink(const QString &text, const QUrl &url)
{
    // Both values go in with one arg() call: in chained calls, an escape such as %2F inside the
    // address would be taken for the second marker.
    setText(QStringLiteral("<a href=\"%1\">%2</a>")
                .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), text.toHtmlEscaped()));
}

void RVLinkLabel::setTextWithLinks(const QString &plainText)
{
    setText(linkedHtml(plainText));
}

QString RVLinkLabel::linkedHtml(const QString &plainText)
{
    // The last character may not be closing punctuation, so the full stop or bracket after an
    // address stays outside the link.
    static const QRegularExpression address(QStringLiteral(R"((?:https?://|mailto:)[^\s<>"]+[^\s<>".,;:!?)\]])"),
                                            QRegularExpression::CaseInsensitiveOption);
    QString html;
    qsizetype last = 0;
    auto it = address.globalMatch(plainText);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        html += plainText.mid(last, match.capturedStart() - last).toHtmlEscaped();
        // A match that strict parsing refuses stays in the text, escaped but not linked.
        const QUrl url(match.captured(), QUrl::StrictMode);
        if (url.isValid())
            html += QStringLiteral("<a href=\"%1\">%2</a>")
                        .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), match.captured().toHtmlEscaped());
        else
            html += match.captured().toHtmlEscaped();
        // The next round, or the tail after the loop, copies on from here; without a match the
        // tail is the whole text.
        last = match.capturedEnd();
    }
    html += plainText.mid(last).toHtmlEscaped();
    // Done last, since escaping would turn the tags into visible text; a match holds no white
    // space, so no link is split.
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return html;
}
