#include "BoardFixture.h"

#include "link/CommandSender.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <unistd.h>
#include <vector>

namespace {

// Length of the frame at the start of `b`, 0 while it is incomplete, -1 when `b` starts
// with no frame. Command frames: AA 55 03 64 00 CODE LENHI LENLO data CRC CRC AF.
// Download frames: AA 55 LEN 11 22 33 44 ...
qsizetype FrameLength(const QByteArray& b, bool* download) {
    if (b.size() < 4)
        return b.size() >= 1 && quint8(b[0]) != 0xAA ? -1 : 0;
    if (quint8(b[0]) != 0xAA || quint8(b[1]) != 0x55)
        return -1;
    if (quint8(b[2]) == 0x03 && quint8(b[3]) == 0x64) {
        *download = false;
        if (b.size() < 8)
            return 0;
        const qsizetype total = 11 + (qsizetype(quint8(b[6])) << 8 | quint8(b[7]));
        return b.size() >= total ? total : 0;
    }
    if (quint8(b[3]) == 0x11 && quint8(b[2]) >= 11) {
        *download = true;
        const qsizetype total = quint8(b[2]);
        return b.size() >= total ? total : 0;
    }
    return -1;
}

} // namespace

BoardFixture::BoardFixture(PtyPair& pty)
    : m_pty(pty)
    , m_thread([this] { run(); }) {}

BoardFixture::~BoardFixture() {
    QObject::disconnect(m_following);
    m_stop = true;
    m_thread.join();
}

void BoardFixture::keepUpWith(CommandSender& sender) {
    m_following = QObject::connect(&sender, &CommandSender::frameLogged,
                                   [this] { waitForCommandFrames(++m_logged); });
}

// A board that has stopped reads nothing more; the wait ends then too, and after a generous
// bound, so a frame the tool never wrote shows as a wrong list of frames, not as a hang.
void BoardFixture::waitForCommandFrames(int count) {
    std::unique_lock lock(m_mutex);
    m_arrived.wait_for(lock, std::chrono::seconds(10),
                       [&] { return m_commandFrames >= count || m_stopped; });
}

void BoardFixture::run() {
    struct Stopped {
        BoardFixture& f;
        ~Stopped() {
            {
                std::lock_guard lock(f.m_mutex);
                f.m_stopped = true;
            }
            f.m_arrived.notify_all();
        }
    } stopped{*this};
    while (!m_stop && m_pty.isValid()) {
        if (!m_pty.waitReadable(20))
            continue;
        char buf[4096];
        const ssize_t n = ::read(m_pty.masterFd(), buf, sizeof buf);
        if (n > 0) {
            m_pending.append(buf, n);
            takeFrames();
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        }
    }
}

void BoardFixture::takeFrames() {
    for (;;) {
        bool download = false;
        const qsizetype length = FrameLength(m_pending, &download);
        if (length == 0)
            return;
        if (length < 0) {
            std::lock_guard lock(m_mutex);
            ++m_stray;
            m_pending.remove(0, 1);
            continue;
        }
        // The speed now is the speed the frame was written at: the tool waits for the reply
        // to a download frame, and keepUpWith() holds it after a command frame until here.
        const Frame frame{m_pending.left(length), m_pty.slaveBaud(), download};
        m_pending.remove(0, length);
        int index = 0;
        {
            std::lock_guard lock(m_mutex);
            index = int(m_frames.size());
            m_frames.append(frame);
            if (!download)
                ++m_commandFrames;
        }
        m_arrived.notify_all();
        respond(frame, index);
        if (m_stop)
            return;
    }
}

void BoardFixture::respond(const Frame& frame, int index) {
    const Answer a = m_answers.value(index, frame.download ? Answer::Accept : Answer::Silent);
    switch (a) {
    case Answer::Accept:
        m_pty.write(QByteArray(1, '\x00'));
        break;
    case Answer::Refuse:
        m_pty.write(QByteArray(1, '\x01'));
        break;
    case Answer::Silent:
        break;
    case Answer::HangUp:
        m_stop = true;
        m_pty.hangUp();
        break;
    case Answer::AcceptAndHangUp:
        m_pty.write(QByteArray(1, '\x00'));
        m_stop = true;
        m_pty.hangUp();
        break;
    case Answer::HangUpAndReplace:
        m_stop = true;
        m_pty.hangUp();
        replace(m_pty.slavePath());
        break;
    }
}

QList<BoardFixture::Frame> BoardFixture::framesWhenQuiet(int quietMs) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        const qsizetype seen = m_frames.size();
        if (!m_arrived.wait_for(lock, std::chrono::milliseconds(quietMs),
                                [&] { return m_frames.size() != seen; }))
            return m_frames;
    }
}

// The number is free once the tool has closed its end too: new ptys are opened then until one
// has it, as a pty opened by another test meanwhile would.
void BoardFixture::replace(const QString& slavePath) {
    QElapsedTimer clock;
    clock.start();
    while (QFileInfo::exists(slavePath) && clock.elapsed() < 5000)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::vector<std::unique_ptr<PtyPair>> tried;
    auto pty = std::make_unique<PtyPair>();
    while (pty->isValid() && pty->slavePath() != slavePath && tried.size() < 64) {
        tried.push_back(std::move(pty));
        pty = std::make_unique<PtyPair>();
    }
    std::lock_guard lock(m_mutex);
    m_replacement = std::move(pty);
}

PtyPair* BoardFixture::replacement() {
    std::lock_guard lock(m_mutex);
    return m_replacement.get();
}

int BoardFixture::strayBytes() {
    std::lock_guard lock(m_mutex);
    return m_stray;
}
