/*
 * Checks where a strings table takes its texts from and what it answers when a text, file or
 * folder is missing. The files are written before the first table is requested, because a folder's
 * table is read once and then shared.
 */
#include "uikit/RVStringsTable.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using TestSupport::TemporaryFolder;

namespace {

// Creates the folder first, taking the path up to its last slash. It returns void because the
// ASSERT macros need that.
void write(const QString &path, const QByteArray &text)
{
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

} // namespace

TEST(RVStringsTable, LooksUpKeysAndShowsMissingKeys)
{
    TemporaryFolder temp;
    write(temp.filePath(QStringLiteral("en.lproj/Localizable.strings")),
          "/* texts */\n\"Select\" = \"Choose\";\n\"Quoted \\\"word\\\"\" = \"ok \\u00e9\";\n");
    // "Select" has a different value in each of three files, so the answer tells which file was
    // used.
    write(temp.filePath(QStringLiteral("Localizable.strings")), "\"Select\" = \"never\"; \"Only here\" = \"base\";");
    write(temp.filePath(QStringLiteral("Other.strings")), "\"Select\" = \"other table\";");
    // The file ends before the value, so looking up its key must give the key itself.
    write(temp.filePath(QStringLiteral("Broken.strings")), "\"Select\" = ");

    const auto table = RVStringsTable::forResourceFolder(temp.path());
    struct Case {
        const char *key, *expected;
    };
    const Case cases[] = {
        {"Select", "Choose"},                       // the language folder before the resource folder
        {"Only here", "base"},
        {"Quoted \"word\"", "ok \u00e9"},
        {"No such text %1.", "No such text %1."},   // a missing key shows the key
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(table->text(QString::fromUtf8(c.key)), QString::fromUtf8(c.expected)) << c.key;
    EXPECT_TRUE(table->contains(QStringLiteral("Select")));
    EXPECT_FALSE(table->contains(QStringLiteral("Nothing")));

    EXPECT_EQ(RVStringsTable::forResourceFolder(temp.path(), QStringLiteral("Other"))->text(QStringLiteral("Select")),
              QStringLiteral("other table"));
    EXPECT_EQ(RVStringsTable::forResourceFolder(temp.path(), QStringLiteral("Broken"))->text(QStringLiteral("Select")),
              QStringLiteral("Select"));
    // Even a folder that does not exist yields a usable table, not a null pointer.
    EXPECT_EQ(RVStringsTable::forResourceFolder(temp.filePath(QStringLiteral("missing")))->text(QStringLiteral("Select")),
              QStringLiteral("Select"));
    // Comparing addresses is sound because `table` still holds the first object.
    EXPECT_EQ(RVStringsTable::forResourceFolder(temp.path()).get(), table.get());   // read once, shared

    RVStringsTable::setMainResourceFolder(temp.path());
    EXPECT_EQ(RVLocalizedString(QStringLiteral("Select")), QStringLiteral("Choose"));
    // The main folder is a static setting, so it is cleared again for later tests.
    RVStringsTable::setMainResourceFolder(QString());
    EXPECT_EQ(RVLocalizedString(QStringLiteral("Select")), QStringLiteral("Select"));
}
