/*
 * Turns the bytes the board sent into one line of text per frame. The protocol's FrameDecoder
 * splits chunks into frames, and describe maps each one through the protocol's Describe functions.
 * feed and flush share the one decoder, so a frame split across chunks is described once it
 * completes.
 */
#include "cli/ReplyDecoder.h"

#include "protocol/FrameDecoder.h"
#include "protocol/Meaning.h"

namespace cli {

struct ReplyDecoder::Impl {
    protocol::FrameDecoder decoder;

    static QStringList describe(const QList<protocol::DecodedFrame>& frames) {
        QStringList out;
        for (const protocol::DecodedFrame& f : frames) {
            // Noise adds no line. A malformed frame is described as such before the command or
            // download split is made.
            if (f.kind == protocol::DecodedFrame::Kind::Noise)
                continue;
            if (!f.ok())
                out << protocol::DescribeMalformed(f);
            else if (f.isCommand())
                out << protocol::DescribeCommand(f.code, f.data).text;
            else
                out << protocol::DescribeDownload(f.code, f.data);
        }
        return out;
    }
};

ReplyDecoder::ReplyDecoder()
    : m_impl(std::make_unique<Impl>()) {}

ReplyDecoder::~ReplyDecoder() = default;

QStringList ReplyDecoder::feed(QByteArrayView chunk) {
    return Impl::describe(m_impl->decoder.feed(chunk));
}

QStringList ReplyDecoder::flush() {
    return Impl::describe(m_impl->decoder.flush());
}

} // namespace cli
