#pragma once
// Fakes and helpers for the menu tests.

#include <QHash>
#include <QString>
#include <QTemporaryDir>

#include "platform/platform.h"

namespace menu::testing {

class FakeAppInfo final : public AppInfo {
 public:
  std::optional<QString> resources;
  QHash<QString, QString> values;
  std::optional<QString> resourcesDir() const override { return resources; }
  std::optional<QString> infoValue(const QString& key) const override {
    return values.contains(key) ? std::optional<QString>(values.value(key)) : std::nullopt;
  }
};

class FakeLoginItem final : public LoginItem {
 public:
  std::optional<QString> refusal;  // returned by both calls when set
  int registered = 0, unregistered = 0;
  bool present = false;  // the entry is there
  std::optional<QString> registerItem() override {
    ++registered;
    if (!refusal) present = true;
    return refusal;
  }
  std::optional<QString> unregisterItem() override {
    ++unregistered;
    if (!refusal) present = false;
    return refusal;
  }
  bool isRegistered() const override { return present; }
};

class MemoryPreferences final : public Preferences {
 public:
  QHash<QString, QVariant> values;
  std::optional<QVariant> value(const QString& key) const override {
    return values.contains(key) ? std::optional<QVariant>(values.value(key)) : std::nullopt;
  }
  void setValue(const QString& key, const QVariant& value) override { values.insert(key, value); }
};

// Writes an executable shell script.
void writeScript(const QString& path, const QString& body);
void writeFile(const QString& path, const QByteArray& data);

}  // namespace menu::testing

#include <QEventLoop>
#include <QTimer>

namespace menu::testing {

// Starts an asynchronous operation and runs the event loop until it calls
// back (or 20 seconds pass); nullopt when it never did.
template <typename Result, typename Start>
std::optional<Result> awaitCallback(Start start) {
  std::optional<Result> result;
  QEventLoop loop;
  start([&](Result value) {
    result = std::move(value);
    loop.quit();
  });
  if (!result) {
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return result;
}

}  // namespace menu::testing
