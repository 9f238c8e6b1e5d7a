#ifndef CMQTTCLIENT_H
#define CMQTTCLIENT_H

#include "CMqttSettings.h"
#include "CWakeFd.h"
#include "ztMutex.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct mosquitto;
struct mosquitto_message;

// One connection to the broker through libmosquitto, whose own network
// thread (mosquitto_loop_start) does all the talking, reconnects with backoff
// (1 s growing to 10 s) and resends unacknowledged QoS 1 messages after a
// reconnection.
//
// What the owner publishes never waits for the broker. It goes into one of
// two queues, and the owner's thread hands it to libmosquitto only while
// fewer than Window messages are on their way, so libmosquitto holds at most
// Window of them whatever the broker does:
// - InOrder messages (results, error replies) wait in order, at most
//   CMqttSettings::queueLimit of them; when one more comes, the oldest is
//   dropped and counted. A QoS 0 message on its way when the connection goes
//   is lost with it, and counted as dropped too. Every InOrder message ends
//   counted as published or dropped, or is still queued.
// - Latest messages (states, stats, status) keep only the newest value per
//   topic; an older one not yet sent is replaced, not dropped. The newest
//   retained value of every topic is sent again after each reconnection, so a
//   broker that restarted without its retained messages gets them back.
//
// Host's thread only: owned and called there, and it must run a Qt event
// loop: the signals and the hand-over to libmosquitto happen there. The
// callbacks of libmosquitto run in its network thread, take the lock below
// for their own bookkeeping only, and wake the owner's thread; no call into
// libmosquitto is made under that lock.
class CMqttClient : public QObject
{
    Q_OBJECT
public:
    enum class Delivery { InOrder, Latest };

    // Messages handed to libmosquitto and not yet acknowledged (QoS 1) or
    // written (QoS 0), at most.
    static constexpr int Window = 100;
    // Messages received and not yet taken by the owner's thread, at most.
    static constexpr int IncomingLimit = 1000;
    // Bytes of a received message's payload, at most: what the line sends
    // (states, stats, commands) is a few hundred; a larger one is anyone's
    // junk, dropped unread and counted, so that what waits stays within
    // IncomingLimit times this (16 MiB).
    static constexpr int IncomingPayloadLimit = 16 * 1024;

    struct Counts
    {
        // InOrder messages
        int64_t published = 0;
        int64_t queued = 0;  // waiting or on their way
        int64_t dropped = 0;
        // Latest messages
        int64_t latestSent = 0;
        int64_t latestReplaced = 0;
        // received messages lost because the owner's thread fell behind
        int64_t incomingDropped = 0;
        // received messages dropped for a payload over IncomingPayloadLimit
        int64_t incomingTooLarge = 0;
    };

    CMqttClient(const CMqttSettings& settings, const QString& clientId, QObject* parent = nullptr);
    // Stops without waiting for what is queued.
    ~CMqttClient() override;
    CMqttClient(const CMqttClient&) = delete;
    CMqttClient& operator=(const CMqttClient&) = delete;

    // Before start(): the message the broker publishes (retained, QoS 1) when
    // the connection breaks without a goodbye.
    void setWill(const QByteArray& topic, const QByteArray& payload);
    // Before start(): a topic filter to subscribe to on every connection.
    void addSubscription(const QByteArray& filter, int qos);
    // Before start() and setWill(): the broker keeps this client id's
    // session from one connection to the next (MQTT's clean session off):
    // its subscriptions, and the QoS 1 messages that came while it was
    // away, sent when it is back.
    void keepSession() { m_keepSession = true; }
    // Before start(): each received message goes to handler in
    // libmosquitto's network thread as it comes, instead of through the
    // owner's thread (messageReceived), whose queue of IncomingLimit drops
    // the oldest when the owner falls behind. For a taker that is
    // thread-safe, quick and bounded itself (the line's store); it must not
    // call this client.
    using DirectHandler = std::function<void(const QByteArray& topic, const QByteArray& payload)>;
    void setDirectHandler(DirectHandler handler) { m_direct = std::move(handler); }

    // Starts the network thread and the first connection attempt; a broker
    // that is not there yet is tried again and again. False with the reason
    // for what cannot work at all (TLS files, no memory).
    bool start(QString* error);
    // Queues a message; it is never refused. Topics must be valid MQTT topic
    // names: one that libmosquitto refuses is dropped and counted.
    void publish(const QByteArray& topic, const QByteArray& payload, int qos, bool retain, Delivery delivery);
    // Waits up to ms, while connected, for everything queued to be sent and
    // acknowledged. True when nothing is left.
    bool flush(int ms);
    // flush(ms), then a clean disconnect (no last will), then the network
    // thread ends. Nothing is sent afterwards.
    void stop(int ms);

    bool isConnected() const;
    // Whether a connection was ever made since start().
    bool everConnected() const;
    Counts counts() const;
    const CMqttSettings& settings() const { return m_settings; }

signals:
    // Each new connection (true) and each loss of one (false).
    void connectionChanged(bool connected);
    void messageReceived(const QByteArray& topic, const QByteArray& payload);
    // What a person should know: connected, refused, lost, each attempt
    // that failed and why; the same text once until something else happens.
    void notice(const QString& text);

private:
    struct Outgoing
    {
        QByteArray topic;
        QByteArray payload;
        int qos = 0;
        bool retain = false;
        Delivery delivery = Delivery::InOrder;
    };
    struct OnTheWay
    {
        Delivery delivery;
        int qos;
    };

    static void onConnect(mosquitto* mosq, void* self, int rc);
    static void onDisconnect(mosquitto* mosq, void* self, int rc);
    static void onPublish(mosquitto* mosq, void* self, int mid);
    static void onMessage(mosquitto* mosq, void* self, const mosquitto_message* message);
    static void onLog(mosquitto* mosq, void* self, int level, const char* text);

    // The owner's thread: takes what the network thread left and hands
    // queued messages to libmosquitto.
    void takeNews();
    void handOver();
    // Network thread or owner's: notes a text for notice(), once in a row.
    void noteLocked(const QString& text) ZT_REQUIRES(m_mutex);
    // Network thread or owner's: notes an attempt to connect that failed.
    void noteFailedAttemptLocked(const QString& why) ZT_REQUIRES(m_mutex);
    void countDoneLocked(Delivery delivery, bool published) ZT_REQUIRES(m_mutex);
    void wakeOwner();

    const CMqttSettings m_settings;
    const QByteArray m_clientId;
    mosquitto* m_mosq = nullptr;
    std::vector<std::pair<QByteArray, int>> m_subscriptions; // fixed before start()
    bool m_keepSession = false;
    DirectHandler m_direct; // fixed before start()
    bool m_started = false;
    bool m_wasConnected = false;     // as last signalled
    int64_t m_connectionsSeen = 0;   // as last signalled
    CWakeFd m_wake;

    // the mutex protects the fields below; the condition tells flush()
    // that an acknowledgement or a connection change came
    mutable ztMutex m_mutex;
    ztConditionVariable m_changed;
    std::deque<Outgoing> m_inOrder ZT_GUARDED_BY(m_mutex);
    std::map<QByteArray, Outgoing> m_latest ZT_GUARDED_BY(m_mutex);           // by topic, not yet handed over
    std::map<QByteArray, Outgoing> m_retained ZT_GUARDED_BY(m_mutex);         // by topic, the newest value
    std::unordered_map<int, OnTheWay> m_onTheWay ZT_GUARDED_BY(m_mutex);      // by message id
    std::unordered_set<int> m_earlyAcks ZT_GUARDED_BY(m_mutex);               // acknowledged before their id was noted
    std::deque<std::pair<QByteArray, QByteArray>> m_incoming ZT_GUARDED_BY(m_mutex);
    QList<QString> m_notices ZT_GUARDED_BY(m_mutex);
    QString m_lastNotice ZT_GUARDED_BY(m_mutex);
    bool m_connected ZT_GUARDED_BY(m_mutex) = false;
    bool m_wakePending ZT_GUARDED_BY(m_mutex) = false;
    int64_t m_connections ZT_GUARDED_BY(m_mutex) = 0;
    int64_t m_failedAttempts ZT_GUARDED_BY(m_mutex) = 0;  // since the last connection
    bool m_refusalTold ZT_GUARDED_BY(m_mutex) = false;    // the broker's refusal, before the disconnection it brings
    int64_t m_disconnections ZT_GUARDED_BY(m_mutex) = 0;  // a QoS 0 message handed over before one is lost
    Counts m_counts ZT_GUARDED_BY(m_mutex);
};

#endif // CMQTTCLIENT_H
