// The host programs for an algorithm library that is refused: without the
// library, or without its Algorithm_Delete. The controller is made all the
// same, says why at debug level once, warns at the start that images will not
// be inspected, with the loader's reason, and consumes frames without results.
#ifndef ALGORITHMMISSING_H
#define ALGORITHMMISSING_H

#include "EndToEndHost.h"
#include "MessageCapture.h"

#include <QtTest>

// More frames than the image queue holds: frames left in the queue would
// make the later ones be refused, and refused frames are never shown.
inline void checkRefusedAlgorithm(const QString& expectedMessage, const QString& expectedReason)
{
    const QString notInspected = QStringLiteral("Images will not be inspected, the algorithm is not usable: ");
    MessageCapture capture;
    HostSession session;
    QVERIFY(session.create(2));
    QCOMPARE(capture.count(QtDebugMsg, expectedMessage), 1);
    QCOMPARE(capture.countContaining(QtDebugMsg, QStringLiteral("vxAlgorithm")), 1);
    QCOMPARE(capture.countContaining(QtWarningMsg, notInspected), 0);
    QCOMPARE(session.core->IStart(), 2);
    QCOMPARE(capture.countContaining(QtWarningMsg, notInspected), 1);
    for (const MessageCapture::Message& message : capture.messages()) {
        if (message.type == QtWarningMsg && message.text.startsWith(notInspected)) {
            QVERIFY2(message.text.contains(expectedReason), qPrintable(message.text));
            QVERIFY2(message.text.endsWith(QStringLiteral(" - CCoreCtrl::IStart")), qPrintable(message.text));
        }
    }

    TestCamStream stream;
    stream.frame = patternFrame(32, 8, 4);
    stream.count = 48;
    stream.intervalMs = 10;
    session.cam->setStream(QStringLiteral("camW"), stream);
    // the newest display is shown, the rest if the host kept up
    const quint32 last = patternChecksum(32, 8, 47 * 8, 4);
    QTRY_VERIFY_WITH_TIMEOUT(!session.host.shown.isEmpty()
                                 && imageChecksum(session.host.shown.last().image) == last,
                             20000);
    QTRY_VERIFY_WITH_TIMEOUT(!session.cam->isStreaming(QStringLiteral("camW")), 20000);
    QCOMPARE(capture.countContaining(QtWarningMsg, QStringLiteral("Cache OverFlow")), 0);

    session.free();
    // said once per start, not per worker or image
    QCOMPARE(capture.countContaining(QtWarningMsg, notInspected), 1);
    QCOMPARE(session.host.results.size(), 0);
    QCOMPARE(algorithmControl().value(QStringLiteral("createCalls")).toInt(), 0);
}

#endif // ALGORITHMMISSING_H
