// Decodes a byte stream that arrives in arbitrary pieces: a character cut between two pieces
// is completed by the next one, only really invalid bytes become U+FFFD. One thread at a time.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace corvane {

class Utf8StreamDecoder
{
public:
    // Text of the complete characters so far; an incomplete tail waits for the next piece.
    QString decode(QByteArrayView bytes);
    // The tail left at the end of the stream, as replacement characters; empty if none.
    QString finish();

private:
    // Kept by hand: QStringDecoder's own carry drops the byte that breaks an unfinished
    // character when it arrives in the next piece.
    QByteArray tail_;
};

} // namespace corvane
