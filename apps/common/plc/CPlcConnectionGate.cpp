#include "CPlcConnectionGate.h"

#include "CPlcServer.h"

#include <QTcpSocket>
#include <QtEndian>

namespace {

const int HeaderBytes = 7;
// The length field counts the unit id and the PDU: 1 + 1 to 253 bytes.
const int MinLength = 2;
const int MaxLength = 254;
// The exception for a request to another unit than the station's.
const uchar GatewayTargetFailed = 0x0b;
const qint64 ReadBufferBytes = 4096;
// Distinct refused addresses logged; more are only counted.
const int MaxRefusalsLogged = 256;

QString peerText(const QTcpSocket* socket)
{
    const QHostAddress address = socket->peerAddress();
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(socket->peerPort());
}

bool sameAddress(const QHostAddress& a, const QHostAddress& b)
{
    // an IPv4 client of a dual-stack socket comes as ::ffff:a.b.c.d
    return a.isEqual(b, QHostAddress::TolerantConversion);
}

} // namespace

CPlcConnectionGate::CPlcConnectionGate(const QList<QHostAddress>& allowed)
    : m_allowed(allowed)
{
    m_idleTimer.setInterval(1000);
    connect(&m_idleTimer, &QTimer::timeout, this, &CPlcConnectionGate::closeIdle);
    m_idleTimer.start();
}

CPlcConnectionGate::~CPlcConnectionGate() = default;

bool CPlcConnectionGate::acceptNewConnection(QTcpSocket* newClient)
{
    const QHostAddress peer = newClient->peerAddress();
    QString refusal;
    if (!m_allowed.isEmpty()
        && std::none_of(m_allowed.cbegin(), m_allowed.cend(), [&](const QHostAddress& a) { return sameAddress(a, peer); }))
        refusal = QStringLiteral("not on the allow list");
    else if (m_watched.size() >= MaxClients)
        refusal = QStringLiteral("%1 clients are connected already").arg(MaxClients);
    if (!refusal.isEmpty()) {
        ++m_refused;
        if (m_refusalsLogged.size() < MaxRefusalsLogged && !m_refusalsLogged.contains(peer.toString())) {
            m_refusalsLogged.insert(peer.toString());
            qCWarning(lcPlc).noquote() << QStringLiteral("PLC client %1 refused: %2 (further refusals of %3 are only counted)")
                                              .arg(peerText(newClient), refusal, peer.toString());
        }
        return false;
    }
    // a frame is at most 260 bytes: what one read takes in, and so the
    // answers it makes, stay small between two looks at what waits unsent
    newClient->setReadBufferSize(ReadBufferBytes);
    Watch watch;
    watch.lastRequest.start();
    m_watched.insert(newClient, watch);
    // connected before the server connects its own reading: this runs first
    connect(newClient, &QTcpSocket::readyRead, this, [this, newClient]() { inspect(newClient); });
    connect(newClient, &QObject::destroyed, this, [this, newClient]() {
        m_watched.remove(newClient);
        m_closing.remove(newClient);
    });
    connect(newClient, &QTcpSocket::disconnected, this, [this, newClient]() { m_watched.remove(newClient); });
    qCInfo(lcPlc).noquote() << QStringLiteral("PLC client %1 connected").arg(peerText(newClient));
    return true;
}

bool CPlcConnectionGate::inspect(QTcpSocket* socket)
{
    auto watch = m_watched.find(socket);
    if (watch == m_watched.end()) {
        // closing: nothing more of it is read as requests
        if (m_closing.contains(socket))
            socket->readAll();
        return false;
    }
    if (socket->bytesToWrite() > MaxUnsentBytes) {
        closeClient(socket, QStringLiteral("%1 bytes of answers not taken").arg(socket->bytesToWrite()));
        return false;
    }
    watch->lastRequest.restart();
    // what the server's reading takes next
    const QByteArray incoming = socket->peek(socket->bytesAvailable());
    int at = 0;
    while (at < incoming.size()) {
        if (watch->skip > 0) {
            if (watch->foreignUnit && watch->skip == watch->bodyBytes)
                answerForeignUnit(socket, *watch, quint8(incoming.at(at)));
            const int n = std::min(watch->skip, int(incoming.size()) - at);
            watch->skip -= n;
            at += n;
            continue;
        }
        const int n = std::min(HeaderBytes - int(watch->header.size()), int(incoming.size()) - at);
        watch->header.append(incoming.constData() + at, n);
        at += n;
        if (watch->header.size() < HeaderBytes)
            break;
        const auto* bytes = reinterpret_cast<const uchar*>(watch->header.constData());
        const quint16 protocol = qFromBigEndian<quint16>(bytes + 2);
        const quint16 length = qFromBigEndian<quint16>(bytes + 4);
        if (protocol != 0 || length < MinLength || length > MaxLength) {
            closeClient(socket, QStringLiteral("a frame that is no Modbus TCP (protocol id %1, length %2)")
                                    .arg(protocol)
                                    .arg(length));
            return false;
        }
        watch->transaction = qFromBigEndian<quint16>(bytes);
        watch->unit = bytes[6];
        watch->foreignUnit = watch->unit != UnitId;
        watch->bodyBytes = watch->skip = length - 1;
        watch->header.clear();
    }
    return true;
}

void CPlcConnectionGate::answerForeignUnit(QTcpSocket* socket, const Watch& watch, quint8 function)
{
    // the server leaves a request for another unit unanswered, and the PLC
    // would wait for its time-out: it is told at once
    uchar answer[9];
    qToBigEndian<quint16>(watch.transaction, answer);
    qToBigEndian<quint16>(0, answer + 2);
    qToBigEndian<quint16>(3, answer + 4);
    answer[6] = watch.unit;
    answer[7] = uchar(function | 0x80);
    answer[8] = GatewayTargetFailed;
    socket->write(reinterpret_cast<const char*>(answer), sizeof answer);
}

void CPlcConnectionGate::closeClient(QTcpSocket* socket, const QString& why)
{
    ++m_closed;
    m_watched.remove(socket);
    qCWarning(lcPlc).noquote() << QStringLiteral("PLC client %1 closed: %2").arg(peerText(socket), why);
    // What it sent is never read as requests: taken from the server's
    // reading now, and whatever comes until the close too. The close itself
    // waits for the event loop, since the server's reading of this socket
    // may come next in the same signal.
    m_closing.insert(socket);
    socket->readAll();
    QMetaObject::invokeMethod(socket, [socket]() { socket->abort(); }, Qt::QueuedConnection);
}

void CPlcConnectionGate::closeIdle()
{
    QList<QTcpSocket*> idle;
    QList<QTcpSocket*> notReading;
    for (auto it = m_watched.cbegin(); it != m_watched.cend(); ++it) {
        if (it.key()->bytesToWrite() > MaxUnsentBytes)
            notReading << it.key();
        else if (it->lastRequest.elapsed() > IdleCloseMs)
            idle << it.key();
    }
    for (QTcpSocket* socket : notReading)
        closeClient(socket, QStringLiteral("%1 bytes of answers not taken").arg(socket->bytesToWrite()));
    for (QTcpSocket* socket : idle)
        closeClient(socket, QStringLiteral("silent for %1 s").arg(IdleCloseMs / 1000));
}
