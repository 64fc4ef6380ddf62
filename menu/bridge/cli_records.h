#pragma once
// The menu application's decoded forms of the two documents tallyglow
// writes: the output of "report today --json" and usage.json. Each decode
// yields the whole record or fails as a whole.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

#include <cstdint>
#include <expected>

namespace menu {

struct TodayReportRow {
  QString day;
  QString provider;
  int64_t totalTokens = 0;
  // With --cost: the row's "cost_usd" was there (hasCost), and its dollars
  // unless it was null (a model without a price).
  bool hasCost = false;
  std::optional<double> costUSD;

  // "Codex", "Claude Code", "OpenCode", or the identifier itself.
  QString providerDisplayName() const;
};

struct TodayReportResponse {
  QList<TodayReportRow> rows;
};

struct UsageReport {
  struct Row {
    QString day;
    int64_t totalTokens = 0;
    QMap<QString, int64_t> providers;
  };
  QList<Row> rows;
};

// Keys match after snake_case to camelCase ("total_tokens" is totalTokens).
// The error text is the reader's own description.
std::expected<TodayReportResponse, QString> decodeTodayReport(const QByteArray& json);

// Keys match exactly as written.
std::expected<UsageReport, QString> decodeUsageReport(const QByteArray& json);

// "total_tokens" -> "totalTokens": each underscore followed by a letter goes,
// and the letter is upper-cased.
QString snakeToCamel(const QString& key);

}  // namespace menu
