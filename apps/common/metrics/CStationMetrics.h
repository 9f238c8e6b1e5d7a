#ifndef CSTATIONMETRICS_H
#define CSTATIONMETRICS_H

#include "CCoreSession.h"
#include "CMetricsAddress.h"
#include "CMetricsExposition.h"
#include "CMetricsServer.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

class CLineStation;
class QCommandLineParser;

// A host's metrics for Prometheus, with --metrics ADDRESS:PORT: the
// station's counts, gauges and each stage's latency histogram per camera,
// the line's queue when the host is on one, and the process's memory,
// threads and descriptors (docs/hosts.md, "Metrics"), served by
// CMetricsServer.
//
// A listener of the host's session (CCoreSession), after the host's own and
// the line's: it listens in prepare(), before the library is loaded, so
// that an address it cannot have stops the start before any camera runs;
// from created() on it makes a snapshot of everything twice a second in the
// host's thread and hands it to the server, whose thread serves only that;
// the last one after stopped().
//
// Host's thread only: owned and called there.
class CStationMetrics : public QObject, public CCoreSession::Listener
{
    Q_OBJECT
public:
    struct Options
    {
        CMetricsAddress address;
        bool isEnabled() const { return address.isValid(); }
    };

    // How often a snapshot is made.
    static constexpr int SnapshotMs = 500;

    // --metrics ADDRESS:PORT.
    static void addOptions(QCommandLineParser& parser);
    // false, with the reason in *error, for a malformed address.
    static bool fromParser(const QCommandLineParser& parser, Options& out, QString* error);

    // program and version: the host's, for zt_build_info.
    CStationMetrics(const Options& options, const QString& program, const QString& version,
                    QObject* parent = nullptr);
    ~CStationMetrics() override;

    // The line's figures go in too; line stays the caller's and outlives
    // this object's last snapshot. Before the session starts.
    void setLine(const CLineStation* line) { m_line = line; }
    QString address() const { return m_options.address.text(); }

    // CCoreSession::Listener
    bool prepare(QString* error) override;
    bool created(CCoreSession& session, const QStringList& warnings, QString* error) override;
    void stopped() override;

    // The exposition of the session as it is now: what a snapshot serves.
    QByteArray exposition() const;

private:
    void publish();

    const Options m_options;
    const QString m_program;
    const QString m_version;
    const CLineStation* m_line = nullptr;
    CCoreSession* m_session = nullptr; // from created() on
    CMetricsServer m_server;
    QTimer m_timer;
};

#endif // CSTATIONMETRICS_H
