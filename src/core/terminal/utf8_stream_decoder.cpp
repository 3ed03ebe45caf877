#include "core/terminal/utf8_stream_decoder.h"

namespace corvane {

namespace {

constexpr char16_t REPLACEMENT = 0xfffd;

// Bytes a sequence with this lead byte has in all, and the range its second byte must fall
// in (no overlong forms, no surrogates, nothing above U+10FFFF); 0 for a byte that cannot
// begin a sequence.
struct Lead
{
    int length;
    unsigned char low;
    unsigned char high;
};

Lead lead_of(unsigned char byte)
{
    if (byte >= 0xc2 && byte <= 0xdf)
        return {2, 0x80, 0xbf};
    if (byte == 0xe0)
        return {3, 0xa0, 0xbf};
    if (byte == 0xed)
        return {3, 0x80, 0x9f};
    if (byte >= 0xe1 && byte <= 0xef)
        return {3, 0x80, 0xbf};
    if (byte == 0xf0)
        return {4, 0x90, 0xbf};
    if (byte >= 0xf1 && byte <= 0xf3)
        return {4, 0x80, 0xbf};
    if (byte == 0xf4)
        return {4, 0x80, 0x8f};
    return {0, 0, 0};
}

// How many bytes from `at` belong to one character or to one maximal subpart of a broken
// one (the longest start of a valid sequence), and whether they form a whole character.
// A valid start cut off by the end of the bytes is not whole either.
struct Piece
{
    qsizetype size;
    bool whole;
};

Piece piece_at(const unsigned char *bytes, qsizetype at, qsizetype end)
{
    const Lead lead = lead_of(bytes[at]);
    if (lead.length == 0)
        return {1, false};
    qsizetype size = 1;
    for (; size < lead.length; ++size) {
        if (at + size >= end)
            return {size, false};
        const unsigned char next = bytes[at + size];
        const unsigned char low = size == 1 ? lead.low : 0x80;
        const unsigned char high = size == 1 ? lead.high : 0xbf;
        if (next < low || next > high)
            return {size, false};
    }
    return {size, true};
}

// Length of the valid but unfinished character at the end of the bytes, else 0.
qsizetype unfinished_tail(const unsigned char *bytes, qsizetype size)
{
    for (qsizetype back = 3; back >= 1; --back) {
        if (back > size)
            continue;
        const qsizetype at = size - back;
        const Lead lead = lead_of(bytes[at]);
        if (lead.length > back && piece_at(bytes, at, size).size == back)
            return back;
    }
    return 0;
}

// Decodes complete bytes; every maximal subpart of an ill-formed sequence becomes one
// U+FFFD, as Unicode recommends and Python, browsers and xterm.js do.
QString decode_whole(const unsigned char *bytes, qsizetype size)
{
    QString text(size, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    qsizetype written = 0;
    qsizetype at = 0;
    while (at < size) {
        const unsigned char byte = bytes[at];
        if (byte < 0x80) {
            out[written++] = byte;
            ++at;
            continue;
        }
        const Piece piece = piece_at(bytes, at, size);
        if (!piece.whole) {
            out[written++] = REPLACEMENT;
            at += piece.size;
            continue;
        }
        char32_t code = byte & (0xff >> (piece.size + 1));
        for (qsizetype k = 1; k < piece.size; ++k)
            code = (code << 6) | (bytes[at + k] & 0x3f);
        if (code >= 0x10000) {
            out[written++] = char16_t(0xd800 + ((code - 0x10000) >> 10));
            out[written++] = char16_t(0xdc00 + ((code - 0x10000) & 0x3ff));
        } else {
            out[written++] = char16_t(code);
        }
        at += piece.size;
    }
    text.truncate(written);
    return text;
}

} // namespace

QString Utf8StreamDecoder::decode(QByteArrayView bytes)
{
    QByteArray data = tail_;
    data.append(bytes);
    const auto *raw = reinterpret_cast<const unsigned char *>(data.constData());
    const qsizetype keep = unfinished_tail(raw, data.size());
    tail_ = data.right(keep);
    return decode_whole(raw, data.size() - keep);
}

QString Utf8StreamDecoder::finish()
{
    // What is left is the start of one valid character: one maximal subpart.
    const QString rest = tail_.isEmpty() ? QString() : QString(QChar(REPLACEMENT));
    tail_.clear();
    return rest;
}

} // namespace corvane
