#ifndef MQTTSUBSCRIBER_H
#define MQTTSUBSCRIBER_H

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

class MosquittoBroker;

// What a line client sees: the broker's own command-line subscriber,
// mosquitto_sub, on some topic filters, with every message it got. A client
// of its own, so that the tests do not judge our MQTT code by itself.
//
// The test's thread only.
class MqttSubscriber
{
public:
    struct Message
    {
        bool retained = false;
        QByteArray topic;
        QByteArray payload;
    };

    // session: a client id whose subscription the broker keeps while it is
    // away (QoS 1, no clean session), so nothing sent meanwhile is missed.
    MqttSubscriber(MosquittoBroker& broker, const QStringList& filters, const QString& session = QString());
    ~MqttSubscriber();

    // Starts it and waits until it is subscribed (a probe came through).
    bool start();
    // Publishes probes until one comes back through the broker. By then the
    // broker has read what this subscriber sent before the call, its
    // acknowledgements of the messages received so far among it: a broker
    // stopped before would deliver those again after a restart.
    bool probe();
    QList<Message> messages();
    // The payloads on that topic, in arrival order.
    QList<QByteArray> payloads(const QByteArray& topic);
    // The newest payload on that topic as a JSON object; empty without one.
    QJsonObject lastJson(const QByteArray& topic);
    QString error() const { return m_error; }

    // mosquitto_pub: one message to the broker; false with the reason.
    static bool publish(MosquittoBroker& broker, const QByteArray& topic, const QByteArray& payload,
                        bool retain = false, QString* error = nullptr);
    // mosquitto_pub -l: one message a payload, in order, from one client as
    // fast as the broker takes them; payloads hold no line break.
    static bool publishAll(MosquittoBroker& broker, const QByteArray& topic, const QList<QByteArray>& payloads,
                           QString* error = nullptr);

private:
    void read();

    MosquittoBroker& m_broker;
    const QStringList m_filters;
    const QString m_session;
    const QByteArray m_probeTopic;
    int m_probes = 0;
    QProcess m_process;
    QByteArray m_pending; // an unfinished line
    QList<Message> m_messages;
    QString m_error;
};

#endif // MQTTSUBSCRIBER_H
