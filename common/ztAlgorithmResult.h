#ifndef ZTALGORITHMRESULT_H
#define ZTALGORITHMRESULT_H

#include "IAlgorithmPlugin.h"

#include <QString>
#include <QVariantMap>

#include <functional>

// The keys every result map of a shipped algorithm plug-in carries beside its
// findings, so that hosts read the maps of every shipped algorithm alike
// (hosts.md). Called from the worker thread that has the image.
namespace ztAlgorithmResult {

// The map of an image that could not be inspected: "verdict" "NG" and
// "error" reason. An image nobody looked at must not pass.
QVariantMap error(const QString& reason);

// Adds "processing_us" (elapsedNs of the inspection), "image_tag" (the host's
// value for the image, as it came, when it attached a valid one: results of
// one camera can arrive out of order when several workers run) and
// "image_key" (the identity the host's display image shares with this
// image: the library may leave out displays of a host that falls behind, so
// counting them does not pair them).
void complete(QVariantMap& result, IImageObject* image, qint64 elapsedNs);

// Publishes inspect()'s map for the image, completed as above; an exception
// from inspect() makes the map error(its what()). Returns the map's
// "defect_count", or -1 without one or when no map could be handed over (no
// memory, or the host threw): nothing leaves the plug-in.
int publish(IImageObject* image, const std::function<QVariantMap()>& inspect);

} // namespace ztAlgorithmResult

#endif // ZTALGORITHMRESULT_H
