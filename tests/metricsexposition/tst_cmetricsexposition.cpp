// Prometheus's text format as the hosts write it: label values and help
// texts escaped so that no camera key can end a line or a label early,
// numbers as the format reads them, histograms whole; and promtool takes
// the result, keys with quotes and line breaks included.
#include "CMetricsExposition.h"
#include "PrometheusServer.h"

#include <QtTest>

#include <limits>

class tst_CMetricsExposition : public QObject
{
    Q_OBJECT

private slots:
    void labelValue_data();
    void labelValue();
    void helpText_data();
    void helpText();
    void number_data();
    void number();
    void names_data();
    void names();
    void familyAndSamples();
    void histogram();
    void promtoolAcceptsAwkwardKeys();
};

void tst_CMetricsExposition::labelValue_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("plain") << QStringLiteral("side") << QByteArray("side");
    QTest::newRow("double quote") << QStringLiteral("say \"cheese\"") << QByteArray("say \\\"cheese\\\"");
    QTest::newRow("backslash") << QStringLiteral("C:\\cam") << QByteArray("C:\\\\cam");
    QTest::newRow("line feed") << QStringLiteral("top\nbottom") << QByteArray("top\\nbottom");
    QTest::newRow("backslash before n, not a line feed") << QStringLiteral("a\\nb") << QByteArray("a\\\\nb");
    QTest::newRow("all at once") << QStringLiteral("\"\\\n") << QByteArray("\\\"\\\\\\n");
    QTest::newRow("braces and commas stay") << QStringLiteral("a},b=\"c") << QByteArray("a},b=\\\"c");
    QTest::newRow("UTF-8") << QStringLiteral("caméra") << QByteArray("cam\xc3\xa9ra");
    QTest::newRow("empty") << QString() << QByteArray();
}

void tst_CMetricsExposition::labelValue()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, written);
    QCOMPARE(CMetricsExposition::labelValue(value), written);
}

void tst_CMetricsExposition::helpText_data()
{
    QTest::addColumn<QString>("help");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("plain") << QStringLiteral("Images.") << QByteArray("Images.");
    // quotes need no escape in a help text
    QTest::newRow("quotes stay") << QStringLiteral("the \"frame\" entry") << QByteArray("the \"frame\" entry");
    QTest::newRow("backslash and line feed") << QStringLiteral("a\\b\nc") << QByteArray("a\\\\b\\nc");
}

void tst_CMetricsExposition::helpText()
{
    QFETCH(QString, help);
    QFETCH(QByteArray, written);
    QCOMPARE(CMetricsExposition::helpText(help), written);
}

void tst_CMetricsExposition::number_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("zero") << 0.0 << QByteArray("0");
    QTest::newRow("whole") << 42.0 << QByteArray("42");
    QTest::newRow("a bucket bound") << 0.00025 << QByteArray("0.00025");
    QTest::newRow("a tenth, shortest") << 0.1 << QByteArray("0.1");
    QTest::newRow("negative") << -2.5 << QByteArray("-2.5");
    QTest::newRow("a count, in full") << 123456789.0 << QByteArray("123456789");
    QTest::newRow("large") << 1e21 << QByteArray("1e+21");
    QTest::newRow("small") << 1.5e-7 << QByteArray("1.5e-07");
    QTest::newRow("+Inf") << std::numeric_limits<double>::infinity() << QByteArray("+Inf");
    QTest::newRow("-Inf") << -std::numeric_limits<double>::infinity() << QByteArray("-Inf");
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << QByteArray("NaN");
}

void tst_CMetricsExposition::number()
{
    QFETCH(double, value);
    QFETCH(QByteArray, written);
    QCOMPARE(CMetricsExposition::number(value), written);
}

void tst_CMetricsExposition::names_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("metric");
    QTest::addColumn<bool>("label");
    QTest::newRow("metric") << QByteArray("zt_images_total") << true << true;
    QTest::newRow("colon") << QByteArray("zt:rule") << true << false;
    QTest::newRow("digit first") << QByteArray("9lives") << false << false;
    QTest::newRow("digit later") << QByteArray("p99") << true << true;
    QTest::newRow("dash") << QByteArray("zt-images") << false << false;
    QTest::newRow("reserved label") << QByteArray("__name__") << true << false;
    QTest::newRow("empty") << QByteArray() << false << false;
}

void tst_CMetricsExposition::names()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, metric);
    QFETCH(bool, label);
    QCOMPARE(CMetricsExposition::isName(name), metric);
    QCOMPARE(CMetricsExposition::isName(name, true), label);
}

void tst_CMetricsExposition::familyAndSamples()
{
    CMetricsExposition out;
    out.family("zt_images_total", CMetricsExposition::Counter, QStringLiteral("Images.\nPer camera."));
    out.sample("zt_images_total", {{"camera", QStringLiteral("top \"1\"\nline")}}, 7);
    out.sample("zt_images_total", {{"camera", QStringLiteral("side")}, {"state", QStringLiteral("Running")}}, 0);
    out.family("zt_image_workers", CMetricsExposition::Gauge, QStringLiteral("Workers."));
    out.sample("zt_image_workers", {}, 4);
    QCOMPARE(out.text(), QByteArray("# HELP zt_images_total Images.\\nPer camera.\n"
                                    "# TYPE zt_images_total counter\n"
                                    "zt_images_total{camera=\"top \\\"1\\\"\\nline\"} 7\n"
                                    "zt_images_total{camera=\"side\",state=\"Running\"} 0\n"
                                    "# HELP zt_image_workers Workers.\n"
                                    "# TYPE zt_image_workers gauge\n"
                                    "zt_image_workers 4\n"));
}

void tst_CMetricsExposition::histogram()
{
    CMetricsExposition out;
    out.family("zt_stage_latency_seconds", CMetricsExposition::Histogram, QStringLiteral("Latency."));
    out.histogram("zt_stage_latency_seconds", {{"camera", QStringLiteral("a\\b")}, {"stage", QStringLiteral("total")}},
                  {{0.0001, 1}, {0.5, 3}}, 0.75, 4);
    QCOMPARE(out.text(),
             QByteArray("# HELP zt_stage_latency_seconds Latency.\n"
                        "# TYPE zt_stage_latency_seconds histogram\n"
                        "zt_stage_latency_seconds_bucket{camera=\"a\\\\b\",stage=\"total\",le=\"0.0001\"} 1\n"
                        "zt_stage_latency_seconds_bucket{camera=\"a\\\\b\",stage=\"total\",le=\"0.5\"} 3\n"
                        "zt_stage_latency_seconds_bucket{camera=\"a\\\\b\",stage=\"total\",le=\"+Inf\"} 4\n"
                        "zt_stage_latency_seconds_sum{camera=\"a\\\\b\",stage=\"total\"} 0.75\n"
                        "zt_stage_latency_seconds_count{camera=\"a\\\\b\",stage=\"total\"} 4\n"));
}

// Prometheus's own check of what the hosts write, camera keys that a user
// may well give included.
void tst_CMetricsExposition::promtoolAcceptsAwkwardKeys()
{
    if (PrometheusServer::promtool().isEmpty())
        QSKIP("promtool is not installed here (Debian's prometheus package; scripts/test.sh installs it)");
    CMetricsExposition out;
    const QStringList keys{QStringLiteral("plain"), QStringLiteral("with \"quotes\""), QStringLiteral("two\nlines"),
                           QStringLiteral("back\\slash"), QStringLiteral("caméra, {braces}")};
    out.family("zt_results_total", CMetricsExposition::Counter, QStringLiteral("Results, \"all\" of them\\ here."));
    for (const QString& key : keys)
        out.sample("zt_results_total", {{"camera", key}}, 3);
    out.family("zt_stage_latency_seconds", CMetricsExposition::Histogram, QStringLiteral("Latency."));
    for (const QString& key : keys)
        out.histogram("zt_stage_latency_seconds", {{"camera", key}, {"stage", QStringLiteral("total")}},
                      {{0.001, 2}, {0.01, 3}}, 0.02, 3);
    QString said;
    QVERIFY2(PrometheusServer::checkMetrics(out.text(), &said), qPrintable(said + QLatin1Char('\n') + out.text()));
}

QTEST_GUILESS_MAIN(tst_CMetricsExposition)
#include "tst_cmetricsexposition.moc"
