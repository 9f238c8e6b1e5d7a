#ifndef HOSTOPTIONS_H
#define HOSTOPTIONS_H

#include <QString>

class QCommandLineParser;

// The command-line options every host of apps/ takes alike: --workdir DIR
// (default: the current directory), --library FILE, --verbose,
// --no-algorithm and --parts FILE, and --seconds N, which ztline takes too. Paths come back absolute, taken
// before the host changes to the working directory.
//
// The host's thread; nothing is kept.
namespace HostOptions {

void addTo(QCommandLineParser& parser);
QString workdir(const QCommandLineParser& parser);
// Empty: the usual places (CCoreLibrary::candidates()).
QString library(const QCommandLineParser& parser);
bool verbose(const QCommandLineParser& parser);
// --parts FILE, absolute (CCoreSession::Options::partsFile); empty when not given.
QString partsFile(const QCommandLineParser& parser);
// CCoreSession::Options::withoutAlgorithm.
bool withoutAlgorithm(const QCommandLineParser& parser);
// --seconds N, how long the program runs; zthost, ztviewer and ztline
// take it alike.
void addSeconds(QCommandLineParser& parser);
// *seconds stays as it is when --seconds is not given. false, with the
// reason in *error, for anything but a number above 0 that a QTimer
// reaches (MaxSeconds).
bool seconds(const QCommandLineParser& parser, double* seconds, QString* error);
// A QTimer counts in int milliseconds: about 24.8 days.
constexpr double MaxSeconds = 2147483.0;
// path made absolute; empty stays empty.
QString absolute(const QString& path);

} // namespace HostOptions

#endif // HOSTOPTIONS_H
