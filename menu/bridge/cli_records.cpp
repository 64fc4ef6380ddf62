#include "bridge/cli_records.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace menu {
namespace {

using Fail = std::unexpected<QString>;

std::expected<QJsonObject, QString> parseObject(const QByteArray& json) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError) return Fail(error.errorString());
  if (!document.isObject()) return Fail("the document is not a JSON object");
  return document.object();
}

// A JSON number that is a whole 64-bit integer.
std::expected<int64_t, QString> integerValue(const QJsonValue& value, const QString& key) {
  if (!value.isDouble()) return Fail(QString("\"%1\" is not a number").arg(key));
  const QVariant variant = value.toVariant();
  if (variant.typeId() == QMetaType::LongLong) return variant.toLongLong();
  const double d = value.toDouble();
  if (std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
    return Fail(QString("\"%1\" is not a 64-bit integer").arg(key));
  }
  return static_cast<int64_t>(d);
}

std::expected<QString, QString> stringValue(const QJsonValue& value, const QString& key) {
  if (!value.isString()) return Fail(QString("\"%1\" is not a string").arg(key));
  return value.toString();
}

std::expected<QJsonArray, QString> rowsOf(const QJsonObject& object, const QString& key) {
  const QJsonValue rows = object.value(key);
  if (!rows.isArray()) return Fail(rows.isUndefined() ? "missing \"rows\"" : "\"rows\" is not an array");
  return rows.toArray();
}

// The object with its keys converted from snake case.
QJsonObject camelKeys(const QJsonObject& object) {
  QJsonObject converted;
  for (auto it = object.begin(); it != object.end(); ++it) converted.insert(snakeToCamel(it.key()), it.value());
  return converted;
}

std::expected<TodayReportRow, QString> reportRow(const QJsonValue& element) {
  if (!element.isObject()) return Fail("a row is not an object");
  const QJsonObject row = camelKeys(element.toObject());
  auto day = stringValue(row.value("day"), "day");
  auto provider = stringValue(row.value("provider"), "provider");
  auto total = integerValue(row.value("totalTokens"), "total_tokens");
  if (!day) return Fail(day.error());
  if (!provider) return Fail(provider.error());
  if (!total) return Fail(total.error());
  TodayReportRow out{*day, *provider, *total, false, std::nullopt};
  if (row.contains("costUsd")) {
    const QJsonValue cost = row.value("costUsd");
    if (!cost.isNull() && !cost.isDouble()) return Fail("\"cost_usd\" is not a number");
    out.hasCost = true;
    if (cost.isDouble() && cost.toDouble() >= 0) out.costUSD = cost.toDouble();
  }
  return out;
}

std::expected<UsageReport::Row, QString> usageRow(const QJsonValue& element) {
  if (!element.isObject()) return Fail("a row is not an object");
  const QJsonObject row = element.toObject();
  auto day = stringValue(row.value("day"), "day");
  auto total = integerValue(row.value("total_tokens"), "total_tokens");
  if (!day) return Fail(day.error());
  if (!total) return Fail(total.error());
  const QJsonValue providers = row.value("providers");
  if (!providers.isObject()) return Fail("\"providers\" is not an object");
  UsageReport::Row decoded{*day, *total, {}};
  const QJsonObject map = providers.toObject();
  for (auto it = map.begin(); it != map.end(); ++it) {
    auto tokens = integerValue(it.value(), it.key());
    if (!tokens) return Fail(tokens.error());
    decoded.providers.insert(it.key(), *tokens);
  }
  return decoded;
}

}  // namespace

QString TodayReportRow::providerDisplayName() const {
  if (provider == "codex") return "Codex";
  if (provider == "claude") return "Claude Code";
  if (provider == "opencode") return "OpenCode";
  return provider;
}

QString snakeToCamel(const QString& key) {
  QString out;
  for (qsizetype i = 0; i < key.size(); ++i) {
    if (key[i] == '_' && i + 1 < key.size() && key[i + 1].isLetter()) {
      out += key[++i].toUpper();
    } else {
      out += key[i];
    }
  }
  return out;
}

std::expected<TodayReportResponse, QString> decodeTodayReport(const QByteArray& json) {
  auto object = parseObject(json);
  if (!object) return Fail(object.error());
  auto rows = rowsOf(camelKeys(*object), "rows");
  if (!rows) return Fail(rows.error());
  TodayReportResponse response;
  for (const QJsonValue& element : *rows) {
    auto row = reportRow(element);
    if (!row) return Fail(row.error());
    response.rows.append(*row);
  }
  return response;
}

std::expected<UsageReport, QString> decodeUsageReport(const QByteArray& json) {
  auto object = parseObject(json);
  if (!object) return Fail(object.error());
  auto rows = rowsOf(*object, "rows");
  if (!rows) return Fail(rows.error());
  UsageReport report;
  for (const QJsonValue& element : *rows) {
    auto row = usageRow(element);
    if (!row) return Fail(row.error());
    report.rows.append(*row);
  }
  return report;
}

}  // namespace menu
