/*
 * Hands each image to a Python inspect function and turns the dict it returns into the result map.
 * setUp() starts the interpreter and loads the module, and has to succeed before the first image,
 * since inspect() uses the module's gate and objects. For an image, the pixels become a numpy
 * array and the facts about it a meta dict; an exception on the way becomes an error result and a
 * warning. Python objects are touched only while a PythonRuntime::Gil is held, in the destructor
 * too.
 */
#include "CPythonAlgorithm.h"

#include "PythonValues.h"
#include "ztAlgorithmResult.h"

#include "ICameraPlugin.h"
#include "PixelFormatInfo.h"

#include <pybind11/numpy.h>


#include <algorithm>
#include <exception>
#include <iterator>
#include <vector>

namespace py = pybind11;

namespace {

// How numpy sees each pixel format that reaches us whole.
struct ArrayLayout
{
    int pixelFormat;
    int channels; // 1: a 2-D array
    bool wide;    // uint16, else uint8
};

// A format without an entry here is refused by inspect().
const ArrayLayout Layouts[] = {
    {PixelFormat::GRAY8, 1, false},  {PixelFormat::GRAY16, 1, true}, {PixelFormat::RGB24, 3, false},
    {PixelFormat::BGR24, 3, false},  {PixelFormat::RGB32, 4, false}, {PixelFormat::BGR32, 4, false},
};

// The array over image's pixels. Its base owns a copy of the QImage, which
// shares the pixels: they stay valid for as long as Python keeps the array.
py::array pixelArray(const QImage& image, const ArrayLayout& layout, bool writable)
{
    const ssize_t item = layout.wide ? 2 : 1;
    std::vector<ssize_t> shape{image.height(), image.width()};
    // The row stride comes from the image because QImage may pad its rows: RGB24 5 pixels wide has
    // 15 bytes of pixels in a row of 16, giving the shape (height, 5, 3) and the strides (16, 3,
    // 1).
    std::vector<ssize_t> strides{image.bytesPerLine(), item * layout.channels};
    if (layout.channels > 1) {
        shape.push_back(layout.channels);
        strides.push_back(item);
    }
    const py::capsule owner(new QImage(image), [](void* kept) { delete static_cast<QImage*>(kept); });
    py::array array(layout.wide ? py::dtype::of<uint16_t>() : py::dtype::of<uint8_t>(), shape, strides,
                    image.constBits(), owner);
    // The copy belongs to Python alone, so a script can draw on it without changing the host's
    // image.
    if (writable)
        return array.attr("copy")();
    // These pixels are shared with the host, so numpy is made to refuse writing to them.
    array.attr("setflags")(py::arg("write") = false);
    return array;
}

// For failures around the Python call: the text goes in a second time as "ui_error", which the
// plain refusals in inspect() do not have.
QVariantMap failureResult(const QString& text)
{
    QVariantMap result = ztAlgorithmResult::error(text);
    result.insert(QStringLiteral("ui_error"), text);
    return result;
}

} // namespace

CPythonAlgorithm::~CPythonAlgorithm()
{
    // Without a started interpreter there is no lock to take.
    if (!m_started)
        return;
    // the objects go in the host's thread, which needs the lock for them
    PythonRuntime::Gil gil;
    // Emptied while gil is held: the members themselves are destroyed after this body, when the
    // lock has already been given back.
    m_module.inspect = py::object();
    m_module.extraSettings = py::object();
    m_module.jsonLoads = py::object();
}

// False when either the interpreter or the module is not available. m_started stays true when only
// the module fails, so the destructor still releases its objects under the lock.
bool CPythonAlgorithm::setUp(const QString& settingsPath)
{
    QString reason;
    m_started = PythonRuntime::start(reason);
    if (!m_started) {
        PythonRuntime::warnOnce(QStringLiteral("start"),
                                QStringLiteral("The Python algorithm cannot run: %1").arg(reason));
        return false;
    }
    return PythonRuntime::module(settingsPath, m_module);
}

int CPythonAlgorithm::IProcessImage(IImageObject* image)
{
    return ztAlgorithmResult::publish(image, [this, image] { return inspect(image); });
}

QVariantMap CPythonAlgorithm::inspect(IImageObject* image)
{
    // Read-only access shares the pixels of the host's display image.
    const QImage pixels = image->IGetImage();
    if (pixels.isNull())
        return ztAlgorithmResult::error(QStringLiteral("no image"));
    const int pixelFormat = image->IGetFormat();
    const ArrayLayout* layout = std::find_if(std::begin(Layouts), std::end(Layouts),
                                             [pixelFormat](const ArrayLayout& l) { return l.pixelFormat == pixelFormat; });
    // the depth check keeps the array from reaching past the rows
    if (layout == std::end(Layouts) || PixelFormatInfo::bitsPerPixelOf(pixelFormat) != pixels.depth())
        return ztAlgorithmResult::error(QStringLiteral("unsupported pixel format %1").arg(pixelFormat));

    const QString camera = image->IGetCameraKey();
    const QString frame = pixels.text(QStringLiteral("frame"));
    const QVariant* tag = image->IGetVariant();
    // Taken before the Python lock and given back after it, so that any wait at the gate happens
    // without the lock, which the thread inside the gate needs to finish.
    const PythonCallGate::Turn turn(*m_module.gate);
    // Declared outside the try block so that the handlers, which still work with the Python
    // exception, hold the lock as well.
    PythonRuntime::Gil gil;
    try {
        py::dict meta;
        meta["camera"] = camera.toStdString();
        meta["format"] = PixelFormatInfo::find(pixelFormat)->name;
        meta["timestamp_ms"] = image->IGetTimestamp();
        // Text that jsonLoads cannot parse throws, and so fails this image like an error in the
        // script.
        const py::dict frameEntry =
            frame.isEmpty() ? py::dict() : py::dict(m_module.jsonLoads(frame.toStdString()));
        meta["frame"] = frameEntry;
        meta["tag"] = tag ? PythonValues::toPython(*tag) : py::none();
        py::object number = py::none();
        // The tag's number goes first, then the frame's device.frame_id, else None: a tag with
        // number 7 on a frame with frame_id 1200 gives 7. A tag that is not a map converts to an
        // empty one and falls through.
        if (tag && tag->toMap().contains(QStringLiteral("number"))) {
            number = PythonValues::toPython(tag->toMap().value(QStringLiteral("number")));
        } else if (frameEntry.contains("device")) {
            const py::dict device(frameEntry["device"]);
            if (device.contains("frame_id"))
                number = device["frame_id"];
        }
        meta["number"] = number;
        // The same object for each image, not a copy: what a script changes in it is still changed
        // at the next call.
        meta["settings"] = m_module.extraSettings;

        const py::object returned = m_module.inspect(pixelArray(pixels, *layout, m_module.settings.writableImage), meta);
        // The fixed key ties the warning to the kind of mistake, whatever type was returned.
        if (!py::isinstance<py::dict>(returned))
            return failure(image,
                           QStringLiteral("inspect returned %1, not a dict")
                               .arg(QString::fromStdString(py::str(returned.get_type().attr("__name__")))),
                           QStringLiteral("not a dict"), QString());
        return PythonValues::toVariant(returned).toMap();
    } catch (py::error_already_set& e) {
        QString key;
        const QString traceback = PythonRuntime::describe(e, &key);
        // The text after the last line break, where Python puts the exception itself, such as
        // "ValueError: bad shape"; the lines before it go only to the log.
        const QString what = traceback.section(QLatin1Char('\n'), -1);
        return failure(image, what, key, traceback);
    } catch (const std::exception& e) {
        // C++ exceptions, such as a failed pybind11 conversion, have no traceback; their text
        // serves as the key.
        const QString what = QString::fromLocal8Bit(e.what());
        return failure(image, what, what, QString());
    }
}

QVariantMap CPythonAlgorithm::failure(IImageObject* image, const QString& what, const QString& key,
                                      const QString& traceback)
{
    const QString text = QStringLiteral("Python %1.inspect failed on an image of camera %2: %3")
                             .arg(m_module.settings.module, image->IGetCameraKey(), what);
    // The key limits only the warning; the result below is returned for each failing image.
    PythonRuntime::warnOnce(key, traceback.isEmpty() ? text : text + QLatin1Char('\n') + traceback);
    return failureResult(text);
}
