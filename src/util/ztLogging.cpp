#include "ztLogging.h"

Q_LOGGING_CATEGORY(lcCamera, "zt.camera")
Q_LOGGING_CATEGORY(lcIntake, "zt.intake")
Q_LOGGING_CATEGORY(lcDelivery, "zt.delivery")
Q_LOGGING_CATEGORY(lcAlgorithm, "zt.algorithm")
Q_LOGGING_CATEGORY(lcConfig, "zt.config")
Q_LOGGING_CATEGORY(lcLoader, "zt.loader")
Q_LOGGING_CATEGORY(lcCore, "zt.core")
