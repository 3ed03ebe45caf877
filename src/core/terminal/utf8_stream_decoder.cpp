#include "core/terminal/utf8_stream_decoder.h"

namespace corvane {

namespace {

// Length of the unfinished but so far valid character at the end of bytes, else 0.
qsizetype unfinished_tail(QByteArrayView bytes)
{
    const qsizetype size = bytes.size();
    for (qsizetype back = 1; back <= 3 && back <= size; ++back) {
        const auto lead = static_cast<unsigned char>(bytes[size - back]);
        if ((lead & 0xc0) == 0x80)
            continue; // a continuation byte: the lead is further back
        int needed = 0;
        if (lead >= 0xc2 && lead <= 0xdf)
            needed = 2;
        else if (lead >= 0xe0 && lead <= 0xef)
            needed = 3;
        else if (lead >= 0xf0 && lead <= 0xf4)
            needed = 4;
        if (needed <= back)
            return 0; // complete, or not a lead byte at all
        if (back >= 2) {
            // The second byte's range depends on the lead (no overlong forms, no surrogates,
            // nothing above U+10FFFF).
            const auto second = static_cast<unsigned char>(bytes[size - back + 1]);
            const unsigned char low = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
            const unsigned char high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;
            if (second < low || second > high)
                return 0;
        }
        return back;
    }
    return 0;
}

} // namespace

QString Utf8StreamDecoder::decode(QByteArrayView bytes)
{
    QByteArray data = tail_;
    data.append(bytes);
    const qsizetype keep = unfinished_tail(data);
    tail_ = data.right(keep);
    data.chop(keep);
    return QString::fromUtf8(data);
}

QString Utf8StreamDecoder::finish()
{
    const QString rest = QString::fromUtf8(tail_);
    tail_.clear();
    return rest;
}

} // namespace corvane
