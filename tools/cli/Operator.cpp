/*
 * Queues yes-or-no questions and asks them one at a time on a terminal device that is opened on
 * the first ask. The typed lines are read through a socket notifier that is enabled only while a
 * question is on screen. ask() appends to the queue and askNext() shows the front question;
 * readable() gathers bytes into lines, and answer() pops the question, calls its reply and moves
 * on. When the terminal cannot be opened, or is later found closed, waiting and later questions
 * are replied to with NoOperator at once.
 */
#include "cli/Operator.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace cli {

Operator::Operator(TerminalCodec codec, QString terminal, QObject* parent)
    : QObject(parent)
    , m_codec(std::move(codec))
    , m_path(std::move(terminal)) {}

Operator::~Operator() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool Operator::openTerminal() {
    // The open is tried once: after a failure, m_failed makes every later call return false
    // without trying again.
    if (m_fd >= 0 || m_failed)
        return m_fd >= 0;
    // Without a controlling terminal (a CI job, a service) this fails: no operator.
    m_fd =
        ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    // A device that opens but is not a terminal counts as no operator.
    if (m_fd >= 0 && !::isatty(m_fd)) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_fd < 0) {
        m_failed = true;
        return false;
    }
    m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read, this);
    // Disabled until a question is asked, so input typed between questions is not read; askNext()
    // flushes it instead.
    m_notifier->setEnabled(false);
    connect(m_notifier, &QSocketNotifier::activated, this, &Operator::readable);
    return true;
}

quint64 Operator::ask(const QString& who, const QString& question, Reply reply) {
    const quint64 id = m_nextId++;
    // The id is used up even with no operator, and the reply runs before ask() returns.
    if (!openTerminal()) {
        reply(Answer::NoOperator, {});
        return id;
    }
    m_queue.push_back({id, who, question, std::move(reply)});
    askNext();
    return id;
}

void Operator::cancel(quint64 id) {
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if (it->id != id)
            continue;
        // Only the question on screen needs its prompt line ended and the next one shown; one
        // still waiting is just removed.
        const bool asked = m_asking && it == m_queue.begin();
        m_queue.erase(it);
        if (asked) {
            m_asking = false;
            m_notifier->setEnabled(false);
            write(QStringLiteral("\n")); // the prompt's line ends; nothing answers it now
            askNext();
        }
        return;
    }
}

void Operator::askNext() {
    if (m_asking || m_queue.empty() || m_fd < 0)
        return;
    m_asking = true;
    m_typed.clear();
    // Keys pressed before the question was shown answer nothing.
    ::tcflush(m_fd, TCIFLUSH);
    const Question& q = m_queue.front();
    write((q.who.isEmpty() ? QString() : q.who + QStringLiteral(": ")) + q.question +
          QStringLiteral(" [y/n] "));
    m_notifier->setEnabled(true);
}

void Operator::readable() {
    char buf[256];
    for (;;) {
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // A read of zero bytes is the end of file, a hung-up terminal; any error other than EAGAIN
        // counts the same.
        if (n <= 0) {
            gone();
            return;
        }
        for (ssize_t i = 0; i < n && m_asking; ++i) {
            if (buf[i] != '\n' && buf[i] != '\r') {
                m_typed += buf[i];
                continue;
            }
            // A line is decoded, trimmed and lowered, so " Yes" and "Y" both answer Yes; an empty
            // or other line asks again.
            const QString said = m_codec.decode(m_typed).trimmed();
            const QString word = said.toLower();
            m_typed.clear();
            if (word == QStringLiteral("y") || word == QStringLiteral("yes"))
                answer(Answer::Yes, said);
            else if (word == QStringLiteral("n") || word == QStringLiteral("no"))
                answer(Answer::No, said);
            else
                write(QStringLiteral("please answer y or n: "));
        }
        if (!m_asking)
            return; // the rest answers nothing: the next question drops it
    }
}

void Operator::answer(Answer a, const QString& said) {
    // The question leaves the queue before its reply runs, so a reply that calls ask() or cancel()
    // finds the queue without it.
    Question q = std::move(m_queue.front());
    m_queue.pop_front();
    m_asking = false;
    m_notifier->setEnabled(false);
    q.reply(a, said);
    askNext();
}

void Operator::gone() {
    m_failed = true;
    delete m_notifier;
    m_notifier = nullptr;
    ::close(m_fd);
    m_fd = -1;
    m_asking = false;
    // Every waiting question gets NoOperator in queue order, each popped before its reply for the
    // same reason as in answer().
    while (!m_queue.empty()) {
        Question q = std::move(m_queue.front());
        m_queue.pop_front();
        q.reply(Answer::NoOperator, {});
    }
}

void Operator::write(const QString& text) {
    const QByteArray bytes = m_codec.encode(text);
    qsizetype done = 0;
    while (m_fd >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // a full terminal: the question shows cut, the answer still counts
        done += n;
    }
}

} // namespace cli
