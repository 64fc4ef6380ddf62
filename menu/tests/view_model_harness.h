#pragma once
// A view model on a fake platform, with helpers to set what tallyglow answers.

#include <QtTest>

#include <ctime>

#include "fake_platform.h"
#include "state/menu_bar_view_model.h"

namespace menu::testing {

inline QByteArray reportJSON(const QList<std::pair<QString, qint64>>& rows) {
  QStringList items;
  for (const auto& [provider, total] : rows) {
    items << QString(R"({"day":"x","provider":"%1","total_tokens":%2})").arg(provider).arg(total);
  }
  return QString(R"({"generated_at":"t","days":1,"rows":[%1]})").arg(items.join(',')).toUtf8();
}

// Everything a view-model test needs, on a fake platform.
struct Harness {
  QTemporaryDir repo;
  FakeAppInfo info;
  AllExecutable fileSystem;
  MemoryPreferences preferences;
  FakeLoginItem login;
  FakeClock clock;
  FakeDesktop desktop;
  FakeChildren children;
  Platform platform;
  std::unique_ptr<MenuBarViewModel> model;

  Harness() {
    info.values.insert("TallyglowCLIPath", "/fake/tallyglow");
    info.values.insert("TallyglowRepoDir", repo.path());
    platform = Platform{&info, &fileSystem, &preferences, &login, &clock, &desktop, children.launcher(),
                        [this] { children.cancelAll(); }};
    model = std::make_unique<MenuBarViewModel>(platform, TallyglowCLI::fromPlatform(platform));
    report({});
    usage("");
    status(false);
  }

  void report(const QList<std::pair<QString, qint64>>& rows) {
    children.answers.insert("report today --json", exitWith(0, reportJSON(rows)));
  }
  // Rows as "day=tokens" pairs joined by commas.
  void usage(const QString& rows) {
    QStringList items;
    for (const QString& pair : rows.split(',', Qt::SkipEmptyParts)) {
      const QStringList parts = pair.split('=');
      items << QString(R"({"day":"%1","total_tokens":%2,"providers":{}})").arg(parts[0], parts[1]);
    }
    writeFile(repo.filePath("docs/usage.json"), QString(R"({"rows":[%1]})").arg(items.join(',')).toUtf8());
  }
  void status(bool loaded) {
    children.answers.insert("schedule status --json",
                            exitWith(0, loaded ? R"({"installed": true, "loaded": true, "path": "p"})"
                                               : R"({"installed": false, "loaded": false})"));
  }
  QString day(int offset) const {
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(clock.current)).date().addDays(offset).toString("yyyy-MM-dd");
  }
  bool settle() {
    return QTest::qWaitFor([&] { return !model->isRefreshing() && children.heldCount() == 0; }, 5000);
  }
  bool refreshed() {
    model->refresh();
    return settle();
  }
};

inline void useZone(const char* zone) {
  qputenv("TZ", zone);
  tzset();
}

}  // namespace menu::testing
