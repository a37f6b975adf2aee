/*
 * Checks how an error record turns a message with %@ placeholders into text, how it is stored and
 * copied, and how an exception carries it. Expansion is lazy: the first call to expandedMessage()
 * fixes the text, so message and arguments have to be set before it. The exception tests pass such
 * a record through the raise functions and read it back both as an object and as a dictionary in
 * the user information. The last test ties the exported exception names to the spelling of their
 * constants.
 */
#include "kit/info/RVErrorInfo.h"
#include "kit/info/RVException.h"
#include "platform/coding/RVKeyedCoder.h"
#include "platform/coding/RVSequentialCoder.h"

#include <gtest/gtest.h>

namespace {

// Turns UTF-8 literals into QString so that the tables below can hold plain character pointers.
QString q(const char *text) { return QString::fromUtf8(text); }

} // namespace

TEST(RVErrorInfo, ExpandsPlaceholdersInOrder)
{
    struct Case {
        const char *message;
        QStringList args;
        const char *expected;
    };
    // Only the pair %@ is replaced. In the last row "100%% %@ %" with "x" gives "100%% x %": the
    // doubled percent sign is not collapsed and the lone one at the end stays.
    const Case cases[] = {
        {"Cannot copy %@ to %@.", {q("A"), q("B")}, "Cannot copy A to B."},
        {"no placeholder", {}, "no placeholder"},
        {"%@%@", {q("A"), q("B")}, "AB"},
        {"ends with %@", {q("Z")}, "ends with Z"},
        // Arguments go in as they are: no formatting, no second expansion.
        {"%@ and %@", {q("%@"), q("%d")}, "%@ and %d"},
        {"100%% %@ %", {q("x")}, "100%% x %"},
    };
    for (const Case &c : cases) {
        auto info = RVErrorInfo::errorInfoWithMessage_args(q(c.message), c.args);
        EXPECT_EQ(info->expandedMessage(), q(c.expected)) << c.message;
        // Even the message without placeholders must have an argument list, an empty one, because
        // this factory was given one.
        ASSERT_TRUE(info->args().has_value());
        EXPECT_EQ(info->args()->size(), c.args.size()) << c.message;
    }
    // The path is kept as a field of its own and uses up no placeholder; "b.txt" and "a" fill the
    // two in order.
    EXPECT_EQ(RVErrorInfo::errorInfoWithPath(q("/a/b.txt"), q("File %@ of %@"), q("b.txt"), q("a"))->expandedMessage(),
              q("File b.txt of a"));
}

TEST(RVErrorInfo, ArgumentsFollowPlaceholders)
{
    // Extra arguments are not kept: one per placeholder.
    auto extra = RVErrorInfo::errorInfoWithMessage(q("only %@"), q("1"), q("2"), q("3"));
    EXPECT_EQ(*extra->args(), QStringList{q("1")});
    // A record with fewer arguments than placeholders (filled from a dictionary or by the
    // setters) expands the missing ones to nothing.
    auto short_ = RVErrorInfo::errorInfoWithDictionary(
        {{q("Message"), q("[%@|%@|%@]")}, {q("Args"), RVArray{q("x")}}});
    // The first placeholder takes "x" and the other two leave only the bars around them, so the
    // text keeps its shape.
    EXPECT_EQ(short_->expandedMessage(), q("[x||]"));
    // No message at all expands to the empty text; no argument list is not an empty one.
    RVErrorInfo empty;
    EXPECT_FALSE(empty.args().has_value());
    EXPECT_TRUE(empty.expandedMessage().isEmpty());
}

TEST(RVErrorInfo, ExpandedTextIsKeptOnceBuilt)
{
    auto info = RVErrorInfo::errorInfoWithMessage(q("a %@"), q("b"));
    EXPECT_EQ(info->expandedMessage(), q("a b"));
    // Both setters run after the text was built and do not discard it, so the next call still
    // answers "a b".
    info->setMessage(q("changed %@"));
    info->setArgs(QStringList{q("c")});
    EXPECT_EQ(info->expandedMessage(), q("a b"));
    // A copy carries the fields, but neither the id nor the expanded text.
    info->setId(q("ID"));
    auto copy = copyInfo(*info);
    EXPECT_TRUE(copy->id().isNull());
    // The copy has to build its own text, and it does so from the current fields: "changed %@"
    // with "c".
    EXPECT_EQ(copy->expandedMessage(), q("changed c"));
    EXPECT_EQ(copy->timestamp(), info->timestamp());
}

TEST(RVErrorInfo, FileNameAndFolder)
{
    struct Case {
        const char *path, *fileName, *filePath;
    };
    // A trailing slash is ignored, so "/Users/ann/folder/" splits into "folder" and "/Users/ann".
    // A file directly under the root has the folder "/", while a bare name has an empty one.
    const Case cases[] = {
        {"/Users/ann/Documents/report.txt", "report.txt", "/Users/ann/Documents"},
        {"/report.txt", "report.txt", "/"},
        {"/Users/ann/folder/", "folder", "/Users/ann"},
        {"relative", "relative", ""},
    };
    for (const Case &c : cases) {
        RVErrorInfo info;
        info.setPath(q(c.path));
        EXPECT_EQ(info.fileName(), q(c.fileName)) << c.path;
        EXPECT_EQ(info.filePath(), q(c.filePath)) << c.path;
    }
}

TEST(RVErrorInfo, DictionaryAndCoderForms)
{
    auto info = RVErrorInfo::errorInfoWithPath(q("/x/y"), q("Failed %@"), q("y"));
    info->setId(q("E1"));
    // Replaces the current time of the new record with a fixed one, so that the whole dictionary
    // can be compared with a literal.
    info->setTimestamp(QDateTime(QDate(2008, 3, 4), QTime(5, 6, 7), Qt::UTC));
    const RVDictionary dict = info->toDictionary(false);
    const RVDictionary expected{{q("id"), q("E1")},
                                {q("Timestamp"), QDateTime(QDate(2008, 3, 4), QTime(5, 6, 7), Qt::UTC)},
                                {q("Message"), q("Failed %@")},
                                {q("Args"), RVArray{q("y")}},
                                {q("Path"), q("/x/y")}};
    EXPECT_TRUE(PlistValue::equals(dict, expected)) << PlistValue::describe(dict).toStdString();
    // Asking for the masked form changes nothing in this record: message, arguments and path
    // appear as they are.
    EXPECT_TRUE(PlistValue::equals(info->toDictionary(true), expected));

    auto back = RVErrorInfo::errorInfoWithDictionary(dict);
    EXPECT_TRUE(PlistValue::equals(back->toDictionary(false), expected));
    // The expanded text is not in the dictionary; the rebuilt record forms it again from message
    // and arguments.
    EXPECT_EQ(back->expandedMessage(), q("Failed y"));

    // Without "Timestamp" the record has none: the "now" of a fresh record does not apply.
    EXPECT_FALSE(RVErrorInfo::errorInfoWithDictionary({{q("Message"), q("m")}})->timestamp().isValid());
    EXPECT_FALSE(RVErrorInfo::errorInfoWithDictionary({})->toDictionary(false).contains(q("Timestamp")));

    // Keyed archives use the dictionary keys; sequential ones the order id, timestamp,
    // message, args, path.
    RVKeyedCoder keyed;
    info->encodeWithCoder(keyed);
    EXPECT_TRUE(PlistValue::equals(keyed.dictionary(), expected));
    RVSequentialCoder sequential;
    info->encodeWithCoder(sequential);
    // Checked with ASSERT because at(4) below needs all five slots.
    ASSERT_EQ(sequential.list().size(), 5);
    EXPECT_EQ(sequential.list().at(2).toString(), q("Failed %@"));
    EXPECT_EQ(sequential.list().at(4).toString(), q("/x/y"));
    // The element type is spelled out because the two addresses have different types, from which
    // the loop could not deduce a common base pointer.
    for (RVCoder *coder : std::initializer_list<RVCoder *>{&keyed, &sequential}) {
        // Each coder makes the decoder for its own archive, so the same loop body reads both
        // forms.
        auto in = coder->makeDecoder(coder->archive());
        RVErrorInfo decoded;
        decoded.initWithCoder(*in);
        EXPECT_TRUE(PlistValue::equals(decoded.toDictionary(false), expected));
    }
}

// Runs `raise` and answers what it raised.
template <typename Raise>
RVException caught(Raise raise)
{
    // Returns the exception by value so that the caller can inspect it after the handler has
    // ended. Another exception type is not caught here and leaves the helper.
    try {
        raise();
    } catch (const RVException &e) {
        return e;
    }
    // ASSERT and FAIL cannot be used in a function that returns a value, so the failure is
    // recorded and a nameless exception is returned to let the test go on.
    ADD_FAILURE() << "nothing raised";
    return RVException(QString());
}

TEST(RVException, RaiseForms)
{
    auto info = RVErrorInfo::errorInfoWithPath(q("/f"), q("Cannot rename %@"), q("f"));
    RVException e = caught([&] { RVException::raise_errInfo_reason(q(kRVRenameFailedException), info, q("rename failed")); });
    EXPECT_EQ(e.name(), q("RVRenameFailedException"));
    EXPECT_EQ(e.reason(), q("rename failed"));
    ASSERT_TRUE(e.hasUserInfo());
    // The exception hands back the very record it was raised with, not a rebuilt one.
    EXPECT_EQ(e.errorInfo(), info);
    // The user information holds the same record in dictionary form under RVErrorInfoKey, so its
    // fields can be read without the object.
    EXPECT_EQ(PlistValue::toDictionary(e.userInfo().value(q(RVErrorInfoKey))).value(q("Path")).toString(), q("/f"));
    EXPECT_STREQ(e.what(), "RVRenameFailedException: rename failed");

    // No record: empty user information. No format: no reason and no user information.
    e = caught([] { RVException::raise_errInfo(q(kRVCopyFailedException), nullptr); });
    EXPECT_TRUE(e.hasUserInfo());
    EXPECT_TRUE(e.userInfo().isEmpty());
    EXPECT_TRUE(e.reason().isNull());
    const char *noFormat = nullptr;
    e = caught([&] { RVException::raise_format(q(kRVInternalException), noFormat); });
    EXPECT_EQ(e.name(), q("RVInternalException"));
    EXPECT_TRUE(e.reason().isNull());
    EXPECT_FALSE(e.hasUserInfo());
    // Without a reason, what() is the bare name, with no colon after it.
    EXPECT_STREQ(e.what(), "RVInternalException");

    // raise_format() takes printf-style conversions, unlike the %@ placeholders of an error
    // record: 3 and "plan" give "batch 3 of plan aborted".
    e = caught([] { RVException::raise_format(q(kRVAbortedException), "batch %d of %s aborted", 3, "plan"); });
    EXPECT_EQ(e.reason(), q("batch 3 of plan aborted"));
    // Caught as a standard exception at operation boundaries.
    EXPECT_THROW(RVException::raise(q(kRVUnableToCreateFolder)), std::exception);
}

TEST(RVException, NamesAreTheirOwnValues)
{
    // Every exported name is the constant's name without its leading "k".
#define NAME_CASE(constant) {#constant, constant}
    // The # operator yields the constant's spelling and the plain use yields its value, so each
    // entry pairs the two. The list is kept by hand: a new name is checked only once it is added
    // here.
    const std::pair<const char *, const char *> names[] = {
        NAME_CASE(kRVAbortedException), NAME_CASE(kRVCopyFailedException), NAME_CASE(kRVDeleteFailedException),
        NAME_CASE(kRVFileModifiedException), NAME_CASE(kRVInternalException),
        NAME_CASE(kRVMetadataFileUpdateException), NAME_CASE(kRVRenameFailedException),
        NAME_CASE(kRVSetFileAttributesException), NAME_CASE(kRVUnableToCreateFolder),
        NAME_CASE(kRVUnlockFailedException), NAME_CASE(kRVUnableToCreateTableException),
        NAME_CASE(kRVUnableToUpdateTableException), NAME_CASE(kRVUpdateInTableException),
        NAME_CASE(kRVUpdateTableStructureException), NAME_CASE(kRVFileNameTooLargeException),
        NAME_CASE(kRVFilePathTooLargeException), NAME_CASE(kRVFileSizeTooLargeException),
        NAME_CASE(kRVSourceFileDoesntExistException), NAME_CASE(kRVKeychainAPIException),
        NAME_CASE(kRVCreateKeychainException), NAME_CASE(kRVOpenKeychainException),
        NAME_CASE(kRVLockKeychainException), NAME_CASE(kRVUnlockKeychainException),
        NAME_CASE(kRVFetchFromKeychainException), NAME_CASE(kRVRemoveFromKeychainException),
        NAME_CASE(kRVAddToKeychainException), NAME_CASE(kRVDestinationDoesnExistException),
        NAME_CASE(kRVDestinationFolderDoesntExistException), NAME_CASE(kRVFileAlreadyExistsException),
    };
#undef NAME_CASE
    // Adding 1 skips the leading "k": "kRVAbortedException" must hold "RVAbortedException".
    // Renaming a constant therefore means changing its value too.
    for (const auto &[constant, value] : names)
        EXPECT_STREQ(constant + 1, value);
    EXPECT_STREQ(RVErrorInfoKey, "ErrorInfo");
}
