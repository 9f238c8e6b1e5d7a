#ifndef CHOSTOPTIONS_H
#define CHOSTOPTIONS_H

#include <QString>

class QCommandLineParser;

// The command-line options every host of apps/ takes alike: --workdir DIR
// (default: the current directory), --library FILE and --verbose. Paths come
// back absolute, taken before the host changes to the working directory.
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
    // path made absolute; empty stays empty.
    static QString absolute(const QString& path);
};

#endif // CHOSTOPTIONS_H
