#include "core/terminal/utf8_stream_decoder.h"

namespace corvane {

QString Utf8StreamDecoder::decode(QByteArrayView bytes)
{
    return decoder_.decode(bytes);
}

QString Utf8StreamDecoder::finish()
{
    // Feeding nothing with the stateless flag cleared does not flush, so a lone incomplete
    // tail is reported by decoding a byte that can never continue it.
    const QString rest = decoder_.decode(QByteArrayView("\n", 1));
    decoder_.resetState();
    return rest.chopped(1);
}

} // namespace corvane
