#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace menu::testing {

void writeFile(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  file.open(QIODevice::WriteOnly | QIODevice::Truncate);
  file.write(data);
}

void writeScript(const QString& path, const QString& body) {
  writeFile(path, ("#!/bin/sh\n" + body).toUtf8());
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                  QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

}  // namespace menu::testing
