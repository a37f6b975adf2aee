// The reader of PROPFIND replies, fed what servers send and what a hostile one could.
#include "kit/filemanagers/RVWebDAVMultistatus.h"

#include <gtest/gtest.h>

namespace {

// The arguments go into the XML as they stand, so an href must already be percent-encoded. The D
// prefix is not declared here: the result can only be read inside a root that binds it, as
// multistatus() does.
QByteArray response(const QByteArray &href, const QByteArray &props, const QByteArray &status = "HTTP/1.1 200 OK")
{
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>" + props + "</D:prop><D:status>" + status
           + "</D:status></D:propstat></D:response>";
}

QByteArray multistatus(const QByteArray &responses)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">" + responses + "</D:multistatus>";
}

// The collection element inside resourcetype is what makes an entry a folder; file() leaves
// resourcetype empty for the opposite case.
const QByteArray kFolder = "<D:resourcetype><D:collection/></D:resourcetype>";
QByteArray file(int size) { return "<D:resourcetype/><D:getcontentlength>" + QByteArray::number(size) + "</D:getcontentlength>"; }

// Gives the entries in the order the reply holds them, with a marker in place of the requested
// item's own name, so one comparison checks names, order and which entry is the item itself.
QStringList names(const RVWebDAVMultistatus &reply)
{
    QStringList out;
    for (const auto &entry : reply.entries())
        out << (entry.isSelf ? QStringLiteral("<self>") : entry.name);
    return out;
}

// The path asked for, as decoded components: the escaped "/dav/Ravlo%20Backups" in the hrefs has
// to match these two.
const QStringList kRequested{QStringLiteral("dav"), QStringLiteral("Ravlo Backups")};

} // namespace

TEST(RVWebDAVMultistatus, ReadsARealListingWithEscapedNamesFullURLsAndExtraProperties)
{
    // As lighttpd answers, with a foreign namespace, a full-URL href and 404 propstats.
    const QByteArray body =
        "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\" xmlns:ns0=\"urn:x\">"
        + response("/dav/Ravlo%20Backups/", kFolder + "<D:getcontentlength>4096</D:getcontentlength>")
        + response("https://host:8443/dav/Ravlo%20Backups/a%3Bb%23c%25d", file(3)
                   + "<D:getlastmodified ns0:dt=\"dateTime.rfc1123\">Mon, 14 Dec 2026 16:06:03 GMT</D:getlastmodified>")
        + response("/dav/Ravlo%20Backups/%C3%A9t%C3%A9/", kFolder)
        + "<D:response><D:href>/dav/Ravlo%20Backups/big</D:href>"
          "<D:propstat><D:prop><D:resourcetype/><D:getcontentlength>5000000000</D:getcontentlength></D:prop>"
          "<D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
          "<D:propstat><D:prop><D:quota-used-bytes/></D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat>"
          "</D:response></D:multistatus>";
    RVWebDAVMultistatus reply;
    ASSERT_TRUE(reply.parse(body, kRequested)) << reply.error().toStdString();
    // Escapes are undone exactly once: "a%3Bb%23c%25d" gives "a;b#c%d", and the "%d" this produces
    // is not read as another escape. Scheme, host and port of a full URL do not count, nor does a
    // folder's trailing slash.
    EXPECT_EQ(names(reply), (QStringList{QStringLiteral("<self>"), QStringLiteral("a;b#c%d"), QString::fromUtf8("été"),
                                         QStringLiteral("big")}));
    // Fatal on failure, because the next line dereferences the pointer.
    ASSERT_NE(reply.self(), nullptr);
    EXPECT_TRUE(reply.self()->isCollection);
    const auto &entries = reply.entries();
    EXPECT_FALSE(entries[1].isCollection);
    EXPECT_EQ(entries[1].contentLength, 3u);
    EXPECT_EQ(entries[1].lastModified, QDateTime(QDate(2026, 12, 14), QTime(16, 6, 3), Qt::UTC));
    EXPECT_TRUE(entries[2].isCollection);
    EXPECT_EQ(entries[3].contentLength, 5000000000ull) << "sizes beyond 32 bits";
    // This response has two propstats, one with 200 and one with 404: the second must not cost the
    // entry the size read from the first.
    EXPECT_FALSE(entries[3].quotaUsed) << "a property the server did not find";
}

// An href is kept when its decoded components are the requested ones, compared whole and with
// case, plus at most one more. "/dav/Ravlo%20Backups//child2/" has three components and stays;
// "sub/grandchild" makes four and goes.
TEST(RVWebDAVMultistatus, KeepsOnlyTheRequestedItemAndItsDirectChildren)
{
    struct Case {
        const char *href;
        bool kept;
    };
    const Case cases[] = {
        {"/dav/Ravlo%20Backups/child", true},
        {"/dav/Ravlo%20Backups//child2/", true},        // empty components do not count
        {"/dav/Ravlo%20Backups/sub/grandchild", false}, // not a direct child
        {"/dav/Other/sibling", false},
        {"/dav/Ravlo%20BackupsX/x", false},
        {"/dav/ravlo%20backups/case", false},
        {"/dav/Ravlo%20Backups/..", false},
        {"/dav/Ravlo%20Backups/%2E%2E", false},
        {"/dav/Ravlo%20Backups/a%2Fb", false},           // a slash inside a name
        {"/dav/Ravlo%20Backups/nul%00", false},
        {"/dav/Ravlo%20Backups/bad%zz", false},
        {"/dav/Ravlo%20Backups/trunc%4", false},
        {"/dav/Ravlo%20Backups/latin%E9", false},        // not UTF-8
        {"/dav/Ravlo%20Backups/q?x=1", false},
        {"dav/Ravlo%20Backups/relative", false},
        {"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.href);
        RVWebDAVMultistatus reply;
        // The reply as a whole still parses when its href is unusable: a bad href costs its own
        // entry, not the listing.
        ASSERT_TRUE(reply.parse(multistatus(response(c.href, file(1))), kRequested)) << reply.error().toStdString();
        EXPECT_EQ(reply.entries().size(), c.kept ? 1u : 0u);
    }
}

TEST(RVWebDAVMultistatus, RefusesDocumentTypesEntitiesAndBrokenOrOversizedReplies)
{
    // The entity stands for the path of a direct child, so expanding it could yield an entry; the
    // reply has to be refused instead.
    const QByteArray entity = "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY x \"/dav/Ravlo%20Backups/e\">]>"
                              "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>&x;</D:href></D:response></D:multistatus>";
    // Fully expanded, b is only six times ten letters, 60 characters, so the refusal must not
    // depend on the expansion growing large.
    const QByteArray billion = "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>"
                               "<D:multistatus xmlns:D=\"DAV:\">&b;</D:multistatus>";
    const QByteArray external = "<?xml version=\"1.0\"?><!DOCTYPE m SYSTEM \"file:///etc/passwd\"><D:multistatus xmlns:D=\"DAV:\"/>";
    QByteArray deep = "<D:multistatus xmlns:D=\"DAV:\">";
    for (int i = 0; i < 100; ++i)
        deep += "<x>";
    // Apart from its length this href names a direct child. Unlike the bad hrefs of the previous
    // test, it makes the whole reply fail.
    const QByteArray longHref = multistatus(response("/dav/Ravlo%20Backups/" + QByteArray(20000, 'a'), file(1)));
    // The padding alone fills the cap, and the tags around it push the body past it.
    const QByteArray huge = multistatus(QByteArray(RVWebDAVMultistatus::kMaxBodySize, ' '));
    // In "unclosed", chopping five bytes leaves the root's end tag as "</D:multist", after a
    // complete response.
    const struct {
        const char *what;
        QByteArray body;
    } cases[] = {
        {"entity", entity},       {"nested entities", billion}, {"external DTD", external},
        {"deep nesting", deep},   {"long value", longHref},     {"over the size cap", huge},
        {"not XML", "HTTP/1.1 500"}, {"other root", "<D:prop xmlns:D=\"DAV:\"/>"},
        {"unclosed", multistatus(response("/dav/x", file(1))).chopped(5)}, {"empty", QByteArray()},
    };
    // A refused reply leaves no entries behind, so a caller cannot take part of a listing for all
    // of it, and it always gives an error text.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RVWebDAVMultistatus reply;
        EXPECT_FALSE(reply.parse(c.body, kRequested));
        EXPECT_TRUE(reply.entries().empty());
        EXPECT_FALSE(reply.error().isEmpty());
    }
}

TEST(RVWebDAVMultistatus, NumbersAreDigitsOnlyAndQuotaIsRead)
{
    // Surrounding blanks are accepted. The largest 64-bit value is read, and one more gives no
    // value rather than wrapping to 0; empty text is likewise no value, not zero.
    const struct {
        const char *text;
        std::optional<uint64_t> value;
    } numbers[] = {{"0", 0u},   {" 42 ", 42u}, {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", std::nullopt},
                   {"-1", std::nullopt}, {"1e3", std::nullopt}, {"", std::nullopt}, {"0x10", std::nullopt}};
    for (const auto &n : numbers)
        EXPECT_EQ(RVWebDAVMultistatus::parseUInt64(QString::fromLatin1(n.text)), n.value) << n.text;

    RVWebDAVMultistatus reply;
    ASSERT_TRUE(reply.parse(multistatus(response("/dav/Ravlo%20Backups", kFolder + "<D:quota-available-bytes>1000</D:quota-available-bytes>"
                                                                             "<D:quota-used-bytes>24</D:quota-used-bytes>")
                                        + response("/dav/Ravlo%20Backups", file(9))),
                            kRequested));
    ASSERT_EQ(reply.entries().size(), 1u) << "a second entry for the same item is ignored";
    // Both figures come from the first response, so the later one for the same path, a file of 9
    // bytes, has not replaced it. The href has no trailing slash here and still counts as the
    // requested folder.
    EXPECT_EQ(reply.self()->quotaAvailable, 1000u);
    EXPECT_EQ(reply.self()->quotaUsed, 24u);
    // A failed response status drops the entry.
    ASSERT_TRUE(reply.parse(multistatus("<D:response><D:href>/dav/Ravlo%20Backups/x</D:href><D:status>HTTP/1.1 404 Not Found</D:status></D:response>"),
                            kRequested));
    // The same object held one entry from the parse before, so this also shows that a new parse
    // discards earlier results.
    EXPECT_TRUE(reply.entries().empty());
}
