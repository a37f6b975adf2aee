#include "app/Views/Setup/RVFilterImageProvider.h"

#include "kit/Filters/RVDirectoryFilter.h"
#include "kit/Filters/RVQuickPickFilter.h"
#include "kit/Filters/RViPhotoAlbumFilter.h"
#include "uikit/NSCatImage.h"

#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QStandardPaths>

namespace {

// Standard folders of the home folder ("~" when the path is the home itself).
const QHash<QString, QString> &pathRules()
{
    static const QHash<QString, QString> rules = {
        {QStringLiteral("CF3B6489-3F1B-4FDA-81EF-2A697DE1548B"), QStringLiteral("~")},
        {QStringLiteral("39DBD38A-3916-49B0-ACD8-D2B1D2A830EE"), QStringLiteral("~/Desktop")},
        {QStringLiteral("39F878F3-818C-48B7-82DA-8FC7A56D7B73"), QStringLiteral("~/Documents")},
        {QStringLiteral("CB2891FC-6276-4808-BF02-BA52D129E3EF"), QStringLiteral("~/Music")},
        {QStringLiteral("E0F8166C-75DB-49AD-85E5-9793BE1D8CC1"), QStringLiteral("~/Pictures")},
        {QStringLiteral("C764BF34-D81A-4058-9969-E55BDA864873"), QStringLiteral("~/Videos")},
    };
    return rules;
}

const QHash<QString, QString> &typeRules()
{
    static const QHash<QString, QString> rules = {
        {QStringLiteral("81504CF7-DC00-43CE-BBF6-2DC9A5B0AEC8"), QStringLiteral("mp3")},
        {QStringLiteral("4453A362-2B47-4F09-A5B6-089740318AC1"), QStringLiteral("aac")},
        {QStringLiteral("36BC747E-B5B4-4B0F-A99F-6721E1AFA941"), QStringLiteral("wav")},
        {QStringLiteral("F5742FC6-C9BD-46C8-95F0-B330A51AC459"), QStringLiteral("jpg")},
        {QStringLiteral("F36F5128-F853-4521-9D0F-E6117CA41E62"), QStringLiteral("bmp")},
        {QStringLiteral("7B007F2C-0D8A-46BB-81AE-94FF7DA6C177"), QStringLiteral("tif")},
    };
    return rules;
}

// The whole-library picks: an application's icon, and no other rule after them.
const QHash<QString, QString> &finalApplicationRules()
{
    static const QHash<QString, QString> rules = {
        {QStringLiteral("8C525FD3-D0A1-404D-A856-6CC44653C92A"), QStringLiteral("org.gnome.Rhythmbox3")},
        {QStringLiteral("A5459A81-6183-4779-B978-4320B275ACD7"), QStringLiteral("org.gnome.Shotwell")},
    };
    return rules;
}

// Known application quick picks: the application's icon when it is installed, else the rules
// go on. Linux desktop ids of the applications that hold the same kind of data.
const QHash<QString, QString> &applicationRules()
{
    static const QHash<QString, QString> rules = {
        {QStringLiteral("979B8635-DE8C-E3C8-8389-B3C58489B3C8"), QStringLiteral("org.gnome.Contacts")},
        {QStringLiteral("194C6AC5-D0DB-B3C8-8489-B3C58489B3C8"), QStringLiteral("org.gnome.Calendar")},
        {QStringLiteral("045BF6AE-808C-B198-848B-E9C58383B3C8"), QStringLiteral("thunderbird")},
        {QStringLiteral("BCD0A647-878C-E4CA-838E-B39C8489E99E"), QStringLiteral("firefox-esr")},
        {QStringLiteral("654F8B6D-DED8-E699-838C-E9C48383B3C9"), QStringLiteral("org.gnome.Shotwell")},
        {QStringLiteral("3AA0724D-D188-E499-838E-E9C48383B3C9"), QStringLiteral("org.gnome.Rhythmbox3")},
        {QStringLiteral("8EDBB993-8483-E9CE-8383-B3988489E9C5"), QStringLiteral("org.gnome.seahorse.Application")},
        {QStringLiteral("CDAAA738-878D-E3C5-8389-B3C88489B3C5"), QStringLiteral("libreoffice-calc")},
        {QStringLiteral("0991AE8C-87DF-E89E-8382-E9988383E9C5"), QStringLiteral("libreoffice-impress")},
        {QStringLiteral("16D35EED-D3DF-B599-848F-E9C48383B3C9"), QStringLiteral("libreoffice-writer")},
    };
    return rules;
}

QString expandTilde(const QString &path)
{
    if (path == QLatin1String("~"))
        return QDir::homePath();
    if (path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

} // namespace

RVFilterImageProvider &RVFilterImageProvider::sharedInstance()
{
    static RVFilterImageProvider instance;
    return instance;
}

QIcon RVFilterImageProvider::pathIcon(const QString &path)
{
    const QFileInfo info(expandTilde(path));
    if (info.isDir()) {
        // The desktop's icons of the standard folders.
        static const QHash<QString, QString> named = {
            {QStandardPaths::writableLocation(QStandardPaths::HomeLocation), QStringLiteral("user-home")},
            {QStandardPaths::writableLocation(QStandardPaths::DesktopLocation), QStringLiteral("user-desktop")},
            {QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), QStringLiteral("folder-documents")},
            {QStandardPaths::writableLocation(QStandardPaths::MusicLocation), QStringLiteral("folder-music")},
            {QStandardPaths::writableLocation(QStandardPaths::PicturesLocation), QStringLiteral("folder-pictures")},
            {QStandardPaths::writableLocation(QStandardPaths::MoviesLocation), QStringLiteral("folder-videos")},
        };
        const QString theme = named.value(info.absoluteFilePath());
        if (!theme.isEmpty() && QIcon::hasThemeIcon(theme))
            return NSCatImage::themeIcon(theme);
        return NSCatImage::appleGenericFolderIcon();
    }
    if (info.exists())
        return QFileIconProvider().icon(info);
    return NSCatImage::appleGenericFolderIcon();
}

QIcon RVFilterImageProvider::typeIcon(const QString &extension)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + extension, QMimeDatabase::MatchExtension);
    QIcon icon = NSCatImage::themeIcon(type.iconName());
    if (icon.isNull())
        icon = NSCatImage::themeIcon(type.genericIconName());
    if (icon.isNull())
        icon = NSCatImage::themeIcon(QStringLiteral("text-x-generic"));
    return icon;
}

QIcon RVFilterImageProvider::applicationIcon(const QString &desktopId, QString *foundPath)
{
    const QString file = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, desktopId + QStringLiteral(".desktop"));
    if (foundPath)
        *foundPath = file;
    if (file.isEmpty())
        return {};
    // The entry's "Icon=" line: a theme name or a file.
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly) || f.size() > 1 << 20)
        return {};
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (!line.startsWith("Icon="))
            continue;
        const QString name = QString::fromUtf8(line.mid(5)).trimmed();
        return name.startsWith(QLatin1Char('/')) ? QIcon(name) : NSCatImage::themeIcon(name);
    }
    return {};
}

RVFilterImageProvider::Choice RVFilterImageProvider::choiceForFilter(const RVBackupFilter *filter) const
{
    Choice c;
    if (!filter)
        return c;
    const QString id = filter->instanceId();
    if (pathRules().contains(id)) {
        c.rule = Choice::Rule::Path;
        c.source = pathRules().value(id);
        c.icon = pathIcon(c.source);
        return c;
    }
    if (typeRules().contains(id)) {
        c.rule = Choice::Rule::FileType;
        c.source = typeRules().value(id);
        c.icon = typeIcon(c.source);
        return c;
    }
    if (finalApplicationRules().contains(id)) {
        c.rule = Choice::Rule::Application;
        c.source = finalApplicationRules().value(id);
        c.icon = applicationIcon(c.source);
        return c;
    }
    if (filter->filterClassId() == RViPhotoAlbumFilter::classId()) {
        // No photo library application here: albums show a folder.
        c.rule = Choice::Rule::Folder;
        c.icon = NSCatImage::appleGenericFolderIcon();
        return c;
    }
    if (applicationRules().contains(id)) {
        QString found;
        QIcon icon = applicationIcon(applicationRules().value(id), &found);
        if (!found.isEmpty()) {
            c.rule = Choice::Rule::Application;
            c.source = applicationRules().value(id);
            c.icon = icon;
            return c;
        }
    }
    if (dynamic_cast<const RVQuickPickFilter *>(filter)) {
        c.rule = Choice::Rule::QuickPick;
        c.source = QStringLiteral("quickpick");
        c.icon = NSCatImage::themeIcon(QStringLiteral("emblem-documents"));
        if (c.icon.isNull())
            c.icon = typeIcon(QStringLiteral("quickpick"));
        return c;
    }
    if (dynamic_cast<const RVDirectoryFilter *>(filter)) {
        c.rule = Choice::Rule::Folder;
        c.icon = NSCatImage::appleGenericFolderIcon();
        return c;
    }
    return c;
}
