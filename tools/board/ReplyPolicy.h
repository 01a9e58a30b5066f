#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace vboard {

// How the board answers download frames (command frames get no answer unless answerCommands
// or answers say so). By default every
// good frame is accepted with 00 at once; a malformed frame, or one the board finds wrong
// (block out of order, wrong size, bad file sum), is refused. Frames are counted from 1 over
// all download frames the board received, good or malformed.
struct ReplyPolicy {
    enum class Action { Answer, Refuse, Silent };

    // The accepting reply, 00 first; a refusal is the same bytes with refuseCode first.
    QByteArray acceptBytes = QByteArray(1, '\0');
    quint8 refuseCode = 0x01;
    // A pause between the bytes of every download reply (0: the reply in one burst).
    int replyGapMs = 0;
    // On a line that delivers at once (a pty), a download frame is answered no sooner than
    // its own wire time after it arrived, as a real line delivers its last byte that late.
    bool pace = true;
    QList<int> refuseAt; // numbers of the download frames to refuse whatever they hold
    QList<int> silentAt; // numbers of the download frames to leave unanswered
    int delayMs = 0;     // every answer goes out this long after its frame arrived
    // Bytes to answer every well-formed command frame with (none by default). A test aid that
    // puts received bytes on the line; it says nothing about what a real board answers.
    std::optional<QByteArray> answerCommands;
    // Bytes to answer well-formed command frames of one code with, in place of
    // answerCommands: what a test plan expects of the board, tried without one.
    QMap<quint8, QByteArray> answers;

    // The bytes a well-formed command frame of `code` is answered with; none when empty.
    QByteArray commandAnswer(quint8 code) const {
        return answers.value(code, answerCommands.value_or(QByteArray()));
    }

    // What the policy imposes on download frame number n (Answer: the board decides).
    Action forced(int n) const {
        if (silentAt.contains(n))
            return Action::Silent;
        if (refuseAt.contains(n))
            return Action::Refuse;
        return Action::Answer;
    }

    // The reply to a download frame that is accepted, or refused.
    QByteArray acceptReply() const { return acceptBytes; }
    QByteArray refuseReply() const { return QByteArray(1, char(refuseCode)) + acceptBytes.mid(1); }

    // Parses "3", "3,7" or "2-4,9" into frame numbers; false on anything else.
    static bool parseNumbers(const QString& text, QList<int>* numbers);
    // Parses "01=FF00FF" (blanks between the hex digits allowed) into answers; false with
    // *why set on anything else, or for a code given twice.
    bool parseAnswer(const QString& text, QString* why);
};

} // namespace vboard
