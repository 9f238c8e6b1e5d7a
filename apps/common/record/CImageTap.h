#ifndef CIMAGETAP_H
#define CIMAGETAP_H

#include "CCoreSession.h"
#include "CImagePairing.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <cstdint>

// The raw images of the station, each held until its result tells its
// verdict, then handed to the sinks that want it (the recorder, the NG
// archive). The library hands a host every image's pixels in its display
// image, which shares them with the image the algorithm inspects: the bytes
// the cameras sent, in the format's container, with the "frame" text. So
// holding one costs no copy; it keeps the image's memory from going back to
// the library's pool, which is what the bound is for: a camera holds at most
// as many images as its share of maxBytes takes (2 to 16), the oldest making
// room (CImagePairing, paired by the result's "image_key").
//
// Every result of a camera a sink wants gives that sink either the image
// (tapped()) or the reason it has none (missed()): the library left out the
// display of a host that fell behind, or the image made room for newer ones
// before its result came. An algorithm that does not hand back "image_key"
// (the shipped ones do) gives only missed().
//
// A listener of the session; host's thread only, as every listener call.
// Sinks stay the host's and outlive the tap's last call of them.
class CImageTap : public CCoreSession::Listener
{
public:
    // One image with its result. For the length of the sink's call; the
    // pixels may be kept (they are shared, read-only).
    struct Image
    {
        QString camera;
        QImage pixels;     // the container of format, the "frame" text set
        int format = 0;    // the camera's PixelFormat code
        int64_t number = -1; // the host's number of the camera's image
        QVariantMap result;
        QString verdict;   // ResultRecord::verdict(result)
    };

    class Sink
    {
    public:
        virtual ~Sink() = default;
        // Whether the sink takes the camera's images now; the tap holds
        // none that no sink wants.
        virtual bool wants(const QString& camera) const = 0;
        virtual void tapped(const Image& image) = 0;
        // A result of a camera the sink wants, whose image the tap does not
        // have: reason "not shown" (the library left out its display) or
        // "not held" (it made room before its result came).
        virtual void missed(const QString& camera, int64_t number, const QString& reason) = 0;
    };

    // The images held together stay below about maxBytes.
    explicit CImageTap(int64_t maxBytes = DefaultMaxBytes);

    void addSink(Sink* sink);

    static constexpr int64_t DefaultMaxBytes = 512ll << 20;

    bool created(CCoreSession& session, const QStringList& warnings, QString* error) override;
    void display(CCameraTally& camera, const QImage& image) override;
    void result(const CCoreSession::Result& result) override;

private:
    struct Camera
    {
        CImagePairing waiting{2};
        bool sized = false;
        int format = 0;
    };

    bool anyWants(const QString& camera) const;
    // The camera's PixelFormat, read again when an image's container is not its own.
    int formatOf(const QString& camera, const QImage& image, Camera& state);

    int64_t m_maxBytes;
    QList<Sink*> m_sinks;
    QHash<QString, Camera> m_cameras;
    CCoreSession* m_session = nullptr;
};

#endif // CIMAGETAP_H
