// zthost, the reference host of ztCoreCtrl: runs the cameras of a working
// directory's config/ through the library and reports what comes back.
#include "CCoreLibrary.h"
#include "CHostSession.h"
#include "CSetupCheck.h"
#include "HistoryCommand.h"
#include "HostOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <limits>

namespace {

// One string, joined by the compiler from its lines, so each line needs its own \n. The exit
// statuses are spelled out as numbers here and must be kept in step with the Exit constants of
// CHostSession.
const char* const Description =
    "Runs the cameras that DIR/config/camera.json lists through ztCoreCtrl and its\n"
    "algorithm, and reports what comes back: a live status line per camera on a\n"
    "terminal (one line a second otherwise), then a summary per camera. It runs\n"
    "until --seconds or --frames says, or until Ctrl+C or SIGTERM, and stops\n"
    "cleanly either way.\n"
    "\n"
    "Each camera's images are numbered from 0 as they arrive. The number goes\n"
    "with the image to the algorithm (ImageVariantFunc), and a result is taken\n"
    "for the image whose number the algorithm hands back in it as \"image_tag\",\n"
    "as the shipped one does. A result without it is taken for the camera's\n"
    "next image in arrival order, which is exact only with one image worker\n"
    "(image_threads 1 in config/corectrl.json).\n"
    "\n"
    "With a parts file (DIR/config/parts.json, or --parts FILE) the results of the\n"
    "cameras that see one part are put together into one record per part: each\n"
    "camera's verdict and defects, NG if any says NG, incomplete naming the cameras\n"
    "without a result. The results file holds it as a line of its own,\n"
    "{\"part\": {...}}, and with --mqtt it goes to zt/STATION/part.\n"
    "\n"
    "The library is libztCoreCtrl.so from ../lib beside zthost, the build tree, or\n"
    "the system's loader; it loads the camera plug-ins (libvxCam_<type>.so) and the\n"
    "algorithm (libvxAlgorithm.so) from its plug-in folder (ztCoreCtrl/plugins\n"
    "below its own), LD_LIBRARY_PATH, the system's library folders, the folder\n"
    "they were installed into, or its own folder, in that order (--list-plugins\n"
    "shows what it finds). Relative paths of the options\n"
    "are taken from the directory zthost is started in.\n"
    "\n"
    "With --mqtt it is a station of the line: it publishes under zt/STATION/ every\n"
    "result (CAMERA/result, as in the results file), each camera's state when it\n"
    "changes (CAMERA/state, retained), each camera's counts once a second\n"
    "(CAMERA/stats), and \"online\" or \"offline\" (status, retained; \"offline\" is\n"
    "also the last will). The broker never holds the cameras up: at most\n"
    "--mqtt-queue results wait for it, beyond that the oldest are dropped and\n"
    "counted. With --mqtt-commands it takes {\"cmd\": \"open\"|\"close\"|\"start\"|\n"
    "\"stop\"|\"trigger\"} and {\"set\": {\"exposure\": N, \"gain\": N}} on CAMERA/cmd;\n"
    "what it refuses is answered on zt/STATION/error. The password is read from\n"
    "--mqtt-password-file or ZT_MQTT_PASSWORD, never from the command line.\n"
    "\n"
    "Every record the station emits is kept in its history, DIR/out/history.sqlite\n"
    "(--history FILE elsewhere, --history none not at all), written by a thread of\n"
    "its own that the cameras never wait for, for 30 days or 2 GB at most\n"
    "(--history-keep, --history-max); zthost history ... asks it (zthost history\n"
    "--help tells how).\n"
    "\n"
    "Exit status: 0 done, 1 bad options or output paths, 2 the library cannot be\n"
    "loaded, 3 no camera reached Running, 4 results or snapshots could not all be\n"
    "written (the summary says how many lines the results file holds), 5 --check\n"
    "or --list-plugins found a problem, 6 some cameras reached Running but not all\n"
    "(each other one is named with the first warning about it, the cause, and the\n"
    "last when another), 7 --mqtt was given\n"
    "and the broker was never reached (each failed attempt is told with its\n"
    "reason), 8 no algorithm can be loaded, so no image would be inspected, and\n"
    "--no-algorithm was not given. Of 4, 7 and 6, the first that applies is\n"
    "given, in that order.";

// False, with the reason printed, for a value that is there but no whole
// number of 1 or more; a default counts as given.
template <typename Int>
bool count(QCommandLineParser& parser, const QString& name, Int& value)
{
    // value() gives the option's default when the user did not give the option. So snapshot-every
    // arrives here as "50" and is checked like any other text, while frames, which has no default,
    // arrives empty and leaves value as the caller set it.
    const QString text = parser.value(name);
    if (text.isEmpty())
        return true;
    bool ok = false;
    // The whole text must be a number: "12x" and "1.5" leave ok false. Reading into 64 bits first
    // allows the comparison with Int's largest value before narrowing; for a 32-bit Int,
    // 3000000000 is refused here instead of wrapping to another number.
    const qlonglong number = text.toLongLong(&ok);
    if (ok && number >= 1 && number <= std::numeric_limits<Int>::max()) {
        value = Int(number);
        return true;
    }
    // The message is printed here, so a caller has nothing to add; value keeps what it held
    // before.
    std::fprintf(stderr, "zthost: --%s wants a whole number of 1 or more, not \"%s\"\n", qPrintable(name),
                 qPrintable(text));
    return false;
}

// zthost's version, then the version and file of the library it would run.
int printVersions(const QString& libraryFile)
{
    // Printed before the library is loaded, so zthost's own version is told even when the load
    // fails.
    std::printf("zthost %s\n", ZTHOST_VERSION);
    CCoreLibrary library;
    if (!library.load(libraryFile)) {
        std::fprintf(stderr, "zthost: %s\n", qPrintable(library.failure()));
        return CHostSession::ExitNoLibrary;
    }
    // library.version() yields a function pointer, null when the library has no such function; the
    // second pair of brackets calls it. A null pointer and a null string both end in the
    // replacement text below, so printf never gets a null for %s.
    const char* version = library.version() ? library.version()() : nullptr;
    std::printf("ztCoreCtrl %s (%s)\n", version ? version : "older than 0.2, without Lib_CoreCtrl_Version",
                qPrintable(library.fileName()));
    return CHostSession::ExitOk;
}

} // namespace

int main(int argc, char* argv[])
{
    // Must exist before the arguments are read through Qt, here and in HistoryCommand. Being
    // declared first, it is also destroyed last, after the session.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zthost"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZTHOST_VERSION));
    // Looked for ahead of the parser below, which does not know the history options and would
    // refuse them. The word counts just as the first argument: "zthost --check history" goes on to
    // the parser and ends as an unexpected argument.
    if (argc > 1 && qstrcmp(argv[1], "history") == 0) {
        QStringList arguments = QCoreApplication::arguments();
        // Takes the word itself out, leaving the program's name first as run() expects: "zthost
        // history --part 7" becomes "zthost --part 7".
        arguments.removeAt(1);
        return HistoryCommand::run(arguments);
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(Description));
    parser.addHelpOption();
    HostOptions::addTo(parser);
    HostOptions::addSeconds(parser);
    // Entries with a third string take a value and are read with value(); those without, such as
    // version and check, are switches asked with isSet(). The names are repeated as literals
    // further down, and Qt answers an undefined name with a warning and an empty value, so rename
    // both together.
    parser.addOptions({
        {QStringLiteral("frames"), QStringLiteral("Stop once N images, all cameras together, have results."),
         QStringLiteral("N")},
        {QStringLiteral("results"), QStringLiteral("Append every result, part and lost trigger to FILE, one JSON record a line, each run after its "
                        "own station record; the file is never truncated."),
         QStringLiteral("FILE")},
        {QStringLiteral("snapshots"),
         QStringLiteral("Save display images with their defects boxed as PNG, into a folder of each run's own in DIR."),
         QStringLiteral("DIR")},
        {QStringLiteral("snapshot-every"), QStringLiteral("Save one in N images of each camera (default 50)."),
         QStringLiteral("N"), QStringLiteral("50")},
        {QStringLiteral("trigger-every"),
         QStringLiteral("Trigger every camera by software every MS milliseconds, through the library's queued "
                        "trigger; cameras not in software-trigger mode ignore it. At least 50 ms per camera."),
         QStringLiteral("MS")},
        {QStringLiteral("version"), QStringLiteral("Print the versions of zthost and of the library it finds, and exit.")},
        {QStringLiteral("list-plugins"),
         QStringLiteral("List the camera plug-ins and the algorithm the library would load, with the devices each "
                        "camera plug-in lists, and exit.")},
        {QStringLiteral("allow-discovery"),
         QStringLiteral("With --list-plugins: list GigE devices outside a private network namespace too (discovery "
                        "broadcasts on every network interface).")},
        {QStringLiteral("check"),
         QStringLiteral("Read DIR's configuration, print every warning, say which cameras would load, and exit; "
                        "opens no camera, writes nothing.")},
    });
    // Each of these classes declares its own options here and reads them back in its fromParser()
    // below. They must all be added before process(), which ends the program at an option it does
    // not know.
    CLineStation::addOptions(parser);
    CStationMetrics::addOptions(parser);
    CStationHistory::addOptions(parser);
    CStationRecorder::addOptions(parser);
    CPlcStation::addOptions(parser);
    // Returns only for a command line it could parse; --help and unknown options end the program
    // inside it.
    parser.process(app);
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "zthost: unexpected argument \"%s\"; see --help\n",
                     qPrintable(parser.positionalArguments().first()));
        return CHostSession::ExitSetup;
    }

    const QString library = HostOptions::library(parser);
    // The three switches that answer and exit are tested in this order, so with several given the
    // first one here wins: --check --version prints the versions. They return before the run's own
    // numbers are checked, so --check --frames 0 does not complain about the 0.
    if (parser.isSet(QStringLiteral("version")))
        return printVersions(library);
    if (parser.isSet(QStringLiteral("list-plugins")))
        return CSetupCheck(HostOptions::verbose(parser)).listPlugins(library, parser.isSet(QStringLiteral("allow-discovery")));
    if (parser.isSet(QStringLiteral("check")))
        return CSetupCheck(HostOptions::verbose(parser))
            .check(HostOptions::workdir(parser), library);

    CHostSession::Options options;
    QString error;
    // seconds() hands its reason back in error and leaves the printing to this place, unlike
    // count() below.
    if (!HostOptions::seconds(parser, &options.seconds, &error)) {
        std::fprintf(stderr, "zthost: %s\n", qPrintable(error));
        return CHostSession::ExitSetup;
    }
    // The chain stops at the first bad value, so the user sees one message at a time. No text is
    // printed here because count() has already done it.
    if (!count(parser, QStringLiteral("frames"), options.frames)
        || !count(parser, QStringLiteral("snapshot-every"), options.snapshotEvery)
        || !count(parser, QStringLiteral("trigger-every"), options.triggerEveryMs))
        return CHostSession::ExitSetup;
    options.workdir = HostOptions::workdir(parser);
    options.library = library;
    // Both stay optional: without the option, value() is empty and that is what absolute() is
    // given.
    options.results = HostOptions::absolute(parser.value(QStringLiteral("results")));
    options.snapshots = HostOptions::absolute(parser.value(QStringLiteral("snapshots")));
    options.verbose = HostOptions::verbose(parser);
    options.withoutAlgorithm = HostOptions::withoutAlgorithm(parser);
    options.partsFile = HostOptions::partsFile(parser);
    // Each call fills its own part of options. The first one that fails ends the chain, so error
    // holds the reason of that one and the classes after it are not asked.
    if (!CLineStation::fromParser(parser, options.line, &error)
        || !CStationMetrics::fromParser(parser, options.metrics, &error)
        || !CStationHistory::fromParser(parser, options.history, &error)
        || !CStationRecorder::fromParser(parser, options.record, &error)
        || !CPlcStation::fromParser(parser, options.plc, &error)) {
        std::fprintf(stderr, "zthost: %s\n", qPrintable(error));
        return CHostSession::ExitSetup;
    }
    // The station's name is read as one of the line's options, so this copy has to follow
    // CLineStation::fromParser(); made earlier, it would take the value from before the command
    // line was read.
    options.station = options.line.station.station;

    // Built last, when options is complete, since the session gets it in its constructor. What
    // run() returns becomes the exit status of the process.
    CHostSession session(options);
    return session.run();
}
