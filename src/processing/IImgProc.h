#ifndef IIMGPROC_H
#define IIMGPROC_H

class IImageObject;

// The image workers' way to the algorithm. Thread-safe: every worker calls
// it at once.
class IImgProc
{
public:
    virtual ~IImgProc() {}
    // Runs the calling thread's own algorithm object on one image. Called by
    // the image workers, concurrently; the image stays the caller's. The
    // algorithm's value, or 0 when there is nothing to run or it threw.
    virtual int IProcessImage(IImageObject* image) = 0;
};

#endif // IIMGPROC_H
