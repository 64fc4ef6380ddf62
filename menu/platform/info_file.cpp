#include "platform/info_file.h"

#include <QList>

namespace menu {

QHash<QString, QString> parseInfoFile(const QByteArray& text) {
  QHash<QString, QString> values;
  for (QByteArray line : text.split('\n')) {
    if (line.endsWith('\r')) line.chop(1);
    if (line.trimmed().isEmpty() || line.trimmed().startsWith('#')) continue;
    const qsizetype eq = line.indexOf('=');
    if (eq <= 0) continue;
    const QString key = QString::fromUtf8(line.left(eq)).trimmed();
    if (!key.isEmpty()) values.insert(key, QString::fromUtf8(line.mid(eq + 1)));
  }
  return values;
}

}  // namespace menu
