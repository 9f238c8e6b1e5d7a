#ifndef HOSTRESULTRATE_H
#define HOSTRESULTRATE_H

// What an option of zthost costs its inspection rate: zthost on one virtual
// camera that pushes far more images than two workers can inspect
// (2048x1536 at up to 1000 a second), so the rate is what the machine
// manages; results per second with the option's arguments and without, in
// rounds of the same length, each way first in every other round, and the
// cost as the difference of the medians. ZTHOST_PROGRAM names zthost.

#include "TempWorkDir.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace HostResultRate {

inline bool writeStation(const TempWorkDir& dir)
{
    return dir.writeFile(QStringLiteral("config/camera.json"),
                         R"({"devices": {"area": {"id": 1, "type": 100, "width": 2048, "height": 1536,
                             "format": "GRAY8", "camera_file": "config/vcam.json"}}})")
           && dir.writeFile(QStringLiteral("config/vcam.json"), R"({"fps": 1000, "defect_rate": 0.5, "seed": 5})")
           && dir.writeFile(QStringLiteral("config/algorithm.json"),
                            R"({"dark_threshold": 40, "bright_threshold": 40, "min_area": 4,
                                "background_kernel": 51, "max_defects": 0})")
           && dir.writeFile(QStringLiteral("config/corectrl.json"), R"({"core_setting": {"image_threads": 2}})");
}

// zthost's results per second over one round; 0 when it failed.
inline double inspectionRate(const TempWorkDir& dir, const QStringList& extra, int seconds)
{
    QProcess host;
    host.start(QStringLiteral(ZTHOST_PROGRAM),
               QStringList{QStringLiteral("--workdir"), dir.path(), QStringLiteral("--seconds"),
                           QString::number(seconds)}
                   + extra);
    if (!host.waitForFinished(seconds * 1000 + 60000) || host.exitCode() != 0) {
        std::fprintf(stderr, "zthost failed: %s\n", host.readAllStandardError().constData());
        return 0;
    }
    const QString out = QString::fromLocal8Bit(host.readAllStandardOutput());
    const QRegularExpressionMatch time = QRegularExpression(QStringLiteral("Summary after ([0-9.]+) s")).match(out);
    const QRegularExpressionMatch all =
        QRegularExpression(QStringLiteral("^all\\s+(\\d+)\\s+(\\d+)"), QRegularExpression::MultilineOption).match(out);
    if (!time.hasMatch() || !all.hasMatch())
        return 0;
    return all.captured(2).toDouble() / time.captured(1).toDouble();
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Prints each round and the medians; off and on: zthost's arguments each
// way, what: the option's name in the lines.
inline void compare(const QStringList& off, const QStringList& on, const char* what, int rounds, int seconds)
{
    TempWorkDir dir;
    if (!writeStation(dir))
        return;
    std::vector<double> without;
    std::vector<double> with;
    std::printf("zthost inspection rate, %d rounds of %d s each way\n", rounds, seconds);
    for (int round = 0; round < rounds; ++round) {
        // each way first in every other round, so that neither gains from going second
        if (round % 2 == 0) {
            without.push_back(inspectionRate(dir, off, seconds));
            with.push_back(inspectionRate(dir, on, seconds));
        } else {
            with.push_back(inspectionRate(dir, on, seconds));
            without.push_back(inspectionRate(dir, off, seconds));
        }
        std::printf("  round %d: %7.1f results/s without %s, %7.1f with\n", round + 1, without.back(), what,
                    with.back());
    }
    const double a = median(without);
    const double b = median(with);
    std::printf("  median: %.1f without, %.1f with: %s costs %.1f %% of the inspection rate\n", a, b, what,
                a > 0 ? 100.0 * (a - b) / a : 0.0);
}

} // namespace HostResultRate

#endif // HOSTRESULTRATE_H
