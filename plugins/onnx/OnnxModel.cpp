#include "OnnxModel.h"

#include "ztLogCategories.h"
#include "ztLogOrigin.h"
#include "ztMutex.h"

#include <opencv2/dnn.hpp>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(lcOnnx, ztLogCategories::OnnxAlgorithm)

// What the last reading of a settings file was of, and what it gave.
struct LastReading
{
    bool done = false;
    QString settingsPath;
    JsonFileContent settingsContent;
    qint64 modelSize = -1;
    QDateTime modelModified;
    OnnxModel::Reading reading;

    // Whether this reading was of the same files as they are now.
    bool matches(const QString& path, const JsonFileContent& content, qint64 size, const QDateTime& modified) const
    {
        return done && settingsPath == path && settingsContent.exists == content.exists
               && settingsContent.problem == content.problem && settingsContent.object == content.object
               && modelSize == size && modelModified == modified;
    }
};

// Far more settings files than a station names: beyond it the readings
// are forgotten, and read again when asked for.
const int MaxReadings = 64;

struct Readings
{
    // the mutex protects last; objects are made in the workers' threads
    ztMutex mutex;
    QHash<QString, LastReading> last ZT_GUARDED_BY(mutex); // by settings file
};
Readings readings;

// The model's bytes, or why not.
OnnxModel::Reading readModel(const OnnxSettings& settings)
{
    OnnxModel::Reading reading{settings, nullptr, settings.problem};
    if (!reading.failure.isEmpty())
        return reading;
    const QFileInfo info(settings.model);
    QFile file(settings.model);
    if (!info.exists()) {
        reading.failure = QStringLiteral("%1 does not exist").arg(settings.model);
    } else if (!info.isFile()) {
        reading.failure = QStringLiteral("%1 is not a regular file").arg(settings.model);
    } else if (info.size() > OnnxModel::MaxModelBytes) {
        reading.failure = QStringLiteral("%1 is larger than 1 GiB").arg(settings.model);
    } else if (!file.open(QIODevice::ReadOnly)) {
        reading.failure = QStringLiteral("%1 cannot be read (%2)").arg(settings.model, file.errorString());
    } else {
        const QByteArray content = file.readAll();
        auto bytes = std::make_shared<std::vector<unsigned char>>(content.begin(), content.end());
        // OpenCV's own reason for a model it cannot run, before any worker
        // needs it
        try {
            cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(bytes->data()), bytes->size());
            reading.bytes = bytes;
        } catch (const cv::Exception& e) {
            // OpenCV's reason comes as lines, each "> "-led
            QString reason = QString::fromStdString(e.err);
            reason.replace(QLatin1String("\n> "), QLatin1String(" ")).replace(QLatin1Char('\n'), QLatin1Char(' '));
            reading.failure = QStringLiteral("OpenCV %1 cannot load %2: %3")
                                  .arg(QString::fromLatin1(CV_VERSION), settings.model, reason.simplified());
        } catch (const std::exception& e) {
            reading.failure = QStringLiteral("OpenCV %1 cannot load %2: %3")
                                  .arg(QString::fromLatin1(CV_VERSION), settings.model, QString::fromLocal8Bit(e.what()));
        }
    }
    return reading;
}

} // namespace

OnnxModel::Reading OnnxModel::read(const QString& settingsPath)
{
    const JsonFileContent content = readJsonFile(settingsPath);
    // the model file named by the content, as the settings will name it
    const QFileInfo model(content.object.value(QStringLiteral("model")).toString());
    // Held while the model is read and checked: the workers that start
    // meanwhile wait for that reading instead of making their own, and
    // warning again.
    ztMutexLocker lock(readings.mutex);
    const qint64 modelSize = model.exists() ? model.size() : -1;
    if (readings.last.value(settingsPath).matches(settingsPath, content, modelSize, model.lastModified()))
        return readings.last.value(settingsPath).reading;
    Reading reading = readModel(OnnxSettings::read(settingsPath, content));
    if (!reading.failure.isEmpty() && reading.settings.problem.isEmpty())
        qCWarning(lcOnnx).noquote().nospace()
            << ztLogOrigin("vxAlgorithm_onnx")
                   .after(QStringLiteral("The ONNX algorithm refuses its model, its images are not inspected: %1")
                              .arg(reading.failure));
    if (readings.last.size() >= MaxReadings)
        readings.last.clear();
    readings.last.insert(settingsPath, LastReading{true, settingsPath, content, modelSize, model.lastModified(), reading});
    return reading;
}
