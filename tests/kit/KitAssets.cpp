/*
 * Gives a test process the pictures, fonts and style sheet the kit's widgets look up. Both folders
 * are resolved against the program's own directory, so the application object must exist before
 * these calls.
 */
#include "KitAssets.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>

namespace kittest {

void addImageSearchPath()
{
    QDir::addSearchPath(QStringLiteral("images"), QCoreApplication::applicationDirPath() + "/images");
}

QStringList loadFonts()
{
    QStringList families;
    const QString dir = QCoreApplication::applicationDirPath() + "/fonts/";
    for (const char *file : {"ZaRORegular.ttf", "ZaROBold.ttf", "DINAlternate-Bold.ttf"}) {
        const int id = QFontDatabase::addApplicationFont(dir + QLatin1String(file));
        // addApplicationFont returns -1 for a file it cannot load, so a missing font only leaves
        // its families out.
        if (id >= 0)
            families += QFontDatabase::applicationFontFamilies(id);
    }
    QFont font(QStringLiteral("ZaRO"));
    font.setHintingPreference(QFont::PreferNoHinting);
    QApplication::setFont(font);
    // Two files may report the same family.
    families.removeDuplicates();
    return families;
}

QString appStyleSheet()
{
    QFile file(QStringLiteral(":/qss/app.qss"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

void setUpLikeTheProgram()
{
    addImageSearchPath();
    qApp->setStyleSheet(appStyleSheet());
    loadFonts();
}

} // namespace kittest
