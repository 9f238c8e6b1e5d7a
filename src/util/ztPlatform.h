#ifndef ZTPLATFORM_H
#define ZTPLATFORM_H

// The facts about the machine that the library asks the operating system
// for. Everything platform-specific stays behind these functions.

// The number of logical processors the process may run on; at least 1.
int logicalProcessorCount();

#endif // ZTPLATFORM_H
