#ifndef FOLDERPLAYBACK_H
#define FOLDERPLAYBACK_H

#include <QString>
#include <QStringList>

#include <cstdint>

// A folder of BMP, PNG and JPEG files played back in file-name order, each
// image scaled to the camera's size and converted to its format. Files are
// decoded one at a time as they come up, so a long recording does not have to
// fit in memory. One thread at a time: the camera's run state.
class FolderPlayback
{
public:
    // Lists the images of folder, as their headers tell. False, with a warning
    // naming key, when the folder is missing or holds no readable image.
    bool open(const QString& key, const QString& folder);
    void close() { m_files.clear(); }
    int count() const { return int(m_files.size()); }

    // Paints file index (below count()) into pixels, rows packed back to back,
    // scaled by brightness. A file that does not decode is warned about and
    // left out from now on, and false returned: count() is one less then.
    bool render(int index, int width, int height, int format, double brightness, uint8_t* pixels);

private:
    QString m_key;
    QStringList m_files; // paths, in playing order
};

#endif // FOLDERPLAYBACK_H
