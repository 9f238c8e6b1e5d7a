// ztreplay: every image of a recording through an algorithm build, as the
// station runs it, and what changed against another build, a results file or
// the verdicts recorded.
#include "CBuildRun.h"
#include "CChangeExport.h"
#include "ComparisonReport.h"
#include "ReplayResults.h"
#include "ResultComparison.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Shown by --help through setApplicationDescription. main reads it with fromLatin1, so the text
// has to stay within Latin-1. The exit statuses it lists are the values of Exit below, so the two
// must change together.
const char* const Description =
    "Runs every image of the recording DIR (docs/recording.md) through the algorithm\n"
    "build A.so, through the library as a station runs it (a virtual camera per\n"
    "recorded camera playing it as fast as the image workers take the images, one\n"
    "worker per processor), and prints what changed against the reference: the\n"
    "build --against B.so run the same way, a results file (--against-results: one\n"
    "of ztreplay's --results, or a station's results file), or else the verdicts\n"
    "the recording holds. It lists the images whose verdict changed, with both\n"
    "defect lists side by side, the images whose defects moved or changed size by\n"
    "more than --tolerance pixels, came or went, and a summary: images and changes\n"
    "per camera, and the time per image of each build (in the algorithm, and over\n"
    "the run on every worker).\n"
    "\n"
    "Each build runs in a process of its own (ztreplay itself, with --no-compare),\n"
    "in a working directory made for it, with --settings (--against-settings for\n"
    "B; the same file when not given) as its settings file; without one the\n"
    "algorithm runs on its own defaults. The same build and settings on the same\n"
    "recording give the same results, byte for byte.\n"
    "\n"
    "Exit status: 0 nothing changed, 1 something changed, 2 an error (bad options,\n"
    "a recording, library, build or settings file that cannot be used, a build\n"
    "that crashed or stopped giving results, a file that cannot be written).";

// The process's exit status. Same doubles as plain success for a --no-compare run, where nothing
// is compared; runBuild takes every other status of its child for a failure.
enum Exit { Same = 0, Changed = 1, Failed = 2 };

// Returns Failed so that main can print the reason and leave in one statement, "return fail(...)".
// Standard output stays free for the report.
int fail(const QString& text)
{
    std::fprintf(stderr, "ztreplay: %s\n", qPrintable(text));
    return Failed;
}

// Resolves a relative path against the directory current at the time of the call. An empty path
// stays empty, because main tests isEmpty() to tell that an option was not given.
QString absolute(const QString& path)
{
    return path.isEmpty() ? path : QFileInfo(path).absoluteFilePath();
}

// Written by the child and read back by runBuild, so the keys here and there must match. For 120
// images it gives one line such as {"algorithm_ms":3.5,"images":120,"wall_ms":1.2}.
QByteArray timingJson(const CBuildRun::Timing& timing)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("images"), qint64(timing.images)},
                                     {QStringLiteral("algorithm_ms"), timing.algorithmMs},
                                     {QStringLiteral("wall_ms"), timing.wallMs}})
        .toJson(QJsonDocument::Compact);
}

// One build in a process of its own: its results and timing. The child's
// messages go straight to standard error.
bool runBuild(const QStringList& common, const QString& algorithm, const QString& settings, const QString& folder,
              const QString& name, ReplayResults* results, CBuildRun::Timing* timing, QString* error)
{
    // Both file names come from name, so "tested" and "reference" can share one folder without
    // overwriting each other: tested.jsonl and tested.timing.json, reference.jsonl and
    // reference.timing.json.
    const QString resultsFile = QDir(folder).filePath(name + QStringLiteral(".jsonl"));
    const QString timingFile = QDir(folder).filePath(name + QStringLiteral(".timing.json"));
    QStringList arguments = common;
    // --no-compare sends the child into main's early branch, which runs the build and writes these
    // two files. Without it the child would start children of its own.
    arguments << QStringLiteral("--no-compare") << QStringLiteral("--algorithm") << algorithm
              << QStringLiteral("--results") << resultsFile << QStringLiteral("--timing-file") << timingFile;
    // With no settings file the option is left out, so the child's settings stay empty as well.
    if (!settings.isEmpty())
        arguments << QStringLiteral("--settings") << settings;
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The child prints a line of timing at its end; discarding it keeps that line out of the
    // parent's report.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QCoreApplication::applicationFilePath(), arguments);
    // The wait has no time limit, since a long recording may take any time. A build that stops
    // giving results is the child's to notice, by the --stall value passed in common.
    if (!process.waitForStarted() || !process.waitForFinished(-1)) {
        *error = QStringLiteral("%1 (%2) did not run: %3").arg(name, algorithm, process.errorString());
        return false;
    }
    // The exit code means something only after a normal exit, so the exit status is tested first.
    // A crash leaves the child no chance to explain itself, which is why it gets a text of its
    // own.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = process.exitStatus() == QProcess::NormalExit
            ? QStringLiteral("%1 (%2) failed; its messages are above").arg(name, algorithm)
            : QStringLiteral("%1 (%2) crashed").arg(name, algorithm);
        return false;
    }
    // Without results there is nothing to compare, so a file that cannot be read fails the run;
    // read() leaves the reason in *error.
    if (!results->read(resultsFile, error))
        return false;
    QFile file(timingFile);
    // Timing is only informative: a file that is missing or does not parse gives an empty object,
    // the three values below become 0, and the run still counts.
    const QJsonObject t = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    timing->images = t.value(QStringLiteral("images")).toInt();
    timing->algorithmMs = t.value(QStringLiteral("algorithm_ms")).toDouble();
    timing->wallMs = t.value(QStringLiteral("wall_ms")).toDouble();
    return true;
}

} // namespace

// Checks every option before anything runs, then takes one of two paths. With --no-compare it runs
// the build in this process and writes its files. Otherwise it runs the tested build in a child,
// gets the reference from a second child, a file or the recording, and then compares, prints and
// exports.
int main(int argc, char** argv)
{
    // Must exist before runBuild asks for applicationFilePath(), which is how the program finds
    // itself to start the children.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ztreplay"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(Description));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("DIR"), QStringLiteral("The recording folder."));
    const QCommandLineOption algorithmOption(QStringLiteral("algorithm"), QStringLiteral("The build to test."),
                                             QStringLiteral("A.so"));
    const QCommandLineOption settingsOption(QStringLiteral("settings"), QStringLiteral("Its settings file."),
                                            QStringLiteral("FILE"));
    const QCommandLineOption againstOption(QStringLiteral("against"), QStringLiteral("The reference build."),
                                           QStringLiteral("B.so"));
    const QCommandLineOption againstSettingsOption(QStringLiteral("against-settings"),
                                                   QStringLiteral("The reference build's settings file."),
                                                   QStringLiteral("FILE"));
    const QCommandLineOption againstResultsOption(QStringLiteral("against-results"),
                                                  QStringLiteral("The reference's results file."),
                                                  QStringLiteral("FILE"));
    const QCommandLineOption resultsOption(QStringLiteral("results"),
                                           QStringLiteral("Write the tested build's results there."),
                                           QStringLiteral("FILE"));
    const QCommandLineOption exportOption(QStringLiteral("export"),
                                          QStringLiteral("Write each changed image there, both builds' defects boxed."),
                                          QStringLiteral("DIR"));
    // The default "2" goes through the same check as a given value, so the code below needs no
    // case for an option left out. --stall does likewise with "30".
    const QCommandLineOption toleranceOption(QStringLiteral("tolerance"),
                                             QStringLiteral("How far a defect may move or grow unreported (2)."),
                                             QStringLiteral("PX"), QStringLiteral("2"));
    const QCommandLineOption noCompareOption(QStringLiteral("no-compare"),
                                             QStringLiteral("Run the build only (with --results)."));
    const QCommandLineOption stallOption(QStringLiteral("stall"),
                                         QStringLiteral("A build without a result for so long has failed (30)."),
                                         QStringLiteral("S"), QStringLiteral("30"));
    const QCommandLineOption libraryOption(QStringLiteral("library"), QStringLiteral("The libztCoreCtrl.so to use."),
                                           QStringLiteral("FILE"));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"), QStringLiteral("The library's debug lines too."));
    QCommandLineOption timingOption(QStringLiteral("timing-file"), QStringLiteral("Where a build's timing goes."),
                                    QStringLiteral("FILE"));
    // A channel between runBuild and its child rather than an option for users, so --help does not
    // list it.
    timingOption.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({algorithmOption, settingsOption, againstOption, againstSettingsOption, againstResultsOption,
                       resultsOption, exportOption, toleranceOption, noCompareOption, stallOption, libraryOption,
                       verboseOption, timingOption});
    parser.process(app);

    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1)
        return fail(QStringLiteral("give one recording folder (--help tells the rest)"));
    const QString recording = absolute(positional.first());
    const QString algorithm = absolute(parser.value(algorithmOption));
    // absolute() keeps an empty value empty, so this catches both a missing option and an empty
    // one.
    if (algorithm.isEmpty())
        return fail(QStringLiteral("--algorithm A.so is needed"));
    // There is one reference side only; without this check the chain below would take --against
    // and silently ignore the results file.
    if (parser.isSet(againstOption) && parser.isSet(againstResultsOption))
        return fail(QStringLiteral("--against and --against-results exclude each other"));
    bool ok = false;
    const double tolerance = parser.value(toleranceOption).toDouble(&ok);
    if (!ok || tolerance < 0)
        return fail(QStringLiteral("--tolerance wants a number of pixels of 0 or more, not \"%1\"")
                        .arg(parser.value(toleranceOption)));
    const int stall = parser.value(stallOption).toInt(&ok);
    // toInt() refuses fractions, so "2.5" fails by ok, while "0" parses and fails by the range.
    if (!ok || stall < 1)
        return fail(QStringLiteral("--stall wants a whole number of seconds of 1 or more, not \"%1\"")
                        .arg(parser.value(stallOption)));
    const QString settings = absolute(parser.value(settingsOption));
    const QString library = absolute(parser.value(libraryOption));
    // taken now: a build's run makes its own working directory current
    const QString resultsFile = absolute(parser.value(resultsOption));
    const QString timingFile = absolute(parser.value(timingOption));
    const QString exportFolder = absolute(parser.value(exportOption));
    QString error;

    // The child's half of the program, also usable by hand. Options that concern a comparison have
    // no effect here, and an error leaves with Failed, which runBuild reports to the parent.
    if (parser.isSet(noCompareOption)) {
        CBuildRun run;
        CBuildRun::Options options;
        options.recording = recording;
        options.algorithm = algorithm;
        options.settings = settings;
        options.library = library;
        options.stallSeconds = stall;
        options.verbose = parser.isSet(verboseOption);
        if (!run.run(options, &error))
            return fail(error);
        if (!resultsFile.isEmpty() && !CBuildRun::writeFile(resultsFile, run.results().toBytes(), &error))
            return fail(error);
        if (!timingFile.isEmpty() && !CBuildRun::writeFile(timingFile, timingJson(run.timing()), &error))
            return fail(error);
        // runBuild discards standard output, so this line is seen only when the run was started
        // directly.
        std::printf("%lld images, %.3f ms per image in the algorithm, %.3f ms per image over the run\n",
                    static_cast<long long>(run.timing().images), run.timing().algorithmMs, run.timing().wallMs);
        // Means that the run succeeded, not that results were compared. Any other value would make
        // runBuild discard the run.
        return Same;
    }

    // Holds the children's files and is removed when main returns, by any of the returns below.
    // runBuild reads the files into memory before that, so nothing later depends on the folder.
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return fail(QStringLiteral("no temporary folder: %1").arg(scratch.errorString()));
    // What both builds share. runBuild adds the build, its settings and its output files; the
    // tolerance is not passed on, since a child compares nothing.
    QStringList common{recording, QStringLiteral("--stall"), QString::number(stall)};
    if (!library.isEmpty())
        common << QStringLiteral("--library") << library;
    if (parser.isSet(verboseOption))
        common << QStringLiteral("--verbose");

    // a build as the summary names it: its file, and its settings
    const auto build = [](const QString& file, const QString& settingsFile) {
        return settingsFile.isEmpty() ? QStringLiteral("%1 (its own settings)").arg(file)
                                      : QStringLiteral("%1 with %2").arg(file, settingsFile);
    };
    ComparisonReport::Side tested{QStringLiteral("tested"), build(algorithm, settings), true, {}};
    ReplayResults testedResults;
    // runBuild returns only once its child has ended, so the two builds run one after the other
    // and do not compete for the processors while they are timed.
    if (!runBuild(common, algorithm, settings, scratch.path(), QStringLiteral("tested"), &testedResults,
                  &tested.timing, &error))
        return fail(error);

    // The description depends on where the reference comes from and is filled in below. It counts
    // as timed only when a build is run for it, as a file or a recording brings no timing here.
    ComparisonReport::Side reference{QStringLiteral("reference"), QString(), false, {}};
    ReplayResults referenceResults;
    if (parser.isSet(againstOption)) {
        const QString against = absolute(parser.value(againstOption));
        // Asks isSet() rather than whether the value is empty: left out, the reference runs with
        // the tested build's settings; given but empty, it runs on the algorithm's own defaults.
        const QString againstSettings =
            parser.isSet(againstSettingsOption) ? absolute(parser.value(againstSettingsOption)) : settings;
        reference.what = build(against, againstSettings);
        reference.timed = true;
        if (!runBuild(common, against, againstSettings, scratch.path(), QStringLiteral("reference"),
                      &referenceResults, &reference.timing, &error))
            return fail(error);
    } else if (parser.isSet(againstResultsOption)) {
        reference.what = absolute(parser.value(againstResultsOption));
        if (!referenceResults.read(reference.what, &error))
            return fail(error);
    } else {
        reference.what = QStringLiteral("the verdicts recorded in %1").arg(recording);
        CBuildRun::Recording recorded;
        if (!CBuildRun::readRecording(recording, &recorded, &error))
            return fail(error);
        referenceResults = recorded.verdicts;
    }

    // Written only after the reference was obtained, so a failing reference leaves no new results
    // file, and before the comparison, so a failing export does not lose it.
    if (!resultsFile.isEmpty() && !CBuildRun::writeFile(resultsFile, testedResults.toBytes(), &error))
        return fail(error);
    // The reference goes first: a defect only the tested side has is "new", one only the reference
    // has is "gone". Swapping the two would reverse the report.
    const ResultComparison comparison = ResultComparison::compare(referenceResults, testedResults, tolerance);
    ComparisonReport::print(stdout, comparison, reference, tested, tolerance);
    if (!exportFolder.isEmpty()) {
        int written = 0;
        if (!CChangeExport::write(recording, comparison, exportFolder, &written, &error))
            return fail(error);
        std::printf("\n%d changed image%s written to %s\n", written, written == 1 ? "" : "s",
                    qPrintable(exportFolder));
    }
    // Changed is a finding, not an error, so a script can tell 1 from 2. Printing and exporting do
    // not alter it.
    return comparison.changed() ? Changed : Same;
}
