#ifndef CHOSTOPTIONS_H
#define CHOSTOPTIONS_H

#include <QString>

class QCommandLineParser;

// The command-line options every host of apps/ takes alike: --workdir DIR
// (default: the current directory), --library FILE and --verbose, and
// --seconds N, which ztline takes too. Paths come back absolute, taken
// before the host changes to the working directory.
//
// The host's thread; nothing is kept.
class CHostOptions
{
public:
    static void addTo(QCommandLineParser& parser);
    static QString workdir(const QCommandLineParser& parser);
    // Empty: the usual places (CCoreLibrary::candidates()).
    static QString library(const QCommandLineParser& parser);
    static bool verbose(const QCommandLineParser& parser);
    // --seconds N, how long the program runs; zthost, ztviewer and ztline
    // take it alike.
    static void addSeconds(QCommandLineParser& parser);
    // *seconds stays as it is when --seconds is not given. false, with the
    // reason in *error, for anything but a number above 0 that a QTimer
    // reaches (MaxSeconds).
    static bool seconds(const QCommandLineParser& parser, double* seconds, QString* error);
    // A QTimer counts in int milliseconds: about 24.8 days.
    static constexpr double MaxSeconds = 2147483.0;
    // path made absolute; empty stays empty.
    static QString absolute(const QString& path);
};

#endif // CHOSTOPTIONS_H
