#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <memory>

// What the board answered, in plain words where the bytes form a frame the decoder knows.
// The only place ledbench-cli reaches into the protocol library's decoder.
namespace cli {

class ReplyDecoder {
public:
    ReplyDecoder();
    ~ReplyDecoder();

    // Descriptions of the frames this chunk completes; bytes that form none are left out.
    QStringList feed(QByteArrayView chunk);
    // The line went quiet: a frame still held is reported cut short.
    QStringList flush();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace cli
