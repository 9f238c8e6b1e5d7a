/*
 * Turns a command line into one query of the history file and prints or exports what it finds.
 * run() checks the options before any file is touched, answer() opens the database, runs the query
 * and closes the connection again, and then either prints the formatted answer or hands the rows
 * to exportPart(). Errors are printed through fail(), whose return value travels up as the exit
 * status.
 */
#include "HistoryCommand.h"

#include "CHostSession.h"
#include "HistoryDatabase.h"
#include "HistoryQuery.h"
#include "HostOptions.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdio>

namespace {

const char* const Description =
    "Answers questions about the records the station kept in its history file\n"
    "(default: out/history.sqlite of --workdir): the records of a part, of a\n"
    "period, of a camera, with a verdict or a kind of defect, oldest first; or\n"
    "with --yield, how many results were OK, NG or neither per hour, shift or\n"
    "day. Filters combine. Times are local unless they say otherwise.\n"
    "\n"
    "  zthost history --part 48213\n"
    "  zthost history --camera side --yield hour --since 06:00\n"
    "  zthost history --verdict NG --defect dark --since 2027-01-04 --csv\n"
    "  zthost history --part 48213 --export part-48213\n"
    "\n"
    "Exit status: 0 answered (an answer may be empty), 1 bad options or a\n"
    "history file that cannot be read, 4 --export could not write everything.";

// Qt keeps database connections by name; opening and closing must use this same one.
const char* const Connection = "zt.history.query";

// Hands the status back so that a caller can print and return in one statement. The copy loop
// ignores it and counts the failure instead, to go on with the next image.
int fail(const QString& text, int status = CHostSession::ExitSetup)
{
    std::fprintf(stderr, "zthost history: %s\n", qPrintable(text));
    return status;
}

// The part's records as JSON lines in DIR/records.jsonl, each image file
// beside it under its own name; nothing already in DIR is replaced.
int exportPart(const HistoryAnswer& answer, const QString& folder)
{
    // mkpath() also succeeds for a folder that exists, so the check for an earlier export is a
    // separate one below.
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("%1: cannot make the folder").arg(QDir::toNativeSeparators(folder)),
                    CHostSession::ExitOutput);
    const QDir dir(folder);
    const QString records = dir.filePath(QStringLiteral("records.jsonl"));
    // Checked before the first image is copied, so a second export into the same folder stops
    // without adding anything to it.
    if (QFileInfo::exists(records))
        return fail(QStringLiteral("%1: already there; export into an empty folder").arg(QDir::toNativeSeparators(records)),
                    CHostSession::ExitOutput);
    int failed = 0;
    int copied = 0;
    for (const QVariantList& row : answer.rows) {
        // Column 10 is read as the image's path and column 11, further down, as the record's own
        // line. Both are bare positions: a change in the order of the query's columns must be made
        // here too.
        const QString image = row[10].toString();
        if (image.isEmpty())
            continue;
        // its own name only: the copy stays in the folder whatever the path
        const QString target = dir.filePath(QFileInfo(image).fileName());
        // Images from different folders can share a name: of a/7.png and b/7.png the first is
        // copied, the second is reported and counted as failed.
        if (QFileInfo::exists(target)) {
            fail(QStringLiteral("%1: already there, not replaced by %2").arg(QDir::toNativeSeparators(target), image));
            ++failed;
            continue;
        }
        QFile source(image);
        if (!source.copy(target)) {
            fail(QStringLiteral("%1: not copied: %2").arg(QDir::toNativeSeparators(image), source.errorString()));
            ++failed;
            continue;
        }
        ++copied;
    }
    // QSaveFile writes to a temporary file and puts it in place in commit(), so records.jsonl
    // appears whole or not at all. It is written even when some images failed, as the records are
    // still of use.
    QSaveFile file(records);
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(records), file.errorString()),
                    CHostSession::ExitOutput);
    for (const QVariantList& row : answer.rows)
        file.write(row[11].toByteArray() + '\n');
    // The writes above need no check of their own: commit() fails if one of them did.
    if (!file.commit())
        return fail(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(records), file.errorString()),
                    CHostSession::ExitOutput);
    // Records and images are counted apart: 5 records, 3 of them with an image and 1 of those not
    // copied, give "5 records and 2 images" and the status ExitOutput.
    std::printf("%lld records and %d images written to %s\n", qlonglong(answer.rows.size()), copied,
                qPrintable(QDir::toNativeSeparators(folder)));
    return failed ? CHostSession::ExitOutput : CHostSession::ExitOk;
}

int answer(const QString& file, const HistoryQuery& query, const QString& exportFolder)
{
    QSqlDatabase database;
    QString error;
    if (!HistoryDatabase::open(QString::fromLatin1(Connection), file, HistoryDatabase::Read, &database, &error))
        return fail(error);
    HistoryAnswer found;
    const bool ok = query.run(database, &found, &error);
    // The handle is emptied first, as Qt wants none in use when a connection is removed. Both
    // steps come before the check of ok, so a failed query closes its connection too.
    database = QSqlDatabase();
    HistoryDatabase::close(QString::fromLatin1(Connection));
    if (!ok)
        return fail(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(file), error));
    if (!exportFolder.isEmpty()) {
        // An export cut off at the limit would pass for the whole part, so it is refused before
        // the folder is made.
        if (found.more)
            return fail(QStringLiteral("part %1 has more than %2 records: give a larger --limit").arg(query.part).arg(query.limit));
        return exportPart(found, exportFolder);
    }
    const QByteArray text = found.format(query.format);
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
    // Goes to stderr, so that an answer redirected to a file holds nothing but the answer.
    if (found.more)
        std::fprintf(stderr, "zthost history: the first %d records; --limit N for more\n", query.limit);
    return CHostSession::ExitOk;
}

} // namespace

int HistoryCommand::run(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(Description));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("workdir"), QStringLiteral("The station's working directory (default: the current one)."),
         QStringLiteral("DIR"), QStringLiteral(".")},
        {QStringLiteral("history"), QStringLiteral("The history file (default: DIR/out/history.sqlite)."),
         QStringLiteral("FILE")},
        {QStringLiteral("export"),
         QStringLiteral("With --part: write the part's records to FOLDER/records.jsonl and copy their images into "
                        "FOLDER."),
         QStringLiteral("FOLDER")},
    });
    HistoryQuery::addOptions(parser);
    QStringList words = arguments;
    // so that the usage line reads "zthost history [options]"
    if (!words.isEmpty())
        words.first() += QStringLiteral(" history");
    // process() does not return for --help or an unknown option: it prints and ends the program
    // itself.
    parser.process(words);
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument \"%1\"; see zthost history --help").arg(parser.positionalArguments().first()));
    HistoryQuery query;
    QString error;
    if (!HistoryQuery::fromParser(parser, &query, &error))
        return fail(error);
    const QString exportFolder = HostOptions::absolute(parser.value(QStringLiteral("export")));
    // An export needs single records of one part; --yield gives counts instead.
    if (!exportFolder.isEmpty() && (query.part.isEmpty() || query.yield != HistoryQuery::NoYield))
        return fail(QStringLiteral("--export writes a part's records: give --part ID, without --yield"));
    // An empty value means the default below --workdir: with --workdir /srv/line that is
    // /srv/line/out/history.sqlite. The bare word "none" is taken as no history, so a file of that
    // name has to be given as ./none.
    const QString given = parser.value(QStringLiteral("history"));
    if (given == QLatin1String("none"))
        return fail(QStringLiteral("--history none: there is no history to ask"));
    const QString file = given.isEmpty() ? QDir(HostOptions::workdir(parser)).filePath(QString::fromLatin1(HistoryDatabase::DefaultFile))
                                         : HostOptions::absolute(given);
    return answer(file, query, exportFolder);
}
