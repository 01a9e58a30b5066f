#include "cli/ReplyDecoder.h"

#include "board/Apply.h"
#include "board/BoardState.h"
#include "board/FrameDecoder.h"

namespace cli {

struct ReplyDecoder::Impl {
    vboard::FrameDecoder decoder;

    QStringList describe(const QList<vboard::DecodedFrame>& frames) {
        QStringList out;
        for (const vboard::DecodedFrame& f : frames) {
            if (f.kind == vboard::DecodedFrame::Kind::Noise)
                continue;
            if (!f.ok()) {
                out << QStringLiteral("malformed frame: ") + f.error;
            } else if (f.isCommand()) {
                // A scratch state: only the words matter, not the effect.
                vboard::BoardState scratch;
                out << vboard::ApplyCommand(scratch, f.code, f.data).text;
            } else {
                out << vboard::DescribeDownload(f.code, f.data);
            }
        }
        return out;
    }
};

ReplyDecoder::ReplyDecoder()
    : m_impl(std::make_unique<Impl>()) {}

ReplyDecoder::~ReplyDecoder() = default;

QStringList ReplyDecoder::feed(QByteArrayView chunk) {
    return m_impl->describe(m_impl->decoder.feed(chunk));
}

QStringList ReplyDecoder::flush() {
    return m_impl->describe(m_impl->decoder.flush());
}

} // namespace cli
