#ifndef ZTRECORDINGCODEC_H
#define ZTRECORDINGCODEC_H

#include <QByteArray>
#include <QString>

#include <cstddef>

// The lossless codecs of a recording's images: zstd (the recorder's, at its
// fastest level), LZ4 (read, and written on request) and raw, kept where
// compression does not pay. Keeps its compression context from one image to
// the next, so an image costs no allocation of the codec's.
//
// One thread at a time; each of the recorder's compressing threads has its own.
class ztRecordingCodec
{
public:
    enum Codec { Raw, Zstd, Lz4 };

    ztRecordingCodec();
    ~ztRecordingCodec();
    ztRecordingCodec(const ztRecordingCodec&) = delete;
    ztRecordingCodec& operator=(const ztRecordingCodec&) = delete;

    // "raw", "zstd", "lz4".
    static const char* name(Codec codec);
    // false for a name of no codec.
    static bool fromName(const QString& name, Codec* codec);

    // Compresses size bytes of data into *out with codec; the codec used:
    // Raw, with the bytes copied, when the compressed form would not save
    // an eighth of them (or the codec failed).
    Codec compress(Codec codec, const char* data, size_t size, QByteArray* out);
    // Decodes stored into rawSize bytes at out: false, with the reason, when
    // stored does not decode to exactly rawSize bytes.
    static bool decompress(Codec codec, const char* stored, size_t storedSize, char* out, size_t rawSize,
                           QString* error);

private:
    void* m_zstd = nullptr; // ZSTD_CCtx, made on first use
};

#endif // ZTRECORDINGCODEC_H
