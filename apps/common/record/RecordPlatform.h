#ifndef RECORDPLATFORM_H
#define RECORDPLATFORM_H

// What the recorder asks of the operating system. Everything
// platform-specific of the recorder stays behind these functions.

// Lowers the calling thread's scheduling priority to the least (Linux: its
// idle class, else nice 19, for this thread alone), so that its work takes
// only what the station's other threads leave of the cores. Nothing where
// the system refuses.
void lowerThisThreadsPriority();

#endif // RECORDPLATFORM_H
