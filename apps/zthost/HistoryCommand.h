#ifndef HISTORYCOMMAND_H
#define HISTORYCOMMAND_H

#include <QStringList>

// `zthost history ...`: asks the station's history file what the options
// say (HistoryQuery) and prints the answer, or with --export DIR writes a
// part's records and copies their image files into DIR. The file is
// opened read-only, so a running station goes on writing it meanwhile.
//
// The program's thread; returns the exit status.
namespace HistoryCommand {

// arguments: the program's name, then what followed the word "history".
int run(const QStringList& arguments);

} // namespace HistoryCommand

#endif // HISTORYCOMMAND_H
