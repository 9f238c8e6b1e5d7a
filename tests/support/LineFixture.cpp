/*
 * Brings up a test line in order of dependence: the broker, the watcher that connects to it, then
 * the station's four configuration files. The first failure ends start() with its reason in
 * m_error. Take stationArguments() after start(), as the broker's URL has no real port before.
 */
#include "LineFixture.h"

LineFixture::LineFixture(const QStringList& filters, const MosquittoBroker::Options& options, const QString& session)
    : m_broker(options)
{
    // Without filters m_watcher stays null, which start() checks.
    if (!filters.isEmpty())
        m_watcher = std::make_unique<MqttSubscriber>(m_broker, filters, session);
}

bool LineFixture::start()
{
    if (!m_broker.start()) {
        m_error = m_broker.error();
        return false;
    }
    if (m_watcher && !m_watcher->start()) {
        m_error = m_watcher->error();
        return false;
    }
    // The camera_file entries name the two files written next, so paths must change together. At
    // 60 and 40 fps the cameras ask for 100 images a second.
    const bool written =
        m_dir.writeFile(QStringLiteral("config/camera.json"), R"({"devices": {
            "top": {"id": 1, "type": 100, "width": 320, "height": 240, "format": "GRAY8",
                    "camera_file": "config/vcam-top.json"},
            "side": {"id": 2, "type": 100, "width": 320, "height": 240, "format": "GRAY8",
                     "camera_file": "config/vcam-side.json"}}})")
        && m_dir.writeFile(QStringLiteral("config/vcam-top.json"), R"({"fps": 60, "defect_rate": 0.5, "seed": 3})")
        && m_dir.writeFile(QStringLiteral("config/vcam-side.json"), R"({"fps": 40, "defect_rate": 0.5, "seed": 4})")
        && m_dir.writeFile(QStringLiteral("config/corectrl.json"), R"({"core_setting": {"image_threads": 1}})");
    if (!written) {
        m_error = QStringLiteral("cannot write the station's configuration into %1").arg(m_dir.path());
        return false;
    }
    return true;
}

QStringList LineFixture::stationArguments(const QString& station) const
{
    return {QStringLiteral("--workdir"), m_dir.path(), QStringLiteral("--mqtt"), m_broker.url(),
            QStringLiteral("--station"), station};
}
