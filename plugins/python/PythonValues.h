#ifndef PYTHONVALUES_H
#define PYTHONVALUES_H

#include <pybind11/pybind11.h>

#include <QVariant>

// Qt's values and Python's, both ways, for meta and for the returned dict.
// The GIL held; one thread at a time per value.
namespace PythonValues {

// Maps, lists, texts, whole and other numbers, booleans and nulls; anything
// else as its text.
pybind11::object toPython(const QVariant& value);

// dict (keys taken as their text), list and tuple, str, int, float, bool,
// None, and numpy's arrays and scalars (through their tolist()). Throws
// std::invalid_argument naming what else it met, or a nesting deeper than
// MaxDepth (a dict that holds itself).
QVariant toVariant(pybind11::handle value);
constexpr int MaxDepth = 32;

} // namespace PythonValues

#endif // PYTHONVALUES_H
