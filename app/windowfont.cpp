#include "windowfont.h"

#include <QFontInfo>
#include <QtGlobal>

namespace WindowFont {

namespace {

QFont requested()
{
    QFont face(QString::fromLatin1(kFamily), kPointSize);
    face.setStyleHint(QFont::SansSerif);
    // Unhinted, the captions keep the face's own widths whatever hinting the
    // desktop asks for (full hinting rounds every advance), so what fits its
    // box here fits on every desktop; and the first paint draws its glyphs
    // without running their hinting programs, 0.6 ms of the start-up.
    face.setHintingPreference(QFont::PreferNoHinting);
    return face;
}

} // namespace

bool isAvailable()
{
    // Fontconfig answers a missing family with its nearest match, so only the
    // resolved family tells whether the face itself is there.
    return QFontInfo(requested()).family() == QLatin1String(kFamily);
}

QFont font()
{
    if (!isAvailable())
        qWarning("The window font %s is not installed (Debian package %s); captions may be cut "
                 "off.",
                 kFamily, kPackage);
    return requested();
}

} // namespace WindowFont
