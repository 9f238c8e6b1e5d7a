/*
 * Carries messages between the owner and libmosquitto's network thread. publish() files a message
 * in m_latest, one per topic, or in the bounded queue m_inOrder; handOver() passes them to
 * libmosquitto while the connection is up and fewer than Window are in m_onTheWay, and onPublish()
 * takes them out again. The static callbacks change the shared state under m_mutex and ring
 * m_wake, upon which takeNews() emits the signals and hands over more. The will and the
 * subscriptions have to be set before start().
 */
#include "CMqttClient.h"

#include <QElapsedTimer>

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

namespace {

// Seconds between reconnection attempts: from the first, growing to the last.
const unsigned ReconnectDelayFirst = 1;
const unsigned ReconnectDelayMost = 10;
const int KeepAliveSeconds = 10;
// Where Debian keeps the certificates the system trusts.
const char* const SystemCaPath = "/etc/ssl/certs";
// Bounds the notices waiting for takeNews(); while it does not run, further ones are discarded.
const int NoticeLimit = 50;

void initialiseLibrary()
{
    static std::once_flag once;
    // mosquitto_lib_init() must come before other library calls and is not thread-safe, so the
    // first client to get here makes the call for all of them.
    std::call_once(once, [] { mosquitto_lib_init(); });
}

QString errorText(int rc)
{
    return QString::fromUtf8(mosquitto_strerror(rc));
}

} // namespace

CMqttClient::CMqttClient(const CMqttSettings& settings, const QString& clientId, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_clientId(clientId.toUtf8())
{
    // The callbacks only ring; the signals are emitted from takeNews(), outside libmosquitto's
    // callbacks.
    connect(&m_wake, &CWakeFd::rung, this, &CMqttClient::takeNews);
}

CMqttClient::~CMqttClient()
{
    // With 0 ms, what can be handed over at once still goes, but nothing is waited for. The
    // network thread must end here, since its callbacks hold a pointer to this object.
    stop(0);
}

void CMqttClient::setWill(const QByteArray& topic, const QByteArray& payload)
{
    initialiseLibrary();
    // The will needs the handle, so it may be created here, and start() then uses the same one.
    // m_keepSession is read at creation, so a change after this call has no effect on it.
    if (!m_mosq)
        m_mosq = mosquitto_new(m_clientId.constData(), !m_keepSession, this);
    if (m_mosq)
        mosquitto_will_set(m_mosq, topic.constData(), int(payload.size()), payload.constData(), 1, true);
}

void CMqttClient::addSubscription(const QByteArray& filter, int qos)
{
    m_subscriptions.emplace_back(filter, qos);
}

bool CMqttClient::start(QString* error)
{
    initialiseLibrary();
    if (!m_mosq)
        m_mosq = mosquitto_new(m_clientId.constData(), !m_keepSession, this);
    // When start() fails, here or further down, the handle stays in m_mosq until stop() or the
    // destructor destroys it.
    if (!m_mosq || !m_wake.isValid()) {
        *error = QStringLiteral("cannot create an MQTT client: out of memory or file descriptors");
        return false;
    }
    // Set before the network thread runs, so that no event goes unheard. The this given to
    // mosquitto_new() comes back to each callback as self.
    mosquitto_connect_callback_set(m_mosq, &CMqttClient::onConnect);
    mosquitto_disconnect_callback_set(m_mosq, &CMqttClient::onDisconnect);
    mosquitto_publish_callback_set(m_mosq, &CMqttClient::onPublish);
    mosquitto_message_callback_set(m_mosq, &CMqttClient::onMessage);
    mosquitto_log_callback_set(m_mosq, &CMqttClient::onLog);
    mosquitto_reconnect_delay_set(m_mosq, ReconnectDelayFirst, ReconnectDelayMost, true);
    // The same bound as handOver() keeps on m_onTheWay, so a backlog waits in our own queues,
    // where a Latest message can still be replaced and an old InOrder one dropped.
    mosquitto_max_inflight_messages_set(m_mosq, Window);

    if (!m_settings.user.isEmpty()) {
        const QByteArray user = m_settings.user.toUtf8();
        // A null password sends the user name alone, which is not the same as sending an empty
        // password.
        const int rc = mosquitto_username_pw_set(m_mosq, user.constData(),
                                                 m_settings.password.isEmpty() ? nullptr
                                                                               : m_settings.password.constData());
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = QStringLiteral("cannot use the MQTT user %1: %2").arg(m_settings.user, errorText(rc));
            return false;
        }
    }
    if (m_settings.tls()) {
        const QByteArray caFile = m_settings.caFile.toLocal8Bit();
        // Either the file or the directory is given: a configured CA file takes the place of the
        // system's certificates rather than adding to them.
        int rc = mosquitto_tls_set(m_mosq, caFile.isEmpty() ? nullptr : caFile.constData(),
                                   caFile.isEmpty() ? SystemCaPath : nullptr, nullptr, nullptr, nullptr);
        // the broker's certificate must be signed by a trusted CA and name the
        // host we asked for
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_tls_opts_set(m_mosq, 1, nullptr, nullptr);
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_tls_insecure_set(m_mosq, false);
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = QStringLiteral("cannot set up TLS with %1: %2")
                         .arg(caFile.isEmpty() ? QString::fromLatin1(SystemCaPath) : m_settings.caFile, errorText(rc));
            return false;
        }
    }

    // The thread first: a connect_async whose first attempt fails before the
    // loop runs is never retried (libmosquitto issue 1903).
    int rc = mosquitto_loop_start(m_mosq);
    if (rc != MOSQ_ERR_SUCCESS) {
        *error = QStringLiteral("cannot start the MQTT network thread: %1").arg(errorText(rc));
        return false;
    }
    // Set before the connection is tried, because from here on there is a thread that stop() has
    // to end, whatever the attempt gives.
    m_started = true;
    const QByteArray host = m_settings.host().toUtf8();
    rc = mosquitto_connect_async(m_mosq, host.constData(), m_settings.port(), KeepAliveSeconds);
    // A failed first attempt is a notice, not a failed start: start() still returns true. For
    // MOSQ_ERR_ERRNO the reason is in errno, read at once before another call can change it.
    if (rc != MOSQ_ERR_SUCCESS) {
        // the network thread keeps trying
        const QString why = rc == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(std::strerror(errno)) : errorText(rc);
        ztMutexLocker lock(m_mutex);
        noteFailedAttemptLocked(QStringLiteral("cannot reach %1 (%2)").arg(m_settings.address(), why));
    }
    wakeOwner();
    return true;
}

void CMqttClient::publish(const QByteArray& topic, const QByteArray& payload, int qos, bool retain, Delivery delivery)
{
    {
        ztMutexLocker lock(m_mutex);
        Outgoing message{topic, payload, qos, retain, delivery};
        // A Latest message overwrites the one waiting on its topic: three values published while
        // disconnected leave only the third, with latestReplaced up by two. The copy in m_retained
        // outlives the sending, for onConnect() to send again.
        if (delivery == Delivery::Latest) {
            if (retain)
                m_retained[topic] = message;
            auto it = m_latest.find(topic);
            if (it != m_latest.end()) {
                it->second = std::move(message);
                ++m_counts.latestReplaced;
            } else {
                m_latest.emplace(topic, std::move(message));
            }
        } else {
            // A full queue gives up its oldest message for the new one: queued goes down and up
            // again, and dropped grows by one.
            if (int(m_inOrder.size()) >= m_settings.queueLimit) {
                m_inOrder.pop_front();
                countDoneLocked(Delivery::InOrder, false);
            }
            m_inOrder.push_back(std::move(message));
            ++m_counts.queued;
        }
    }
    // Called once the lock is released, since handOver() takes the same mutex.
    handOver();
}

void CMqttClient::handOver()
{
    if (!m_started)
        return;
    for (;;) {
        Outgoing message;
        int64_t disconnections = 0;
        {
            ztMutexLocker lock(m_mutex);
            // Messages stay in our queues until onConnect() or onPublish() wakes the owner, and
            // takeNews() then comes back here.
            if (!m_connected || int(m_onTheWay.size()) >= Window)
                return;
            // Latest values go ahead of the queue; with at most one waiting per topic, they cannot
            // build up a backlog of their own.
            if (!m_latest.empty()) {
                message = std::move(m_latest.begin()->second);
                m_latest.erase(m_latest.begin());
            } else if (!m_inOrder.empty()) {
                message = std::move(m_inOrder.front());
                m_inOrder.pop_front();
            } else {
                return;
            }
            // Lets the code below see a disconnection during the publish. If this is 3 here and
            // m_disconnections is 4 afterwards, onDisconnect() has already swept m_onTheWay, and a
            // QoS 0 message entered now would hold its place in the window for good.
            disconnections = m_disconnections;
        }

        int mid = 0;
        // Called without m_mutex: the callbacks take it too, and holding it across a library call
        // could leave the two threads waiting for each other.
        const int rc = mosquitto_publish(m_mosq, &mid, message.topic.constData(), int(message.payload.size()),
                                         message.payload.constData(), message.qos, message.retain);

        ztMutexLocker lock(m_mutex);
        // A QoS 1 message stays with libmosquitto even when the connection
        // has just gone (NO_CONN): it goes out after the next CONNACK.
        if (rc == MOSQ_ERR_SUCCESS || (rc == MOSQ_ERR_NO_CONN && message.qos > 0)) {
            // onPublish() may run on the network thread before this one has the lock back, and
            // then leaves mid in m_earlyAcks. Such a message is done already and must not enter
            // m_onTheWay, where nothing would remove it.
            if (m_earlyAcks.erase(mid) > 0)
                countDoneLocked(message.delivery, true);
            else if (message.qos == 0 && m_disconnections != disconnections)
                countDoneLocked(message.delivery, false); // its packet went with the connection
            else
                m_onTheWay.emplace(mid, OnTheWay{message.delivery, message.qos});
            continue;
        }
        // Only QoS 0 gets this far, as libmosquitto has not kept the message. push_front()
        // restores its place in the order; emplace() does nothing if a value for the topic has
        // come in meanwhile.
        if (rc == MOSQ_ERR_NO_CONN) {
            // gone since we looked: back to the front for the next connection
            if (message.delivery == Delivery::InOrder)
                m_inOrder.push_front(std::move(message));
            else
                m_latest.emplace(message.topic, std::move(message));
            return;
        }
        // With any other error the message is given up rather than tried again, so that it cannot
        // block those behind it.
        noteLocked(QStringLiteral("mqtt: libmosquitto refused a message on %1: %2")
                       .arg(QString::fromUtf8(message.topic), errorText(rc)));
        countDoneLocked(message.delivery, false);
    }
}

void CMqttClient::countDoneLocked(Delivery delivery, bool published)
{
    // Called once for each message that leaves our care. For InOrder, queued covers both waiting
    // and on the way, so queued, published and dropped add up to all that were ever given to
    // publish(). A Latest message counts only when sent.
    if (delivery == Delivery::Latest) {
        if (published)
            ++m_counts.latestSent;
        return;
    }
    --m_counts.queued;
    ++(published ? m_counts.published : m_counts.dropped);
}

bool CMqttClient::flush(int ms)
{
    QElapsedTimer clock;
    clock.start();
    // Each pass hands over again, because acknowledgements free places in the window but
    // onPublish() does not fill them. The wait releases the mutex for the callbacks and lasts 50
    // ms at most: with 120 ms left it wakes by 50 and looks again.
    for (;;) {
        handOver();
        ztMutexLocker lock(m_mutex);
        if (m_inOrder.empty() && m_latest.empty() && m_onTheWay.empty())
            return true;
        const qint64 left = ms - clock.elapsed();
        // Without a connection nothing can be acknowledged, so flush() gives up at once instead of
        // using up its time.
        if (!m_connected || left <= 0)
            return false;
        m_changed.wait_for(lock, std::chrono::milliseconds(std::min<qint64>(left, 50)));
    }
}

void CMqttClient::stop(int ms)
{
    if (!m_mosq)
        return;
    if (m_started) {
        flush(ms);
        // Read before the disconnect, since onDisconnect() clears it. Without a connection the
        // thread is stopped by force.
        const bool connected = isConnected();
        mosquitto_disconnect(m_mosq);
        // A thread stuck in connect() to a host that does not answer would
        // not see the request in time (libmosquitto issue 2331).
        mosquitto_loop_stop(m_mosq, !connected);
        m_started = false;
    }
    // Only after the network thread has ended, which uses the handle. The null pointer makes a
    // second stop() return at once, as the destructor's does after an explicit one.
    mosquitto_destroy(m_mosq);
    m_mosq = nullptr;
    ztMutexLocker lock(m_mutex);
    m_connected = false;
}

bool CMqttClient::isConnected() const
{
    ztMutexLocker lock(m_mutex);
    return m_connected;
}

bool CMqttClient::everConnected() const
{
    ztMutexLocker lock(m_mutex);
    // Counts connections made, so it stays true after the connection is lost.
    return m_connections > 0;
}

CMqttClient::Counts CMqttClient::counts() const
{
    ztMutexLocker lock(m_mutex);
    return m_counts;
}

void CMqttClient::takeNews()
{
    QList<QString> notices;
    std::deque<std::pair<QByteArray, QByteArray>> incoming;
    bool connected = false;
    int64_t connections = 0;
    {
        ztMutexLocker lock(m_mutex);
        // Cleared under the same lock that takes the news: what came earlier is in the swapped
        // lists, and what comes later rings again.
        m_wakePending = false;
        notices.swap(m_notices);
        incoming.swap(m_incoming);
        connected = m_connected;
        connections = m_connections;
    }
    // The signals go out without the lock, so a slot may call publish() or counts().
    for (const QString& text : notices)
        emit notice(text);
    // A connection lost and regained between two calls still shows as connected, but the count
    // tells: with 1 seen and 2 now, the owner gets false and then true.
    if (m_wasConnected && (!connected || connections != m_connectionsSeen)) {
        m_wasConnected = false;
        emit connectionChanged(false);
    }
    if (connected && !m_wasConnected) {
        m_wasConnected = true;
        emit connectionChanged(true);
    }
    m_connectionsSeen = connections;
    for (const auto& message : incoming)
        emit messageReceived(message.first, message.second);
    handOver();
}

void CMqttClient::noteLocked(const QString& text)
{
    // A text equal to the last one noted is not repeated, so a lasting error gives one notice
    // until something else is said.
    if (text == m_lastNotice || m_notices.size() >= NoticeLimit)
        return;
    m_lastNotice = text;
    m_notices.append(text);
}

void CMqttClient::noteFailedAttemptLocked(const QString& why)
{
    // numbered, so that each attempt is told, not only the first of a kind
    ++m_failedAttempts;
    noteLocked(QStringLiteral("mqtt: attempt %1 failed: %2; trying again").arg(m_failedAttempts).arg(why));
}

void CMqttClient::wakeOwner()
{
    {
        ztMutexLocker lock(m_mutex);
        // One ring serves all the news until takeNews() clears the flag, however many callbacks
        // run in between.
        if (m_wakePending)
            return;
        m_wakePending = true;
    }
    m_wake.ring();
}

void CMqttClient::onConnect(mosquitto* mosq, void* self, int rc)
{
    auto* client = static_cast<CMqttClient*>(self);
    if (rc == 0) {
        // Repeated on every connection, because a broker forgets the subscriptions of a clean
        // session. The list is read without the mutex, so it must not change once the network
        // thread runs.
        for (const auto& subscription : client->m_subscriptions)
            mosquitto_subscribe(mosq, nullptr, subscription.first.constData(), subscription.second);
    }
    {
        ztMutexLocker lock(client->m_mutex);
        if (rc == 0) {
            client->m_connected = true;
            ++client->m_connections;
            client->m_failedAttempts = 0;
            // the broker may have lost them; a newer value waiting stays
            for (const auto& retained : client->m_retained)
                client->m_latest.emplace(retained.first, retained.second);
            client->noteLocked(QStringLiteral("mqtt: connected to %1").arg(client->m_settings.address()));
        } else {
            // A refusal is followed by onDisconnect(); the flag keeps it from noting the same
            // attempt a second time.
            client->m_refusalTold = true;
            client->noteFailedAttemptLocked(QStringLiteral("%1 refused the connection: %2")
                                                .arg(client->m_settings.address(),
                                                     QString::fromUtf8(mosquitto_connack_string(rc))));
        }
    }
    client->m_changed.notify_all();
    client->wakeOwner();
}

void CMqttClient::onDisconnect(mosquitto*, void* self, int rc)
{
    auto* client = static_cast<CMqttClient*>(self);
    {
        ztMutexLocker lock(client->m_mutex);
        // Both flags are read before they are cleared: the first tells a lost connection from a
        // failed attempt, the second whether the failure has been told.
        const bool wasConnected = client->m_connected;
        const bool refusalTold = client->m_refusalTold;
        client->m_connected = false;
        client->m_refusalTold = false;
        ++client->m_disconnections;
        // libmosquitto keeps QoS 1 messages and sends them again; the QoS 0
        // packets not yet written are gone
        for (auto it = client->m_onTheWay.begin(); it != client->m_onTheWay.end();) {
            if (it->second.qos == 0) {
                client->countDoneLocked(it->second.delivery, false);
                it = client->m_onTheWay.erase(it);
            } else {
                ++it;
            }
        }
        if (wasConnected) {
            // rc is 0 when the disconnection was asked for, as stop() does, and that needs no
            // notice.
            if (rc != 0)
                client->noteLocked(QStringLiteral("mqtt: lost the connection to %1 (%2); reconnecting")
                                       .arg(client->m_settings.address(), errorText(rc)));
        } else if (rc != 0 && !refusalTold) {
            const QString address = client->m_settings.address();
            // the broker (or whatever listens there) took the connection and
            // never answered it, or closed it unanswered, or it failed itself
            if (rc == MOSQ_ERR_KEEPALIVE)
                client->noteFailedAttemptLocked(QStringLiteral("%1 took the connection but did not answer it within %2 s")
                                                    .arg(address)
                                                    .arg(KeepAliveSeconds));
            else if (rc == MOSQ_ERR_CONN_LOST)
                client->noteFailedAttemptLocked(QStringLiteral("%1 closed the connection before answering it").arg(address));
            else
                client->noteFailedAttemptLocked(QStringLiteral("cannot reach %1 (%2)").arg(address, errorText(rc)));
        }
    }
    client->m_changed.notify_all();
    client->wakeOwner();
}

void CMqttClient::onPublish(mosquitto*, void* self, int mid)
{
    auto* client = static_cast<CMqttClient*>(self);
    bool more = false;
    {
        ztMutexLocker lock(client->m_mutex);
        auto it = client->m_onTheWay.find(mid);
        // The acknowledgement has overtaken handOver(), which has yet to enter mid; it finds the
        // number here and counts the message then.
        if (it == client->m_onTheWay.end()) {
            client->m_earlyAcks.insert(mid);
        } else {
            client->countDoneLocked(it->second.delivery, true);
            client->m_onTheWay.erase(it);
        }
        // The owner is woken only if a message waits for the place just freed; otherwise each
        // acknowledgement would wake it for nothing.
        more = !client->m_inOrder.empty() || !client->m_latest.empty();
    }
    client->m_changed.notify_all();
    if (more)
        client->wakeOwner();
}

void CMqttClient::onMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    auto* client = static_cast<CMqttClient*>(self);
    // Checked before anything is copied, so an oversized message costs a count and no memory of
    // ours.
    if (message->payloadlen > IncomingPayloadLimit) {
        ztMutexLocker lock(client->m_mutex);
        ++client->m_counts.incomingTooLarge;
        return;
    }
    // libmosquitto frees the message when the callback returns, so topic and payload are copied.
    QByteArray topic(message->topic);
    QByteArray payload(static_cast<const char*>(message->payload), message->payloadlen);
    // The direct receiver runs here on the network thread, without m_mutex, and bypasses
    // m_incoming and its limit. While it works, the network waits.
    if (client->m_direct) {
        client->m_direct(topic, payload);
        return;
    }
    {
        ztMutexLocker lock(client->m_mutex);
        // If the owner falls behind, the oldest message makes room, so the queue never holds more
        // than IncomingLimit.
        if (int(client->m_incoming.size()) >= IncomingLimit) {
            client->m_incoming.pop_front();
            ++client->m_counts.incomingDropped;
        }
        client->m_incoming.emplace_back(std::move(topic), std::move(payload));
    }
    client->wakeOwner();
}

void CMqttClient::onLog(mosquitto*, void* self, int level, const char* text)
{
    // Errors only (TLS failures show here and nowhere else); libmosquitto
    // never logs the password.
    if (level != MOSQ_LOG_ERR)
        return;
    auto* client = static_cast<CMqttClient*>(self);
    {
        ztMutexLocker lock(client->m_mutex);
        client->noteLocked(QStringLiteral("mqtt: %1: %2").arg(client->m_settings.address(), QString::fromUtf8(text)));
    }
    client->wakeOwner();
}
