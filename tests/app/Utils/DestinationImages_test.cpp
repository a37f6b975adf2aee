// The destination pictures' cache: ids that may name a file, PNG round trip, purge, and a
// planted link or hostile id that must never lead outside the cache.
#include "app/Utils/RVDestinationImagesProvider.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

TEST(DestinationImages, CacheStaysInsideItsFolder)
{
    TestSupport::TemporaryFolder folder;
    RVDestinationImagesProvider &images = RVDestinationImagesProvider::sharedInstance();
    images.setFolder(folder.filePath(QStringLiteral("cache")));

    const struct { const char *id; bool usable; } ids[] = {
        {"5B0E7C2A-93D4-4F61-A8E2-1C7D940B36F5", true}, {"P1", true}, {"plan_2", true}, {"", false},
        {"../evil", false}, {"a/b", false}, {"..", false}, {".hidden", false}, {"x\ny", false},
    };
    for (const auto &c : ids) {
        EXPECT_EQ(RVDestinationImagesProvider::isUsableImageId(QString::fromUtf8(c.id)), c.usable) << c.id;
        EXPECT_EQ(images.imagePathForId(QString::fromUtf8(c.id)).isEmpty(), !c.usable) << c.id;
    }
    EXPECT_FALSE(RVDestinationImagesProvider::isUsableImageId(QString(200, QLatin1Char('a'))));

    QImage picture(40, 20, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    EXPECT_FALSE(images.setImage(picture, QStringLiteral("../outside")));
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("outside.png"))));
    ASSERT_TRUE(images.setImage(picture, QStringLiteral("P1")));
    ASSERT_TRUE(images.setImage(picture, QStringLiteral("P2")));
    EXPECT_EQ(images.imageWithId(QStringLiteral("P1")).size(), QSize(40, 20));
    EXPECT_EQ(images.imageWithId(QStringLiteral("P1")).pixelColor(3, 3), QColor(Qt::red));

    // A cached picture that is a link planted in the cache is not read; purge removes the
    // link, never its target.
    const QString target = folder.filePath(QStringLiteral("keep.png"));
    ASSERT_TRUE(picture.save(target));
    ASSERT_TRUE(QFile::link(target, images.folder() + QStringLiteral("/P3.png")));
    EXPECT_TRUE(images.imageWithId(QStringLiteral("P3")).isNull());
    images.purgeNotNeededImagesUsingIds({QStringLiteral("P2")});
    EXPECT_EQ(QDir(images.folder()).entryList(QDir::Files | QDir::System), QStringList{QStringLiteral("P2.png")});
    EXPECT_TRUE(QFile::exists(target));

    // A plan whose destination folder exists gets its volume's picture, cached.
    const RVDictionary plan{{QStringLiteral("id"), QStringLiteral("P4")},
                            {QStringLiteral("DeviceInfo"), RVDictionary{{QStringLiteral("mountPath"), folder.path()}}}};
    EXPECT_FALSE(images.imageForBackupPlan(plan).isNull());
    // Any plan gets a picture, even with an id that cannot be cached.
    EXPECT_FALSE(images.imageForBackupPlan({{QStringLiteral("id"), QStringLiteral("../x")}}).isNull());
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("x.png"))));
}
