#include <QtTest>

#include "bridge/cli_records.h"

using namespace menu;

class TestCliRecords : public QObject {
  Q_OBJECT

 private slots:
  void reportDecoding_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("decoded");  // "day provider total;" per row, or "fail"
    QTest::newRow("empty rows") << QByteArray(R"({"rows": []})") << "";
    QTest::newRow("full report, extra columns ignored")
        << QByteArray(R"({"generated_at":"2026-05-04T21:40:12+02:00","days":1,"rows":[{"day":"2026-05-04",)"
                      R"("provider":"claude","input_tokens":1,"cache_read_tokens":2,"cache_write_tokens":3,)"
                      R"("output_tokens":4,"total_tokens":41000}]})")
        << "2026-05-04 claude 41000;";
    QTest::newRow("one row without total fails all")
        << QByteArray(R"({"rows":[{"day":"d","provider":"codex","total_tokens":1},{"day":"d","provider":"x"}]})")
        << "fail";
    QTest::newRow("no rows") << QByteArray(R"({"days":1})") << "fail";
    QTest::newRow("null rows") << QByteArray(R"({"rows":null})") << "fail";
    QTest::newRow("fractional total") << QByteArray(R"({"rows":[{"day":"d","provider":"x","total_tokens":1.5}]})")
                                      << "fail";
    QTest::newRow("quoted total") << QByteArray(R"({"rows":[{"day":"d","provider":"x","total_tokens":"1"}]})")
                                  << "fail";
    QTest::newRow("beyond 64 bits")
        << QByteArray(R"({"rows":[{"day":"d","provider":"x","total_tokens":18446744073709551616}]})") << "fail";
    QTest::newRow("provider not text") << QByteArray(R"({"rows":[{"day":"d","provider":1,"total_tokens":1}]})")
                                       << "fail";
    QTest::newRow("not JSON") << QByteArray("error: boom") << "fail";
    QTest::newRow("with costs, a null one unknown")
        << QByteArray(R"({"rows":[{"day":"d","provider":"x","total_tokens":1,"cost_usd":0.5},)"
                      R"({"day":"d","provider":"y","total_tokens":2,"cost_usd":null}]})")
        << "d x 1 $0.5;d y 2 $?;";
    QTest::newRow("cost as text") << QByteArray(R"({"rows":[{"day":"d","provider":"x","total_tokens":1,"cost_usd":"1"}]})")
                                  << "fail";
    QTest::newRow("largest int64")
        << QByteArray(R"({"rows":[{"day":"d","provider":"x","total_tokens":9223372036854775807}]})")
        << "d x 9223372036854775807;";
  }

  void reportDecoding() {
    QFETCH(QByteArray, json);
    QFETCH(QString, decoded);
    auto result = decodeTodayReport(json);
    QString text = "fail";
    if (result) {
      text.clear();
      for (const auto& row : result->rows) {
        text += QString("%1 %2 %3").arg(row.day, row.provider).arg(row.totalTokens);
        if (row.hasCost) text += row.costUSD ? QString(" $%1").arg(*row.costUSD) : QString(" $?");
        text += ';';
      }
    }
    QCOMPARE(text, decoded);
  }

  void usageDecoding_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("decoded");
    QTest::newRow("empty rows") << QByteArray(R"({"rows": []})") << "";
    QTest::newRow("header ignored, providers kept")
        << QByteArray(R"({"generated_at":"x","timezone":"Local","days":2,"rows":[)"
                      R"({"day":"2025-03-09","total_tokens":150,"providers":{"claude":50,"gemini":100}},)"
                      R"({"day":"2025-03-10","total_tokens":0,"providers":{}}]})")
        << "2025-03-09 150 claude=50 gemini=100;2025-03-10 0;";
    QTest::newRow("missing providers") << QByteArray(R"({"rows":[{"day":"d","total_tokens":1}]})") << "fail";
    QTest::newRow("snake case is not converted")
        << QByteArray(R"({"rows":[{"day":"d","totalTokens":1,"providers":{}}]})") << "fail";
    QTest::newRow("provider count not integral")
        << QByteArray(R"({"rows":[{"day":"d","total_tokens":1,"providers":{"a":0.5}}]})") << "fail";
  }

  void usageDecoding() {
    QFETCH(QByteArray, json);
    QFETCH(QString, decoded);
    auto result = decodeUsageReport(json);
    QString text = "fail";
    if (result) {
      text.clear();
      for (const auto& row : result->rows) {
        text += QString("%1 %2").arg(row.day).arg(row.totalTokens);
        for (auto it = row.providers.begin(); it != row.providers.end(); ++it) {
          text += QString(" %1=%2").arg(it.key()).arg(it.value());
        }
        text += ";";
      }
    }
    QCOMPARE(text, decoded);
  }

  void displayNames() {
    QCOMPARE((TodayReportRow{"d", "codex", 0, false, {}}.providerDisplayName()), QString("Codex"));
    QCOMPARE((TodayReportRow{"d", "claude", 0, false, {}}.providerDisplayName()), QString("Claude Code"));
    QCOMPARE((TodayReportRow{"d", "opencode", 0, false, {}}.providerDisplayName()), QString("OpenCode"));
    QCOMPARE((TodayReportRow{"d", "Codex", 0, false, {}}.providerDisplayName()), QString("Codex"));
    QCOMPARE((TodayReportRow{"d", "gemini", 0, false, {}}.providerDisplayName()), QString("gemini"));
    QCOMPARE(snakeToCamel("total_tokens"), QString("totalTokens"));
    QCOMPARE(snakeToCamel("a__b_1"), QString("a_B_1"));
  }
};

QTEST_GUILESS_MAIN(TestCliRecords)
#include "tst_cli_records.moc"
