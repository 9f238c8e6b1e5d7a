#ifndef MOSQUITTOBROKER_H
#define MOSQUITTOBROKER_H

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A real Mosquitto broker for one test: its own generated configuration in a
// temporary folder, listening on a free port of the loopback interface only,
// never the system's service. Started and stopped by the test, and stopped
// when the object goes.
//
// The test's thread only.
class MosquittoBroker
{
public:
    struct Options
    {
        // user and password pairs; any at all turns anonymous clients away
        QList<QPair<QString, QString>> users;
        // keeps sessions and retained messages across stop() and start()
        bool persistent = false;
        // TLS only, with a certificate for localhost and 127.0.0.1 signed by
        // a CA of its own (caFile())
        bool tls = false;
        // QoS 1 messages a client may have waiting in the broker, at most;
        // 0: Mosquitto's default (1,000), -1: no bound (a benchmark's line)
        int maxQueuedMessages = 0;
    };

    MosquittoBroker();
    explicit MosquittoBroker(const Options& options);
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // Picks the port and writes the configuration, so that clients can be
    // pointed at a broker that is not there yet; start() does it when needed.
    bool prepare();
    // Starts it (again, on the same port after stop()) and waits until it
    // takes connections; false with the reason in error().
    bool start();
    // SIGTERM, so that a persistent broker saves its state, and waits.
    void stop();
    bool isRunning() const;

    int port() const { return m_port; }
    // mqtt://127.0.0.1:port, or mqtts://localhost:port with TLS.
    QString url() const;
    // With TLS: the CA that signed the broker's certificate, and one that did not.
    QString caFile() const;
    QString otherCaFile() const;
    QString error() const { return m_error; }
    const Options& options() const { return m_options; }
    // What the broker logged so far.
    QString log();

private:
    bool makeCertificates();
    bool run(const QString& program, const QStringList& arguments);
    bool waitUntilListening();

    const Options m_options;
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    bool m_prepared = false;
    QString m_error;
    QByteArray m_log;
};

#endif // MOSQUITTOBROKER_H
