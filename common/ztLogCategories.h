#ifndef ZTLOGCATEGORIES_H
#define ZTLOGCATEGORIES_H

// The names of the logging categories of the library and the shipped
// plug-ins: where each defines its category, and what a host's message
// handler compares a line's category with (QMessageLogContext::category).
// A host filters them with QT_LOGGING_RULES, e.g. "zt.config.warning=false"
// or "zt.plugin.*.debug=false".
namespace ztLogCategories {

// the library, one per area (src/util/ztLogging.h)
constexpr char Camera[] = "zt.camera";
constexpr char Intake[] = "zt.intake";
constexpr char Delivery[] = "zt.delivery";
constexpr char Algorithm[] = "zt.algorithm";
constexpr char Config[] = "zt.config";
constexpr char Loader[] = "zt.loader";
constexpr char Core[] = "zt.core";
constexpr char Command[] = "zt.command";

// the shipped plug-ins, one each
constexpr char VirtualCamera[] = "zt.plugin.vcam";
constexpr char AravisCamera[] = "zt.plugin.aravis";
constexpr char SampleAlgorithm[] = "zt.plugin.algorithm";
constexpr char PythonAlgorithm[] = "zt.plugin.python";
constexpr char OnnxAlgorithm[] = "zt.plugin.onnx";

} // namespace ztLogCategories

#endif // ZTLOGCATEGORIES_H
