/*
 * Converts by recursion in both directions. toPython switches on the QVariant's type id; toVariant
 * starts fromPython at depth 0, which tries the Python types in a fixed order. Containers send
 * their elements through the same function, and what fits no case becomes text on the way to
 * Python but an exception on the way back.
 */
#include "PythonValues.h"

#include <QVariantList>
#include <QVariantMap>

#include <limits>
#include <stdexcept>

namespace py = pybind11;

namespace {

QVariant fromPython(py::handle value, int depth)
{
    // The outermost value has depth 0 and each container adds one, so depth 32 still passes and 33
    // throws, long before a list that holds itself could use up the stack.
    if (depth > PythonValues::MaxDepth)
        throw std::invalid_argument("the result is nested deeper than 32 levels");
    if (value.is_none())
        return QVariant();
    // before int: Python's bool is an int
    if (py::isinstance<py::bool_>(value))
        return value.cast<bool>();
    if (py::isinstance<py::int_>(value)) {
        // A number outside 64 bits sets the flag instead of raising a Python error and goes on as
        // a double, with the loss of digits that brings: 2**64 + 1 becomes 18446744073709551616.0.
        // 3000000000 is too large for int and stays whole as a qlonglong.
        int overflow = 0;
        const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
        if (overflow)
            return value.cast<double>();
        if (number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max())
            return int(number);
        return qlonglong(number);
    }
    if (py::isinstance<py::float_>(value))
        return value.cast<double>();
    if (py::isinstance<py::str>(value))
        return QString::fromStdString(value.cast<std::string>());
    if (py::isinstance<py::dict>(value)) {
        QVariantMap map;
        for (const auto item : value.cast<py::dict>())
            map.insert(QString::fromStdString(py::str(item.first).cast<std::string>()),
                       fromPython(item.second, depth + 1));
        return map;
    }
    if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
        QVariantList list;
        for (const py::handle item : value)
            list.append(fromPython(item, depth + 1));
        return list;
    }
    // numpy's arrays and scalars (np.int64, np.float32, np.bool_, ...)
    if (py::hasattr(value, "tolist") && py::hasattr(value, "dtype"))
        return fromPython(value.attr("tolist")(), depth + 1);
    throw std::invalid_argument("inspect returned a value of type "
                                + py::str(value.get_type().attr("__name__")).cast<std::string>()
                                + ", which a result cannot hold");
}

} // namespace

py::object PythonValues::toPython(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
        return py::none();
    case QMetaType::Bool:
        return py::bool_(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return py::int_(value.toLongLong());
    case QMetaType::ULong:
    // Apart from the signed types, since a value above 9223372036854775807 does not fit in
    // toLongLong.
    case QMetaType::ULongLong:
        return py::int_(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return py::float_(value.toDouble());
    case QMetaType::QVariantMap: {
        py::dict dict;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            dict[py::str(it.key().toStdString())] = toPython(it.value());
        return std::move(dict);
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        py::list list;
        // A QStringList's items arrive here as QString variants, which the default case turns into
        // str.
        for (const QVariant& item : value.toList())
            list.append(toPython(item));
        return std::move(list);
    }
    default:
        return py::str(value.toString().toStdString());
    }
}

QVariant PythonValues::toVariant(py::handle value)
{
    return fromPython(value, 0);
}
