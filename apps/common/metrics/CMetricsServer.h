#ifndef CMETRICSSERVER_H
#define CMETRICSSERVER_H

#include "CMetricsAddress.h"
#include "ztMutex.h"

#include <QByteArray>
#include <QString>

#include <memory>

struct MHD_Daemon;

// The metrics endpoint: an HTTP server (libmicrohttpd, its own thread) that
// answers GET /metrics with the newest exposition the host's thread
// published, and nothing else (404 for another path, 405 for another
// method). The host's thread never waits for it: publish() swaps a pointer,
// and the server's thread holds the same lock only to copy that pointer, then
// answers from its copy. At most 32 connections at once, each closed after
// 10 s of silence, so that a stuck scraper costs nothing more.
//
// Built without libmicrohttpd (ZT_WITH_METRICS off), start() refuses with
// that reason: one file of this class's two (CMetricsServer.cpp or
// CMetricsServerMissing.cpp) is built.
//
// Host's thread only, but for answer(), the server's thread.
class CMetricsServer
{
public:
    CMetricsServer();
    // Stops the server first.
    ~CMetricsServer();
    CMetricsServer(const CMetricsServer&) = delete;
    CMetricsServer& operator=(const CMetricsServer&) = delete;

    // Listens on address; false, with the reason in *error (the address
    // and the system's word, "Address already in use"), when it cannot.
    bool start(const CMetricsAddress& address, QString* error);
    // The exposition served from now on.
    void publish(const QByteArray& exposition);
    // Closes the listening socket and ends the server's thread.
    void stop();
    bool isRunning() const { return m_daemon != nullptr; }

    // The server's thread: the exposition to answer with.
    std::shared_ptr<const QByteArray> snapshot() const;

private:
    MHD_Daemon* m_daemon = nullptr;
    int m_socket = -1;
    // the mutex protects the field below; held for a pointer's copy or swap
    mutable ztMutex m_mutex;
    std::shared_ptr<const QByteArray> m_snapshot ZT_GUARDED_BY(m_mutex);
};

#endif // CMETRICSSERVER_H
