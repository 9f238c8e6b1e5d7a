#ifndef LINEFIXTURE_H
#define LINEFIXTURE_H

#include "MosquittoBroker.h"
#include "MqttSubscriber.h"
#include "TempWorkDir.h"

#include <QString>
#include <QStringList>

#include <memory>

// A line for one test: a Mosquitto broker of its own (MosquittoBroker), a
// line client watching what the stations publish (MqttSubscriber), and a
// station's working directory with two small virtual cameras, "top" and
// "side", at a brisk rate, so that a few seconds carry hundreds of results;
// one image worker keeps each camera's results in image order.
//
// The test's thread only.
class LineFixture
{
public:
    // filters: what the watcher subscribes to, none for no watcher; session:
    // the watcher's client id, for a subscription the broker keeps.
    explicit LineFixture(const QStringList& filters = {QStringLiteral("zt/#")},
                         const MosquittoBroker::Options& options = MosquittoBroker::Options(),
                         const QString& session = QString());

    // Starts the broker and the watcher and writes the working directory;
    // false with the reason in error().
    bool start();
    QString error() const { return m_error; }

    MosquittoBroker& broker() { return m_broker; }
    // Only with filters.
    MqttSubscriber& watcher() { return *m_watcher; }
    const TempWorkDir& dir() const { return m_dir; }
    // --workdir, --mqtt and --station of a host that is a station of this line.
    QStringList stationArguments(const QString& station) const;

private:
    MosquittoBroker m_broker;
    std::unique_ptr<MqttSubscriber> m_watcher;
    TempWorkDir m_dir;
    QString m_error;
};

#endif // LINEFIXTURE_H
