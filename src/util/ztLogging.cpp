/*
 * Defines the category objects that ztLogging.h declares, each named by its constant in
 * ztLogCategories; one declared but not defined fails to link once used.
 */
#include "ztLogging.h"

#include "ztLogCategories.h"

Q_LOGGING_CATEGORY(lcCamera, ztLogCategories::Camera)
Q_LOGGING_CATEGORY(lcIntake, ztLogCategories::Intake)
Q_LOGGING_CATEGORY(lcDelivery, ztLogCategories::Delivery)
Q_LOGGING_CATEGORY(lcAlgorithm, ztLogCategories::Algorithm)
Q_LOGGING_CATEGORY(lcConfig, ztLogCategories::Config)
Q_LOGGING_CATEGORY(lcLoader, ztLogCategories::Loader)
Q_LOGGING_CATEGORY(lcCore, ztLogCategories::Core)
Q_LOGGING_CATEGORY(lcCommand, ztLogCategories::Command)
