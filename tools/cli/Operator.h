#pragma once

#include "cli/Terminal.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>

class QSocketNotifier;

// The operator at the controlling terminal, asked yes-or-no questions one at a time for every
// board of the run. The terminal is /dev/tty, not standard input or output, so that the
// commands may come from a pipe and the output go to a file. The answer is read from the event
// loop: the other boards go on meanwhile.
namespace cli {

class Operator : public QObject {
    Q_OBJECT

public:
    enum class Answer { Yes, No, NoOperator };
    // The answer and the words typed for it ("y", "no").
    using Reply = std::function<void(Answer, const QString&)>;

    explicit Operator(TerminalCodec codec = TerminalCodec(),
                      QString terminal = QStringLiteral("/dev/tty"), QObject* parent = nullptr);
    ~Operator() override;

    // Asks "WHO: QUESTION [y/n] " (no WHO: when empty) once the questions before it are
    // answered; `reply` follows, at once where there is no operator. Returns a number for
    // cancel().
    quint64 ask(const QString& who, const QString& question, Reply reply);
    // A question not yet answered is taken back, without a reply.
    void cancel(quint64 id);

private:
    struct Question {
        quint64 id = 0;
        QString who;
        QString question;
        Reply reply;
    };

    bool openTerminal();
    void askNext();
    void readable();
    // The terminal is gone (closed, hung up): this question and all others have no operator.
    void gone();
    void write(const QString& text);
    void answer(Answer a, const QString& said);

    TerminalCodec m_codec;
    QString m_path;
    int m_fd = -1;
    bool m_failed = false; // no terminal, or it went away
    QSocketNotifier* m_notifier = nullptr;
    std::deque<Question> m_queue; // the first is being asked when m_asking
    bool m_asking = false;
    QByteArray m_typed; // of the answer under way
    quint64 m_nextId = 1;
};

} // namespace cli
