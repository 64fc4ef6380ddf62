#pragma once
// The application's information values on systems without a bundle: a small
// "TallyglowMenu.info" file of "Key=Value" lines beside the executable. Blank
// lines and lines starting with "#" are ignored; the key is trimmed, the value
// is taken exactly as written after the first "=".

#include <QByteArray>
#include <QHash>
#include <QString>

namespace menu {

inline constexpr const char* kInfoFileName = "TallyglowMenu.info";

QHash<QString, QString> parseInfoFile(const QByteArray& text);

}  // namespace menu
