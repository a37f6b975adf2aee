/*
 * Checks size fitting, standard icons, thumbnails and badges by looking at the sizes and pixels
 * that come out. Pictures are filled with one colour in memory, and those that must be read from
 * disk are first saved into a TemporaryFolder. Size fitting comes first because the expected
 * thumbnail sizes follow from it. The tables pair each input with its result, and an invalid size
 * or point stands for "nothing is produced".
 */
#include "uikit/NSCatImage.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImageReader>
#include <QPainter>

using TestSupport::TemporaryFolder;

TEST(NSCatImage, ConstrainSizeFitsWithoutEnlargingAndTruncates)
{
    struct Case {
        QSizeF size, largest, expected;
    };
    // 300x301 is scaled by 100/301, the smaller ratio; the width becomes 99.67 and must come out
    // as 99, where rounding would give 100.
    const Case cases[] = {
        {{400, 200}, {100, 100}, {100, 50}},
        {{50, 20}, {100, 100}, {50, 20}},      // never enlarged
        {{300, 301}, {100, 100}, {99, 100}},   // truncated, not rounded
        {{100, 100}, {100, 100}, {100, 100}},
        {{1000, 3}, {100, 100}, {100, 0}},     // a side below one point truncates to 0
        {{0, 200}, {100, 100}, {0, 200}},      // no division by zero: unchanged
        {{200, 100}, {0, 100}, {200, 100}},
        {{-5, 10}, {100, 100}, {-5, 10}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(constrainSize(c.size, c.largest), c.expected) << c.size.width() << "x" << c.size.height();
}

TEST(NSCatImage, StandardIconsAlwaysDrawSomething)
{
    for (const QIcon &icon : {NSCatImage::appleComputerIcon(), NSCatImage::appleGenericFolderIcon(),
                              NSCatImage::appleGenericFileServerIcon(), NSCatImage::appleGenericRemovableMediaIcon(),
                              NSCatImage::appleGenericHardDiskIcon(), NSCatImage::appleGenericIDiskIcon()}) {
        // The size of the result is not checked, as an icon may hand out a smaller picture than
        // the 128 points asked for.
        const QImage image = icon.pixmap(128, 128).toImage();
        ASSERT_FALSE(image.isNull());
        bool painted = false;
        // One pixel that is not fully transparent is enough, and both loops stop there. A picture
        // that is not null could still be blank.
        for (int y = 0; y < image.height() && !painted; ++y)
            for (int x = 0; x < image.width() && !painted; ++x)
                painted = qAlpha(image.pixel(x, y)) > 0;
        EXPECT_TRUE(painted);
    }
}

TEST(NSCatImage, ThumbnailsOfFiles)
{
    TemporaryFolder temp;
    // Fitted into 128x128 this is scaled by 0.08 to 128x96; the 40x30 picture below already fits
    // and keeps its size.
    QImage big(1600, 1200, QImage::Format_RGB32);
    big.fill(Qt::red);
    ASSERT_TRUE(big.save(temp.filePath(QStringLiteral("big.png"))));
    ASSERT_TRUE(big.save(temp.filePath(QStringLiteral("big.jpg"))));
    QImage small(40, 30, QImage::Format_RGB32);
    small.fill(Qt::blue);
    ASSERT_TRUE(small.save(temp.filePath(QStringLiteral("small.png"))));
    // The name promises a PNG but the content is text, so the suffix alone must not yield a
    // thumbnail.
    QFile text(temp.filePath(QStringLiteral("notes.png")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("this is no picture at all");
    text.close();
    QFile cut(temp.filePath(QStringLiteral("cut.png")));
    QFile whole(temp.filePath(QStringLiteral("big.png")));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    // 40 bytes cover the PNG signature and header chunk (8 + 25 bytes) but no complete pixel data.
    // Whichever step gives up, the result must be null and not a half-filled picture.
    cut.write(whole.read(40));   // a header and nothing else
    cut.close();

    struct Case {
        const char *name;
        QSize expected;   // invalid: no thumbnail
    };
    const Case cases[] = {
        {"big.png", {128, 96}}, {"big.jpg", {128, 96}}, {"small.png", {40, 30}},
        {"notes.png", {}},      {"cut.png", {}},         {"missing.png", {}},
    };
    for (const Case &c : cases) {
        const QImage thumb = NSCatImage::imageWithPath(temp.filePath(QString::fromLatin1(c.name)), QSizeF(128, 128));
        if (c.expected.isValid())
            EXPECT_EQ(thumb.size(), c.expected) << c.name;
        else
            EXPECT_TRUE(thumb.isNull()) << c.name;
    }
    // The path exists but is a folder, which must be refused like a missing file.
    EXPECT_TRUE(NSCatImage::imageWithPath(temp.path(), QSizeF(128, 128)).isNull());
}

TEST(NSCatImage, ImageFileIsDecodedAtThumbnailSize)
{
    // With the reader's allocation limit below the size of the whole picture decoded, a
    // thumbnail can only come from a decoder asked for the small size.
    TemporaryFolder temp;
    const QString path = temp.filePath(QStringLiteral("photo.jpg"));
    // Decoded whole, this takes 2400 x 1800 x 4 = 17,280,000 bytes, well above the 4 MiB limit set
    // below. JPEG is used because its decoder can shrink while decoding.
    QImage photo(2400, 1800, QImage::Format_RGB32);
    photo.fill(Qt::darkCyan);
    ASSERT_TRUE(photo.save(path));
    const int previous = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(4);   // MiB; the whole picture needs 16
    const QImage thumb = NSCatImage::imageWithPath(path, QSizeF(160, 160));
    // The counter-check: a plain read under the same limit has to fail, or the thumbnail above
    // would prove nothing.
    QImageReader whole(path);
    const QImage full = whole.read();
    // The limit holds for the whole process, so it is put back before the checks and later tests
    // do not inherit it.
    QImageReader::setAllocationLimit(previous);
    EXPECT_TRUE(full.isNull());
    EXPECT_EQ(thumb.size(), QSize(160, 120));
}

TEST(NSCatImage, BadgeGoesIntoItsCorner)
{
    QImage base(100, 80, QImage::Format_ARGB32_Premultiplied);
    base.fill(Qt::white);
    QImage badge(10, 10, QImage::Format_ARGB32_Premultiplied);
    badge.fill(Qt::red);
    struct Case {
        unsigned location;
        QPoint inside;   // (-1, -1): no badge anywhere
    };
    const Case cases[] = {{NSCatImage::TopLeft, {5, 5}},      {NSCatImage::BottomLeft, {5, 75}},
                          {NSCatImage::TopRight, {95, 5}},    {NSCatImage::BottomRight, {95, 75}},
                          {4, {-1, -1}}};
    const QPoint corners[] = {{5, 5}, {5, 75}, {95, 5}, {95, 75}};
    // All four corners are looked at in each case, so a badge in the wrong corner fails as well as
    // a missing one. At BottomRight the 20x20 badge covers x 80 to 100 and y 60 to 80, which holds
    // the point (95, 75).
    for (const Case &c : cases) {
        const QImage out = NSCatImage::putBadge(base, badge, c.location, QSizeF(20, 20));
        ASSERT_EQ(out.size(), base.size());
        for (const QPoint &corner : corners) {
            const QRgb expected = corner == c.inside ? qRgb(255, 0, 0) : qRgb(255, 255, 255);
            EXPECT_EQ(out.pixel(corner), expected) << c.location << " at " << corner.x() << "," << corner.y();
        }
        EXPECT_EQ(out.pixel(50, 40), qRgb(255, 255, 255));
    }
    // A badge larger than the picture is clipped, not an error.
    const QImage clipped = NSCatImage::putBadge(base, badge, NSCatImage::BottomRight, QSizeF(300, 300));
    // The badge starts at (-200, -220) and covers the whole picture, so even the centre turns red
    // while the size stays 100x80.
    EXPECT_EQ(clipped.size(), base.size());
    EXPECT_EQ(clipped.pixel(50, 40), qRgb(255, 0, 0));
}

TEST(NSCatImage, ThumbnailOfAnImage)
{
    QImage image(400, 200, QImage::Format_RGB32);
    image.fill(Qt::green);
    EXPECT_EQ(NSCatImage::thumbnailWithSize(image, QSizeF(100, 100)).size(), QSize(100, 50));
    // The larger limit leaves the size alone; a null image below stays null.
    EXPECT_EQ(NSCatImage::thumbnailWithSize(image, QSizeF(1000, 1000)).size(), QSize(400, 200));
    EXPECT_TRUE(NSCatImage::thumbnailWithSize(QImage(), QSizeF(10, 10)).isNull());
}
