// A host whose Algorithm_Create throws: the frame goes unprocessed, the
// failure is logged, the worker's next frame tries again, and the process
// lives on.
#include "EndToEndHost.h"
#include "MessageCapture.h"

#include <QtTest>

// A single worker keeps frames, creation attempts and log lines in step. Three frames are pushed
// while creation throws: each is displayed but gives no result. Then the throw is switched off
// through the algorithm's control, and the fourth frame must come back with its checksum from the
// fourth attempt. At the end, releasing the controller must delete exactly what was made.
class tst_EndToEndCreateThrows : public QObject
{
    Q_OBJECT

private slots:
    void containedAndRetried();
};

void tst_EndToEndCreateThrows::containedAndRetried()
{
    MessageCapture capture;
    HostSession session;
    QVERIFY(session.create(1));
    QCOMPARE(session.core->IStart(), 1);
    TestCamControl* cam = session.cam;
    HostRecorder& host = session.host;

    const QString camera = QStringLiteral("camW");
    for (int i = 1; i <= 3; ++i) {
        QCOMPARE(cam->pushFrame(camera, patternFrame(32, 8, i)), 0);
        QTRY_COMPARE_WITH_TIMEOUT(capture.countContaining(QtCriticalMsg, QStringLiteral("Algorithm_Create")), i,
                                  10000);
        QCOMPARE(algorithmControl().value(QStringLiteral("createCalls")).toInt(), i);
        // each image is shown before the next comes: with two displays of a
        // camera waiting, a third would take the oldest one's place
        QTRY_COMPARE_WITH_TIMEOUT(host.shown.size(), i, 10000);
    }
    QCOMPARE(host.results.size(), 0);

    algorithmControl({{QStringLiteral("createThrows"), false}});
    QCOMPARE(cam->pushFrame(camera, patternFrame(32, 8, 4)), 0);
    QTRY_COMPARE_WITH_TIMEOUT(host.results.size(), 1, 10000);
    QCOMPARE(host.results.at(0).key, camera);
    QCOMPARE(host.results.at(0).map.value(QStringLiteral("checksum")).toUInt(), patternChecksum(32, 8, 0, 4));
    QCOMPARE(algorithmControl().value(QStringLiteral("createCalls")).toInt(), 4);

    session.free();
    const QVariantMap algorithm = algorithmControl();
    QCOMPARE(algorithm.value(QStringLiteral("created")).toList().size(), 1);
    QCOMPARE(sortedAddresses(algorithm.value(QStringLiteral("deleted")).toList()),
             sortedAddresses(algorithm.value(QStringLiteral("created")).toList()));
}

QTEST_GUILESS_MAIN(tst_EndToEndCreateThrows)
#include "tst_endtoend_createthrows.moc"
