// The tests' message capture: what it records, and its end while other
// threads log, as the library's camera, command and worker threads do when
// a test's capture goes out of scope before the controller.
#include "MessageCapture.h"

#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

namespace {
// The handler below every capture here: the other thread's flood of lines
// stays out of the test's log.
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

class tst_MessageCapture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void recordsLevelAndText();
    void endsWhileAnotherThreadLogs();

private:
    QtMessageHandler m_testHandler = nullptr;
};

void tst_MessageCapture::initTestCase()
{
    m_testHandler = qInstallMessageHandler(&quiet);
}

void tst_MessageCapture::cleanupTestCase()
{
    qInstallMessageHandler(m_testHandler);
}

void tst_MessageCapture::recordsLevelAndText()
{
    MessageCapture capture;
    qWarning("one line");
    qCritical("another line");
    QCOMPARE(capture.count(QtWarningMsg, QStringLiteral("one line")), 1);
    QCOMPARE(capture.count(QtWarningMsg, QStringLiteral("another line")), 0);
    QCOMPARE(capture.countContaining(QtCriticalMsg, QStringLiteral("another")), 1);
    capture.clear();
    QVERIFY(capture.messages().isEmpty());
}

// A capture is destroyed while another thread is inside its handler: the
// handler must not touch it afterwards (the sanitizer build stops on a use
// after free, a normal build may wait for ever on a freed mutex).
void tst_MessageCapture::endsWhileAnotherThreadLogs()
{
    std::atomic<bool> stop{false};
    std::atomic<int> lines{0};
    std::thread logger([&] {
        while (!stop) {
            qWarning("from the other thread");
            ++lines;
        }
    });
    int seen = 0;
    for (int i = 0; i < 2000; ++i) {
        std::unique_ptr<MessageCapture> capture(new MessageCapture);
        const int before = lines.load();
        while (lines.load() < before + 2)
            std::this_thread::yield();
        seen += capture->countContaining(QtWarningMsg, QStringLiteral("other thread")) > 0 ? 1 : 0;
    }
    stop = true;
    logger.join();
    QVERIFY(seen > 0);
}

QTEST_GUILESS_MAIN(tst_MessageCapture)
#include "tst_messagecapture.moc"
