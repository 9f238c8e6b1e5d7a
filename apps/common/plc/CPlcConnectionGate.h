#ifndef CPLCCONNECTIONGATE_H
#define CPLCCONNECTIONGATE_H

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QModbusTcpConnectionObserver>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cstdint>

class QTcpSocket;

// Who may talk to the station's Modbus server, and what one client may cost
// the others. QModbusTcpServer serves every connection it accepts, takes any
// header its parser can read, and buffers its answers to a client without a
// bound; it tells an observer of each new connection, with its socket. This
// is that observer: it refuses a client not on the allow list (when there is
// one) and one past MaxClients, and watches each accepted socket, ahead of
// the server's own reading of it:
//   - a frame whose header is no Modbus TCP one (protocol id not 0, a length
//     outside 2 to 254) closes the connection at once: the stream cannot be
//     found again, and what follows would be read as requests;
//   - a client with more than MaxUnsentBytes of answers it has not taken
//     (sending requests, never reading) is closed, looked at before each
//     read of its requests and every second; a read takes in 4 KiB at most,
//     so little more than that waits before it is closed;
//   - a client silent for IdleCloseMs is closed, so that idle connections
//     do not keep the places of others;
//   - a request to another unit id than UnitId, which the server would
//     leave unanswered, gets the exception "gateway target device failed to
//     respond" (0x0B) from the gate.
// Each is counted and logged once per connection.
//
// Host's thread only (the server's). The server owns the gate
// (installConnectionObserver); the gate never outlives it.
class CPlcConnectionGate : public QObject, public QModbusTcpConnectionObserver
{
    Q_OBJECT
public:
    static constexpr int MaxClients = 16;
    static constexpr qint64 MaxUnsentBytes = 64 * 1024;
    static constexpr int IdleCloseMs = 60'000;
    // The unit id the station answers: 255, as Modbus TCP has it for a
    // device reached by its address (libmodbus's default too).
    static constexpr quint8 UnitId = 0xff;

    // allowed: empty lets every address in.
    explicit CPlcConnectionGate(const QList<QHostAddress>& allowed);
    ~CPlcConnectionGate() override;

    bool acceptNewConnection(QTcpSocket* newClient) override;

    int clients() const { return m_watched.size(); }
    // Refused at the door: not allowed, or too many.
    int64_t refused() const { return m_refused; }
    // Closed by the gate: garbage, not reading, idle.
    int64_t closed() const { return m_closed; }

private:
    // What the gate knows of one connection's stream.
    struct Watch
    {
        QByteArray header;  // the bytes of a frame header read so far
        int skip = 0;       // bytes of the current frame's body still to come
        int bodyBytes = 0;  // of the current frame's body
        quint16 transaction = 0;
        quint8 unit = 0;
        bool foreignUnit = false; // the current frame is for another unit
        QElapsedTimer lastRequest;
    };

    // Reads what the server is about to read; false when the connection
    // was closed for it.
    bool inspect(QTcpSocket* socket);
    void answerForeignUnit(QTcpSocket* socket, const Watch& watch, quint8 function);
    void closeClient(QTcpSocket* socket, const QString& why);
    void closeIdle();

    const QList<QHostAddress> m_allowed;
    QHash<QTcpSocket*, Watch> m_watched;
    QSet<QTcpSocket*> m_closing;    // closed by the gate, until they are gone
    QSet<QString> m_refusalsLogged; // addresses whose refusal was logged
    QTimer m_idleTimer;
    int64_t m_refused = 0;
    int64_t m_closed = 0;
};

#endif // CPLCCONNECTIONGATE_H
