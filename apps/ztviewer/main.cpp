// ztviewer, the live inspection viewer of ztCoreCtrl: a tile per camera of a
// working directory's config/, with its newest image, defects and verdict,
// its state and controls, and the results and yield of the line.
#include "CLineStation.h"
#include "CViewerWindow.h"
#include "HostOptions.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

namespace {

// Shown by --help. The exit statuses at its end are the values of ExitStatus, so the two have to
// change together.
const char* const Description =
    "Shows the cameras that DIR/config/camera.json lists, run through ztCoreCtrl\n"
    "and its algorithm: a tile per camera with its newest image, the defects its\n"
    "result found boxed (dark in red, bright in blue) and an OK/NG badge, its\n"
    "state and counts, and buttons for the camera's commands. Double-click a\n"
    "tile to inspect its image. Below: the newest results and the NG rate per\n"
    "minute of each camera.\n"
    "\n"
    "The library and the plug-ins are found as zthost finds them: libztCoreCtrl.so\n"
    "from ../lib beside ztviewer, the build tree, or the system's loader; the\n"
    "camera plug-ins (libvxCam_<type>.so) and the algorithm (libvxAlgorithm.so)\n"
    "by name, so their folder belongs on LD_LIBRARY_PATH.\n"
    "\n"
    "With --mqtt it is a station of the line as zthost is: every result, each\n"
    "camera's state and counts, and \"online\" or \"offline\" go to the broker\n"
    "under zt/STATION/, and with --mqtt-commands the line's commands drive the\n"
    "cameras; the status bar shows the broker's state and the queue.\n"
    "\n"
    "Every record the station emits is kept in its history as zthost keeps it,\n"
    "DIR/out/history.sqlite unless --history says otherwise; zthost history asks it.\n"
    "\n"
    "Exit status: 0 done, 1 bad options or working directory, 2 the library\n"
    "cannot be loaded, 4 the screenshot cannot be written, 7 --mqtt was given and\n"
    "the broker was never reached (each failed attempt is told with its reason),\n"
    "8 no algorithm can be loaded, so no image would be inspected, and\n"
    "--no-algorithm was not given.";

enum ExitStatus { ExitOk = 0, ExitSetup = 1, ExitNoLibrary = 2, ExitScreenshot = 4, ExitNoBroker = 7, ExitNoAlgorithm = 8 };

} // namespace

// Gathers the options into one ViewerOptions, starts the window with them and shows it only when
// that worked; a failed start ends with a status instead. The session is reached through the
// window both after a failed start and after the event loop, so the window lives until main
// returns.
int main(int argc, char* argv[])
{
    // Comes before the parser and any widget: process() takes its arguments from the application,
    // and Qt allows no widget without one.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ztviewer"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(Description));
    parser.addHelpOption();
    // Each part adds its own options here and reads them back in its fromParser() below. All have
    // to be added before process(), which ends the program on an option it does not know.
    HostOptions::addTo(parser);
    CLineStation::addOptions(parser);
    CStationMetrics::addOptions(parser);
    CStationHistory::addOptions(parser);
    CStationRecorder::addOptions(parser);
    CPlcStation::addOptions(parser);
    HostOptions::addSeconds(parser);
    parser.addOption({QStringLiteral("screenshot"), QStringLiteral("Just before quitting, save the whole window to FILE as PNG."),
                      QStringLiteral("FILE")});
    parser.process(app);
    // The parser itself accepts stray words, so a value whose option was forgotten would otherwise
    // be ignored silently.
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "ztviewer: unexpected argument \"%s\"; see --help\n",
                     qPrintable(parser.positionalArguments().first()));
        return ExitSetup;
    }

    ViewerOptions options;
    QString error;
    if (!HostOptions::seconds(parser, &options.seconds, &error)) {
        std::fprintf(stderr, "ztviewer: %s\n", qPrintable(error));
        return ExitSetup;
    }
    options.workdir = HostOptions::workdir(parser);
    options.library = HostOptions::library(parser);
    options.screenshot = HostOptions::absolute(parser.value(QStringLiteral("screenshot")));
    options.verbose = HostOptions::verbose(parser);
    options.withoutAlgorithm = HostOptions::withoutAlgorithm(parser);
    options.partsFile = HostOptions::partsFile(parser);
    // The chain stops at the first part that refuses its options, so error is the reason of that
    // part and the later ones are not read.
    if (!CLineStation::fromParser(parser, options.line, &error)
        || !CStationMetrics::fromParser(parser, options.metrics, &error)
        || !CStationHistory::fromParser(parser, options.history, &error)
        || !CStationRecorder::fromParser(parser, options.record, &error)
        || !CPlcStation::fromParser(parser, options.plc, &error)) {
        std::fprintf(stderr, "ztviewer: %s\n", qPrintable(error));
        return ExitSetup;
    }
    // Copied from the line's options, so it has to follow their fromParser() above.
    options.station = options.line.station.station;

    CViewerWindow window;
    if (!window.start(options, &error)) {
        std::fprintf(stderr, "ztviewer: %s\n", qPrintable(error));
        // a scripted run has nobody to click the box away
        if (options.seconds <= 0)
            QMessageBox::critical(nullptr, QStringLiteral("ztviewer"), error);
        // Asked only after a failed start. A library that does not load and one that does not
        // initialise share status 2; a failure without a case of its own counts as setup, status
        // 1.
        switch (window.session()->failure()) {
        case CCoreSession::LibraryFailure:
        case CCoreSession::InitFailure:
            return ExitNoLibrary;
        case CCoreSession::AlgorithmFailure:
            return ExitNoAlgorithm;
        default:
            return ExitSetup;
        }
    }
    window.resize(1400, 900);
    window.show();

    // Written by the timer's function below, which holds it by reference; that is valid because
    // exec() returns before main's variables end.
    int status = ExitOk;
    if (options.seconds > 0) {
        // The window is the timer's context, so the function runs in its thread and is dropped if
        // the window goes first. Without a positive number of seconds no timer is set, and the
        // loop runs until the window is closed.
        QTimer::singleShot(int(options.seconds * 1000), &window, [&]() {
            if (!options.screenshot.isEmpty()) {
                // Grabbed while the event loop and the session still run, so the picture shows the
                // live window. A failed save changes only the exit status; the program quits all
                // the same.
                if (window.grab().save(options.screenshot, "PNG"))
                    std::printf("screenshot: %s\n", qPrintable(options.screenshot));
                else {
                    std::fprintf(stderr, "ztviewer: cannot write the screenshot %s\n", qPrintable(options.screenshot));
                    status = ExitScreenshot;
                }
            }
            QApplication::quit();
        });
    }
    QApplication::exec();
    window.stop();
    // A failed screenshot takes precedence: when the broker was never reached either, the status
    // is 4 and not 7.
    if (status == ExitOk && window.session()->brokerNeverReached())
        status = ExitNoBroker;
    return status;
}
