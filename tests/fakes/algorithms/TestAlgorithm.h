// What the test algorithm plug-ins share: the bookkeeping behind
// TestAlgorithm_Control and the publishing algorithm object.
#ifndef TESTALGORITHM_H
#define TESTALGORITHM_H

#include "IAlgorithmPlugin.h"

namespace TestAlgorithm {

// A pointer as the control's lists hold it.
qulonglong address(const void* p);

// Counts one Algorithm_Create call, before it can throw.
void countCreateCall();
// Records an object that Algorithm_Create returns, and returns it.
IAlgorithm* created(IAlgorithm* algorithm);
// Records and deletes an object handed to Algorithm_Delete.
void deleteCounted(IAlgorithm* algorithm);

// Settings given through TestAlgorithm_Control.
QString throwMode();
bool createThrows();
bool createNull();

// Counts an image and waits for hangMs, or until the next release.
void hang();

// Publishes what it sees of every image (see TestAlgorithmControl.h).
class PublishingAlgorithm : public IAlgorithm
{
public:
    int IProcessImage(IImageObject* image) override;

private:
    int m_frames = 0; // only the creating worker thread calls us
};

// Waits for the hangMs setting (or a release), then publishes.
class HangingAlgorithm : public PublishingAlgorithm
{
public:
    int IProcessImage(IImageObject* image) override;
};

// Publishes, per image, the settings it was made with (see
// TestAlgorithmControl.h): the echo of vxAlgorithm_echo.
class EchoAlgorithm : public IAlgorithm
{
public:
    // settingsFile empty: made by Algorithm_Create.
    EchoAlgorithm(const QString& settingsFile, const QString& recipe, const QString& recipeHash);
    int IProcessImage(IImageObject* image) override;

private:
    const QString m_settingsFile;
    const QString m_settings; // the file's content when the object was made
    const QString m_recipe;
    const QString m_recipeHash;
};

} // namespace TestAlgorithm

#endif // TESTALGORITHM_H
