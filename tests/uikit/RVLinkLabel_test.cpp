/*
 * Checks the HTML made for link labels: web addresses become anchors and markup characters are
 * escaped.
 */
#include "uikit/RVLinkLabel.h"

#include <gtest/gtest.h>

#include <QUrl>

TEST(RVLinkLabel, LinksWebAddressesAndEscapesTheRest)
{
    struct Case {
        const char *text, *html;
    };
    // The sentence's full stop stays outside the link, and an ampersand is escaped in both the
    // address and its text.
    const Case cases[] = {
        {"no link here", "no link here"},
        {"see https://example.org/help.", "see <a href=\"https://example.org/help\">https://example.org/help</a>."},
        {"<b>bold</b> & http://a.b/c?x=1&y=2",
         "&lt;b&gt;bold&lt;/b&gt; &amp; <a href=\"http://a.b/c?x=1&amp;y=2\">http://a.b/c?x=1&amp;y=2</a>"},
        {"two\nlines", "two<br>lines"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RVLinkLabel::linkedHtml(QString::fromUtf8(c.text)), QString::fromUtf8(c.html)) << c.text;
}

TEST(RVLinkLabel, SetLinkEscapesTextAndAddress)
{
    RVLinkLabel label;
    // A bare quote would end the href attribute early.
    label.setLink(QStringLiteral("Show the <log>"), QUrl(QStringLiteral("file:///tmp/a\"b.log")));
    EXPECT_EQ(label.text(), QStringLiteral("<a href=\"file:///tmp/a%22b.log\">Show the &lt;log&gt;</a>"));
}
