// A host whose algorithm throws: every crash becomes a "ui_error" report in
// the host's thread, and the worker goes on with the same algorithm object.
#include "EndToEndHost.h"

#include <QtTest>

namespace {
// crashReport spells this key out again inside its expected report text, so the two must change
// together.
const QString kWhole = QStringLiteral("camW");
}

// Qt Test runs the slots in declaration order, and they share one session and one algorithm
// object. sameObjectAfterCrashes only proves something because the rows of crashReport have
// already made that object throw.
class tst_EndToEndThrow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void crashReport_data();
    void crashReport();
    void sameObjectAfterCrashes();
    void cleanupTestCase();

private:
    HostSession m_session;
};

void tst_EndToEndThrow::initTestCase()
{
    QVERIFY(m_session.create(1));
    QCOMPARE(m_session.core->IStart(), 1);
}

void tst_EndToEndThrow::crashReport_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("publishedFirst");
    QTest::newRow("std::exception") << QStringLiteral("std") << false;
    QTest::newRow("int") << QStringLiteral("int") << false;
    QTest::newRow("after a result") << QStringLiteral("afterPublish") << true;
}

void tst_EndToEndThrow::crashReport()
{
    QFETCH(QString, mode);
    QFETCH(bool, publishedFirst);
    m_session.host.clear();
    // Set before the push, because the worker reads the mode as it begins the image.
    algorithmControl({{QStringLiteral("throwMode"), mode}});

    QCOMPARE(m_session.cam->pushFrame(kWhole, patternFrame(32, 8, 1)), 0);
    // In the afterPublish row the algorithm's own map arrives first and the crash report second,
    // which makes 2. The other modes throw before anything is published, so the report is alone.
    const int expected = publishedFirst ? 2 : 1;
    QTRY_COMPARE_WITH_TIMEOUT(m_session.host.results.size(), expected, 10000);

    if (publishedFirst)
        QCOMPARE(m_session.host.results.at(0).map.value(QStringLiteral("cameraKey")).toString(), kWhole);
    const HostRecorder::Result& report = m_session.host.results.last();
    QCOMPARE(report.key, kWhole);
    QCOMPARE(report.thread, QThread::currentThread());
    // Comparing the whole map also proves that the report carries no other key.
    QCOMPARE(report.map, (QVariantMap{{QStringLiteral("ui_error"),
                                       QStringLiteral("ERROR: Algorithm Crash!!! Image URL:camW")}}));
    QCOMPARE(m_session.host.shown.size(), 1);
}

void tst_EndToEndThrow::sameObjectAfterCrashes()
{
    m_session.host.clear();
    algorithmControl({{QStringLiteral("throwMode"), QStringLiteral("never")}});
    QCOMPARE(m_session.cam->pushFrame(kWhole, patternFrame(32, 8, 2)), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_session.host.results.size(), 1, 10000);

    const QVariantMap algorithm = algorithmControl();
    // The plug-in counts calls from its loading on and has no reset, so 1 here means that no crash
    // led to a second Algorithm_Create.
    QCOMPARE(algorithm.value(QStringLiteral("createCalls")).toInt(), 1);
    const QVariantList created = algorithm.value(QStringLiteral("created")).toList();
    QCOMPARE(created.size(), 1);
    QCOMPARE(m_session.host.results.at(0).map.value(QStringLiteral("object")), created.at(0));
}

void tst_EndToEndThrow::cleanupTestCase()
{
    m_session.free();
    const QVariantMap algorithm = algorithmControl();
    // Sorted because objects need not be deleted in the order they were created.
    QCOMPARE(sortedAddresses(algorithm.value(QStringLiteral("deleted")).toList()),
             sortedAddresses(algorithm.value(QStringLiteral("created")).toList()));
    QCOMPARE(m_session.cam->liveCameras(), 0);
}

QTEST_GUILESS_MAIN(tst_EndToEndThrow)
#include "tst_endtoend_throw.moc"
