// The latencies of a stage: percentiles within their bound of error, the
// maximum exact, the minute that forgets what left it, the since-start
// figures and the metrics' bucket counts that do not forget.
#include "CLatencyStats.h"

#include <QtTest>

#include <cmath>
#include <vector>

namespace {

const int64_t Second = 1000000;
// a start far from 0, as the monotonic clock's
const int64_t T0 = 5000 * Second + 250000;

// The exact rank-q value of sorted, as the figures define it.
double exactMs(const std::vector<int64_t>& sorted, double q)
{
    const size_t rank = std::max<size_t>(1, size_t(std::ceil(q * double(sorted.size()))));
    return double(sorted[rank - 1]) / 1000.0;
}

// As the figures promise: within 1/16 of the exact value.
bool near(double gotMs, double exactMs)
{
    return std::abs(gotMs - exactMs) <= exactMs / 16 + 1e-9;
}

} // namespace

class tst_CLatencyStats : public QObject
{
    Q_OBJECT

private slots:
    void percentiles_data();
    void percentiles();
    void minuteForgets();
    void minuteAfterALongSilence();
    void bucketBounds();
    void negativeNotTaken();
};

void tst_CLatencyStats::percentiles_data()
{
    QTest::addColumn<std::vector<int64_t>>("latenciesUs");
    std::vector<int64_t> uniform;
    for (int64_t us = 1; us <= 10000; ++us)
        uniform.push_back(us);
    QTest::newRow("1 µs to 10 ms, evenly") << uniform;
    QTest::newRow("a few µs, exact") << std::vector<int64_t>{1, 2, 3, 5, 7};
    std::vector<int64_t> tail(990, 2000);
    tail.insert(tail.end(), 10, 400000);
    QTest::newRow("2 ms, and 1 % at 400 ms") << tail;
    QTest::newRow("one that hung for 10 minutes") << std::vector<int64_t>{600 * Second};
    QTest::newRow("0 µs") << std::vector<int64_t>{0, 0, 0};
}

void tst_CLatencyStats::percentiles()
{
    QFETCH(std::vector<int64_t>, latenciesUs);
    CLatencyStats stats;
    for (size_t i = 0; i < latenciesUs.size(); ++i)
        stats.record(latenciesUs[i], T0 + int64_t(i) * 1000); // within the second
    std::vector<int64_t> sorted = latenciesUs;
    std::sort(sorted.begin(), sorted.end());

    for (const CLatencyStats::Figures& f : {stats.lastMinute(T0 + Second / 2), stats.sinceStart()}) {
        QCOMPARE(f.count, int64_t(sorted.size()));
        QCOMPARE(f.maxMs, double(sorted.back()) / 1000.0);
        // off by at most 1/16 of the value, never above the maximum
        for (const auto& [q, got] : {std::pair<double, double>{0.5, f.p50Ms}, {0.99, f.p99Ms}}) {
            const double exact = exactMs(sorted, q);
            QVERIFY2(near(got, exact),
                     qPrintable(QStringLiteral("q %1: %2 ms, exactly %3 ms").arg(q).arg(got).arg(exact)));
            QVERIFY(got <= f.maxMs);
        }
    }
    double sumUs = 0;
    for (int64_t us : sorted)
        sumUs += double(us);
    QCOMPARE(stats.sumSeconds(), sumUs / 1e6);
    QCOMPARE(stats.meanMs(), sumUs / 1000.0 / double(sorted.size()));
}

void tst_CLatencyStats::minuteForgets()
{
    CLatencyStats stats;
    stats.record(50000, T0);              // 50 ms, in the first second
    stats.record(1000, T0 + 30 * Second); // 1 ms, half a minute later
    QCOMPARE(stats.lastMinute(T0 + 59 * Second).count, 2);
    QCOMPARE(stats.lastMinute(T0 + 59 * Second).maxMs, 50.0);
    // the first second has left the minute; the max goes with it
    const CLatencyStats::Figures later = stats.lastMinute(T0 + 60 * Second);
    QCOMPARE(later.count, 1);
    QCOMPARE(later.maxMs, 1.0);
    QVERIFY(near(later.p99Ms, 1.0));
    QCOMPARE(stats.lastMinute(T0 + 90 * Second).count, 0);
    QCOMPARE(stats.lastMinute(T0 + 90 * Second).maxMs, 0.0);
    // since the start, nothing is forgotten
    QCOMPARE(stats.sinceStart().count, 2);
    QCOMPARE(stats.sinceStart().maxMs, 50.0);
    QCOMPARE(stats.count(), uint64_t(2));
}

void tst_CLatencyStats::minuteAfterALongSilence()
{
    CLatencyStats stats;
    for (int s = 0; s < 60; ++s)
        stats.record(1000 + s, T0 + s * Second);
    QCOMPARE(stats.lastMinute(T0 + 59 * Second).count, 60);
    // an hour without an image, then one: only that one is in the minute
    stats.record(7000, T0 + 3600 * Second);
    const CLatencyStats::Figures f = stats.lastMinute(T0 + 3600 * Second);
    QCOMPARE(f.count, 1);
    QCOMPARE(f.maxMs, 7.0);
    QVERIFY(near(f.p50Ms, 7.0));
    QCOMPARE(stats.sinceStart().count, 61);
}

void tst_CLatencyStats::bucketBounds()
{
    CLatencyStats stats;
    // a bound holds what equals it, as Prometheus's "le"
    for (int64_t us : {int64_t(0), int64_t(100), int64_t(101), int64_t(250), int64_t(10 * Second),
                       int64_t(10 * Second + 1), int64_t(3600 * Second)})
        stats.record(us, T0);
    const auto& bounds = CLatencyStats::BucketBoundsUs;
    QCOMPARE(stats.countUpTo(0), uint64_t(2));              // 0 and 100 µs
    QCOMPARE(stats.countUpTo(1), uint64_t(4));              // and 101, 250
    QCOMPARE(stats.countUpTo(bounds.size() - 1), uint64_t(5)); // and 10 s
    QCOMPARE(stats.count(), uint64_t(7));                    // +Inf: all
    for (size_t b = 1; b < bounds.size(); ++b)
        QVERIFY(bounds[b] > bounds[b - 1]);
}

void tst_CLatencyStats::negativeNotTaken()
{
    CLatencyStats stats;
    stats.record(-5, T0);
    QCOMPARE(stats.count(), uint64_t(0));
    QCOMPARE(stats.lastMinute(T0).count, 0);
    QCOMPARE(stats.sinceStart().p99Ms, 0.0);
}

QTEST_GUILESS_MAIN(tst_CLatencyStats)
#include "tst_clatencystats.moc"
