/*
 * Packs image bytes with zstd or lz4 and unpacks them to a size the caller already knows.
 * compress() falls back to a raw copy when the codec fails or saves too little, so its return
 * value, not the codec asked for, has to be kept with the bytes and passed to decompress(). The
 * zstd context is made at first use and kept for later images, so one object must not compress in
 * two threads at once.
 */
#include "ztRecordingCodec.h"

#include <lz4.h>
#include <zstd.h>

#include <cstring>
#include <limits>

namespace {

// The compressed form is kept only when it saves at least this share: below
// it, reading and writing the raw bytes costs less than decoding them.
constexpr size_t KeepFraction = 8;

} // namespace

ztRecordingCodec::ztRecordingCodec() = default;

ztRecordingCodec::~ztRecordingCodec()
{
    // A null context, when zstd was never used, is accepted here.
    ZSTD_freeCCtx(static_cast<ZSTD_CCtx*>(m_zstd));
}

const char* ztRecordingCodec::name(Codec codec)
{
    switch (codec) {
    case Zstd:
        return "zstd";
    case Lz4:
        return "lz4";
    case Raw:
        break;
    }
    return "raw";
}

bool ztRecordingCodec::fromName(const QString& name, Codec* codec)
{
    // Comparing with name() keeps both directions in step. The match is case-sensitive, and *codec
    // is left alone when nothing matches.
    for (Codec c : {Raw, Zstd, Lz4}) {
        if (name == QLatin1String(ztRecordingCodec::name(c))) {
            *codec = c;
            return true;
        }
    }
    return false;
}

ztRecordingCodec::Codec ztRecordingCodec::compress(Codec codec, const char* data, size_t size, QByteArray* out)
{
    // The largest result worth keeping: for 1000 bytes it is 875, so 870 compressed bytes are kept
    // and 880 are dropped for the raw ones.
    const size_t worthIt = size - size / KeepFraction;
    size_t written = 0;
    if (codec == Zstd) {
        if (!m_zstd) {
            m_zstd = ZSTD_createCCtx();
            // level 1, the fastest of the standard levels; no checksum of its
            // own: the index keeps a CRC of every image's stored bytes
            if (m_zstd)
                ZSTD_CCtx_setParameter(static_cast<ZSTD_CCtx*>(m_zstd), ZSTD_c_compressionLevel, 1);
        }
        // Without a context written stays 0, and the image is stored raw rather than lost.
        if (m_zstd) {
            out->resize(int(ZSTD_compressBound(size)));
            const size_t n = ZSTD_compress2(static_cast<ZSTD_CCtx*>(m_zstd), out->data(), size_t(out->size()), data, size);
            written = ZSTD_isError(n) ? 0 : n;
        }
    } else if (codec == Lz4 && size <= size_t(LZ4_MAX_INPUT_SIZE)) {
        out->resize(LZ4_compressBound(int(size)));
        const int n = LZ4_compress_default(data, out->data(), int(size), out->size());
        written = n > 0 ? size_t(n) : 0;
    }
    // out was sized for the worst case and is cut here to the bytes really written.
    if (written > 0 && written <= worthIt) {
        out->resize(int(written));
        return codec;
    }
    out->resize(int(size));
    std::memcpy(out->data(), data, size);
    return Raw;
}

bool ztRecordingCodec::decompress(Codec codec, const char* stored, size_t storedSize, char* out, size_t rawSize,
                                  QString* error)
{
    switch (codec) {
    case Raw:
        if (storedSize != rawSize) {
            *error = QStringLiteral("%1 raw bytes stored for an image of %2").arg(storedSize).arg(rawSize);
            return false;
        }
        std::memcpy(out, stored, rawSize);
        return true;
    case Zstd: {
        // rawSize is the room in out, which zstd does not write beyond; a longer image comes back
        // as an error, a shorter one is caught by the size check below.
        const size_t n = ZSTD_decompress(out, rawSize, stored, storedSize);
        if (ZSTD_isError(n)) {
            *error = QStringLiteral("zstd: %1").arg(QLatin1String(ZSTD_getErrorName(n)));
            return false;
        }
        if (n != rawSize) {
            *error = QStringLiteral("zstd gave %1 bytes for an image of %2").arg(n).arg(rawSize);
            return false;
        }
        return true;
    }
    case Lz4: {
        // The lz4 call takes its sizes as int, so larger ones must be refused before the casts.
        if (storedSize > size_t(std::numeric_limits<int>::max()) || rawSize > size_t(std::numeric_limits<int>::max())) {
            *error = QStringLiteral("lz4: an image too large for its blocks");
            return false;
        }
        // A negative result means malformed input or an image that does not fit in rawSize bytes.
        // On failure out may already be partly written.
        const int n = LZ4_decompress_safe(stored, out, int(storedSize), int(rawSize));
        if (n < 0 || size_t(n) != rawSize) {
            *error = QStringLiteral("lz4: the bytes do not decode to an image of %1 bytes").arg(rawSize);
            return false;
        }
        return true;
    }
    }
    *error = QStringLiteral("no such codec");
    return false;
}
