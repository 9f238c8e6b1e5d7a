#ifndef ZTLOGGING_H
#define ZTLOGGING_H

#include "ztLogOrigin.h"

#include <QLoggingCategory>

// The library's logging categories, one per area, so that a host can turn
// one area's lines off or its debug on (QT_LOGGING_RULES="zt.intake.debug=true").
// Every category is on at every level unless a rule says otherwise, so with
// no rules every line appears as it would without categories. Their names
// are in common/ztLogCategories.h, which the hosts share.

// "zt.camera": the pool's calls into cameras and their refusals
Q_DECLARE_LOGGING_CATEGORY(lcCamera)
// "zt.intake": frames pushed and discarded, the image queue's limit
Q_DECLARE_LOGGING_CATEGORY(lcIntake)
// "zt.delivery": the deliveries to the host's thread
Q_DECLARE_LOGGING_CATEGORY(lcDelivery)
// "zt.algorithm": the algorithm host and the image workers' calls into it
Q_DECLARE_LOGGING_CATEGORY(lcAlgorithm)
// "zt.config": camera.json and the library's settings file
Q_DECLARE_LOGGING_CATEGORY(lcConfig)
// "zt.loader": finding and loading plug-in files
Q_DECLARE_LOGGING_CATEGORY(lcLoader)
// "zt.core": the controller itself: calls from the wrong thread, stop
Q_DECLARE_LOGGING_CATEGORY(lcCore)
// "zt.command": the queued camera commands and the command thread
Q_DECLARE_LOGGING_CATEGORY(lcCommand)

#endif // ZTLOGGING_H
