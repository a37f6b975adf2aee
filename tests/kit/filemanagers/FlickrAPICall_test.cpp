// Calls of the first photo service: signatures, addresses and the reading of answers.
#include "kit/Utils/RVHTTPTransfer.h"
#include "kit/filemanagers/RVFlickrAPICallUtils.h"
#include "kit/filemanagers/RVFlickrPhotoInfo.h"
#include "tests/kit/Utils/TestEnvironment.h"
#include "tests/support/TestSupport.h"
#include "platform/plist/PropertyList.h"

#include <QDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace RVFlickrAPICallUtils;

// Checks that the signature depends on names, raw values and secret, not on the order in which the
// caller lists the pairs. The last row has no pairs and an empty secret, and still expects a full
// signature, not a null string.
TEST(FlickrAPICall, SignaturesSortParametersByNameAndSignRawValues)
{
    // The first row lists its names out of order and mixes upper and lower case. Its tags value
    // holds a space, & and =, which would change if values were percent-encoded before signing, so
    // the signature must be taken over the raw text.
    struct Case {
        RVFlickrParameters pairs;
        const char *secret;
        const char *signature; // computed independently
    } cases[] = {
        {{{"method", "flickr.test"}, {"api_key", "abc"}, {"tags", "a b&c=d"}, {"A", "z"}}, "fedcba9876543210",
         "1f6ad487c3561b05ad56bc0775298921"},
        {{{"title", QString::fromUtf8("Été €")}, {"api_key", "abc"}}, "fedcba9876543210", "42129228aa82ee7a56b23f76677e11e5"},
        {{{"frob", "f"}, {"method", "flickr.auth.getToken"}, {"api_key", "k"}}, "s", "5f27fd7e3f03ca12d3af28cb7e95697f"},
        {{}, "", "d41d8cd98f00b204e9800998ecf8427e"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(signatureForParameters(c.pairs, QLatin1String(c.secret)), QLatin1String(c.signature)) << c.signature;
}

// Follows one settings folder through three states: no settings file, a usable host with a port,
// and a host that is refused. The calls run in one process, so the address must follow the file as
// it stands at the time of each call.
TEST(FlickrAPICall, EachQueryParameterIsEncodedOnItsOwnAndTheMethodIsSigned)
{
    TestSupport::TemporaryFolder root;
    // Declared after root, so it is destroyed first, while the folder whose path it holds still
    // exists.
    ScopedEnvironment env("RAVLO_ROOT", root.path().toUtf8());
    const QString settings = root.path() + QStringLiteral("/etc/ravlo");
    ASSERT_TRUE(QDir().mkpath(settings));
    // Not configured: no address at all.
    EXPECT_TRUE(queryWithMethodName(QStringLiteral("flickr.test"), {}, QStringLiteral("s")).isNull());
    ASSERT_TRUE(PropertyList::writeFileAtomically(settings + QStringLiteral("/PhotoServices.plist"),
                                                  RVDictionary{{QStringLiteral("FlickrAPIHost"), QStringLiteral("api.example:8443")}}));

    // Left as they are, & would start a new parameter, # would start a fragment, and the literal
    // %20 would decode to a space. Encoding must therefore also escape the percent sign, giving
    // %2520.
    const RVFlickrParameters pairs{{"api_key", "abc"}, {"title", "Rome & Paris = 2+2 %20 #1"}, {"tags", QString::fromUtf8("été \"a b\"")}};
    const QString url = queryWithMethodName(QStringLiteral("flickr.photosets.create"), pairs, QStringLiteral("sec"));
    // The address puts the method first and then the pairs in the caller's order. Sorting belongs
    // to the signature and must not show here.
    ASSERT_TRUE(url.startsWith(QStringLiteral("https://api.example:8443/services/rest/?method=flickr.photosets.create&api_key=abc&title=")))
        << url.toStdString();
    // The query is taken fully encoded, so that an escaped & or = inside a value is not mistaken
    // for a separator when it is split. Decoding comes afterwards, per item. The five items are
    // the method, the three pairs and the signature.
    const QUrlQuery query(QUrl(url).query(QUrl::FullyEncoded));
    const auto items = query.queryItems(QUrl::FullyDecoded);
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items.at(2).second, QStringLiteral("Rome & Paris = 2+2 %20 #1"));
    EXPECT_EQ(items.at(3).second, QString::fromUtf8("été \"a b\""));
    // The method has to be part of the signed pairs although the caller passes it separately. The
    // signature is the last item and does not sign itself.
    RVFlickrParameters signedPairs{{"method", "flickr.photosets.create"}};
    signedPairs.append(pairs);
    EXPECT_EQ(items.at(4).first, QStringLiteral("api_sig"));
    EXPECT_EQ(items.at(4).second, signatureForParameters(signedPairs, QStringLiteral("sec")));
    // A host setting that is not a plain host gives no address.
    ASSERT_TRUE(PropertyList::writeFileAtomically(settings + QStringLiteral("/PhotoServices.plist"),
                                                  RVDictionary{{QStringLiteral("FlickrAPIHost"), QStringLiteral("evil.example/x?")}}));
    // With a slash and a question mark in the host, the fixed path would end up inside a query, so
    // the whole setting is refused, not trimmed.
    EXPECT_TRUE(queryWithMethodName(QStringLiteral("flickr.test"), {}, QStringLiteral("s")).isNull());
}

TEST(FlickrAPICall, OnlyAWellFormedServiceAnswerIsAnAnswer)
{
    // A row with a null stat expects an empty dictionary. A code of 0 stands both for a success
    // and for a failure that came without an err element.
    struct Case {
        const char *xml;
        const char *stat; // null: no answer
        const char *error;
        int code;
    } cases[] = {
        {"<rsp stat=\"ok\"><frob>abc</frob></rsp>", "ok", nullptr, 0},
        {"<?xml version=\"1.0\"?>\n<rsp stat=\"fail\">\n\t<err code=\"98\" msg=\"Invalid auth token\" />\n</rsp>\n", "fail",
         "Invalid auth token", 98},
        {"<rsp stat=\"fail\"></rsp>", "fail", nullptr, 0},
        {"<html><body>Sign in to the network</body></html>", nullptr, nullptr, 0},
        {"<rsp stat=\"maybe\"/>", nullptr, nullptr, 0},
        {"<rsp stat=\"ok\"><photoid>1</photoid>", nullptr, nullptr, 0},
        {"<rsp stat=\"ok\"/><rsp stat=\"ok\"/>", nullptr, nullptr, 0},
        {"<!DOCTYPE rsp [<!ENTITY x \"y\">]><rsp stat=\"ok\">&x;</rsp>", nullptr, nullptr, 0},
        {"", nullptr, nullptr, 0},
        {"Success=1", nullptr, nullptr, 0},
    };
    for (const Case &c : cases) {
        const RVDictionary answer = dictionaryFromXML(QByteArray(c.xml));
        if (!c.stat) {
            EXPECT_TRUE(answer.isEmpty()) << c.xml;
            continue;
        }
        EXPECT_EQ(answer.value(QStringLiteral("_stat")).toString(), QLatin1String(c.stat)) << c.xml;
        // QString compares null and empty as equal, so this accepts either when no message is
        // expected.
        EXPECT_EQ(errorMessageFromDictionary(answer), c.error ? QLatin1String(c.error) : QString()) << c.xml;
        EXPECT_EQ(errorCodeFromDictionary(answer), c.code) << c.xml;
    }
    // Attributes are stored under their name with a leading underscore, which keeps an attribute
    // such as id apart from a child element of the same name.
    const RVDictionary sets = dictionaryFromXML(
        "<rsp stat=\"ok\"><photosets><photoset id=\"7\" photos=\"2\"><title>Trips</title><description/></photoset>"
        "<photoset id=\"8\"><title>Rome</title></photoset></photosets></rsp>");
    // Sibling elements with one name come back as a single array in document order, so index 1 is
    // the photoset with id 8.
    const RVArray list = PlistValue::toArray(firstChild(sets, QStringLiteral("photosets")).value(QStringLiteral("photoset")));
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(PlistValue::toDictionary(list.at(1)).value(QStringLiteral("_id")).toString(), QStringLiteral("8"));
    EXPECT_EQ(firstChildText(PlistValue::toDictionary(list.at(0)), QStringLiteral("title")), QStringLiteral("Trips"));
}

// Takes a record to a dictionary and back. The tags must survive that trip, while the record id is
// not carried over.
TEST(FlickrAPICall, RecordsKeepTheirFieldsAndTagsAreSentAsTheServiceSplitsThem)
{
    RVFlickrPhotoInfo photo;
    photo.setTitle(QStringLiteral("T"));
    for (const char *text : {"beach", "sunset & sea", "say \"hi\""}) {
        auto tag = std::make_shared<RVFlickrTagInfo>();
        tag->setText(QLatin1String(text));
        photo.addtag(tag);
    }
    // A one-word tag goes bare and a tag with spaces is put in quotes. Quotes inside a tag are
    // dropped, since they would end the quoted part early: say "hi" becomes "say hi".
    EXPECT_EQ(photo.tagsText(), QStringLiteral("beach \"sunset & sea\" \"say hi\""));
    const RVDictionary dict = photo.toDictionary(false);
    EXPECT_EQ(dict.value(QStringLiteral("Title")).toString(), QStringLiteral("T"));
    EXPECT_EQ(PlistValue::toArray(dict.value(QStringLiteral("Tags"))).size(), 3);
    // The key is present even though no note was added.
    EXPECT_TRUE(dict.contains(QStringLiteral("Notes")));
    const auto copy = RVFlickrPhotoInfo::flickrPhotoInfoWithDictionary(dict);
    EXPECT_EQ(copy->tagsText(), photo.tagsText());
    EXPECT_NE(copy->recordId(), photo.recordId());
    // These parts were not set on the original, yet the copy must have them, so callers can use
    // them without a null check.
    EXPECT_TRUE(copy->visibility() && copy->owner() && copy->dates());
    // The extension is matched without regard to case. One with no known type gives null, not a
    // general fallback type.
    EXPECT_EQ(httpPostContentTypeForFile(QStringLiteral("/a/B.JPEG")), QStringLiteral("image/jpeg"));
    EXPECT_TRUE(httpPostContentTypeForFile(QStringLiteral("/a/b.raw")).isNull());
}
