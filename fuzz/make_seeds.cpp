// Writes the fuzz targets' seed corpora from the frames the tool really sends: the command of
// every button row (built by the command-line program's table, which runs the window's own
// builders), the download's header and block frames, the board's replies and texts the
// operator types. Each target starts from these instead of from nothing.
//
//   ledbench-fuzz-seeds fuzz/corpus       (one folder per target, files replaced)
//
// The corpora are committed; run this again when a frame changes.
#include "capture/Capture.h"
#include "cli/Commands.h"
#include "download/DownloadFrame.h"
#include "link/CommandFrame.h"
#include "link/HexText.h"
#include "link/Telnet.h"
#include "protocol/Codepage936.h"
#include "protocol/FrameDecoder.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>

namespace {

struct Seed {
    QString name;
    QByteArray bytes;
};

QStringList words(const char* line) {
    QStringList out;
    for (QString w : QString::fromUtf8(line).split(QLatin1Char(' '), Qt::SkipEmptyParts))
        out << w.replace(QLatin1Char('_'), QLatin1Char(' '));
    return out;
}

// Every row of the window, as the command-line program names them; '_' is a blank in a text.
const char* const ButtonRows[] = {
    "ad 1 red 欢迎光临",
    "ad 2 green 车牌识别",
    "ad 3 yellow 一路顺风",
    "ad 4 红 剩余车位：25",
    "cancel-ad 1",
    "cancel-ad 2 green",
    "temp 1 5 red 京A12345",
    "temp-timed 2 10 green 请缴费_10元",
    "temp-plain 3 3 ABC_abc_123",
    "cancel-temp",
    "page-ad 1 0",
    "page-ad 4 19",
    "page-temp 2 7",
    "clock-set 2024-02-29 23:59:58",
    "clock-query",
    "clock-mode 1 yellow",
    "light green",
    "light red",
    "drive current",
    "drive voltage",
    "volume 0",
    "volume 10",
    "version",
    "voice-prompt 京A12345 welcome",
    "voice-prompt 沪B6789X full",
    "voice 1",
    "voice-run 1 5",
    "raw 59 01",
    "raw 59 00",
    "raw 12 0011FF13",
    "raw-text 25 车位",
};

// The texts of the rows above and a few more the code page treats apart: the euro sign is one
// byte, an emoji is a surrogate pair it cannot hold.
const char* const Texts[] = {
    "欢迎光临",    "车牌识别", "一路顺风", "剩余车位：25", "京A12345", "请缴费 10元",
    "ABC abc 123", "€",        "😀",
};

QByteArray commandBytes(const QByteArray& code, const QByteArray& data) {
    return HexTextToBytes(BuildCommandFrame(code, data));
}

// The download of one file as the tool writes it: 59 01, header, blocks, 59 00.
QByteArray downloadSession(const QString& name, const QByteArray& contents) {
    DownloadFrame f;
    f.presetConstants();
    const auto* bytes = reinterpret_cast<const quint8*>(contents.constData());
    const auto frame = [&f](int length) {
        return QByteArray(reinterpret_cast<const char*>(f.data()), length);
    };
    QByteArray out = commandBytes("59", "01");
    out += frame(f.buildHeader(quint32(contents.size()), ByteSum(bytes, qint32(contents.size())),
                               ToCp936(name)));
    const int q = int(contents.size()) / DownloadFrame::BlockBytes;
    for (int k = 0; k <= q; ++k) {
        const int n =
            k < q ? DownloadFrame::BlockBytes : int(contents.size()) % DownloadFrame::BlockBytes;
        out += frame(f.buildBlock(quint32(k), bytes + k * DownloadFrame::BlockBytes, n));
    }
    return out + commandBytes("59", "00");
}

QByteArray contentsOf(int size) {
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char(i * 31 + 7); // every byte value, frame marks and flow control among them
    return b;
}

struct File {
    const char* name;
    int size;
};
const File Files[] = {{"empty.bin", 0},
                      {"1.gif", 100},
                      {"block.bmp", 128},
                      {"大图片.gif", 300},
                      {"a-long-file-name.wav", 129}};

// A capture of these records (kind, flags, bytes), a millisecond apart, as the monitor saves
// one; empty when it cannot be written.
struct Rec {
    LineTap::Kind kind;
    quint8 flags;
    QByteArray bytes;
};
QByteArray captureOf(const QList<Rec>& records) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("seed.pcapng"));
    capture::Writer w;
    if (!w.open(path, QStringLiteral("ledbench 1.2"), false, false, nullptr))
        return {};
    capture::LineWriter line(w);
    qint64 us = 1'709'251'200'000'000; // 2024-03-01, fixed so the seeds stay the same
    for (const Rec& r : records)
        line.write(r.kind, r.flags, us += 1000, r.bytes);
    if (!w.close())
        return {};
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool write(const QString& folder, const QList<Seed>& seeds) {
    QDir dir(folder);
    if (dir.exists() && !dir.removeRecursively())
        return false;
    if (!QDir().mkpath(folder))
        return false;
    for (const Seed& s : seeds) {
        QFile out(dir.filePath(s.name));
        if (!out.open(QIODevice::WriteOnly) || out.write(s.bytes) != s.bytes.size())
            return false;
    }
    std::printf("%s: %lld seeds\n", qPrintable(folder), static_cast<long long>(seeds.size()));
    return true;
}

QString seedName(int i, const QString& what) {
    QString name = QStringLiteral("%1-%2").arg(i, 2, 10, QLatin1Char('0')).arg(what);
    for (QChar& c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != QLatin1Char('-'))
            c = QLatin1Char('_');
    return name;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: ledbench-fuzz-seeds CORPUS-FOLDER\n");
        return 2;
    }
    const QString root = args[1];

    // The rows' code and data, as the window hands them to the command sender.
    QList<cli::Step> steps;
    QStringList rowNames;
    for (const char* row : ButtonRows) {
        try {
            steps << cli::ParseCommand(words(row), QDateTime());
            rowNames << QString::fromUtf8(row).section(QLatin1Char(' '), 0, 1);
        } catch (const cli::BadInput& e) {
            std::fprintf(stderr, "%s: %s\n", row, qPrintable(e.message));
            return 1;
        }
    }

    // fuzz_commandframe: the first byte says how long the code is, then code and data text.
    QList<Seed> commandFrame;
    for (int i = 0; i < steps.size(); ++i)
        commandFrame << Seed{seedName(i, rowNames[i]),
                             char(steps[i].code.size()) + steps[i].code + steps[i].data};
    // The custom command's field takes what is typed, hex digit or not.
    commandFrame << Seed{seedName(int(steps.size()), QStringLiteral("typed-not-hex")),
                         QByteArray("\x02"
                                    "120G 1")};

    // fuzz_texttohex: UTF-16, low byte first.
    QList<Seed> textToHex;
    int n = 0;
    for (const char* t : Texts) {
        const QString text = QString::fromUtf8(t);
        QByteArray utf16;
        for (QChar c : text)
            utf16 += char(c.unicode() & 0xFF) + QByteArray(1, char(c.unicode() >> 8));
        textToHex << Seed{seedName(n++, QStringLiteral("text")), utf16};
    }

    // fuzz_downloadframe: the first byte is the name's length, then name and contents.
    QList<Seed> downloadFrame;
    n = 0;
    for (const File& f : Files) {
        const QByteArray name = ToCp936(QString::fromUtf8(f.name));
        downloadFrame << Seed{seedName(n++, QString::fromUtf8(f.name)),
                              char(name.size()) + name + contentsOf(f.size)};
    }

    // fuzz_replywait: bytes below 0x40 are ticks, 0x40..0x7F start a new wait, 0x80 a chunk:
    // its arrival in ms from the frame (two bytes, little-endian, signed), a byte whose double
    // is its length, its first byte. The board answers a download frame with 00, refuses it
    // with 01, says nothing, or answers too late; bytes from before the frame answer nothing.
    const QList<Seed> replyWait{
        {QStringLiteral("00-accepted"), QByteArray::fromHex("8014000100")},
        {QStringLiteral("01-refused"), QByteArray::fromHex("8014000101")},
        {QStringLiteral("02-silent"), QByteArray(21, '\0')},
        {QStringLiteral("03-too-late"), QByteArray::fromHex("0000"
                                                            "80D1070100")},
        {QStringLiteral("04-answer-before-the-frame"), QByteArray::fromHex("80FBFF0101801E000100")},
        {QStringLiteral("05-version-reply"), QByteArray::fromHex("8032000BAA")},
        {QStringLiteral("06-two-waits"), QByteArray::fromHex("801400010140800A000100")},
    };

    // fuzz_boarddecoder: the first byte cuts the rest into chunks of that length plus one.
    QList<Seed> boardDecoder;
    n = 0;
    QByteArray everyRow;
    for (int i = 0; i < steps.size(); ++i) {
        const QByteArray frame = commandBytes(steps[i].code, steps[i].data);
        boardDecoder << Seed{seedName(n++, rowNames[i]), char(0xFF) + frame};
        everyRow += frame;
    }
    boardDecoder << Seed{seedName(n++, QStringLiteral("every-row-byte-by-byte")),
                         char(0) + everyRow};
    for (const File& f : Files)
        boardDecoder << Seed{seedName(n++, QStringLiteral("download-") + QString::fromUtf8(f.name)),
                             char(0x3F) +
                                 downloadSession(QString::fromUtf8(f.name), contentsOf(f.size))};
    const QByteArray version = commandBytes("01", "");
    boardDecoder << Seed{seedName(n++, QStringLiteral("noise-and-a-frame-cut-short")),
                         char(4) + QByteArray::fromHex("00AA13") + version +
                             version.first(version.size() - 3)};

    // fuzz_monitor: records of a kind byte (the tap's kinds in order: sent, received, opened,
    // closed, speed changed, device lost, no reply) and a length byte below 0x80, then the bytes.
    const auto record = [](int kind, const QByteArray& bytes) {
        const QByteArray kept = bytes.first(qMin<qsizetype>(bytes.size(), 0x7F));
        return char(kind) + QByteArray(1, char(kept.size())) + kept;
    };
    enum { Sent, Received, Opened, Closed, SpeedChanged, DeviceLost, NoReply };
    QByteArray session = record(Opened, "/dev/ttyUSB0 (9600 baud, 8 data bits, parity none)");
    for (const cli::Step& step : steps)
        session += record(Sent, commandBytes(step.code, step.data)) +
                   record(Received, QByteArray(1, '\0'));
    QByteArray download = record(Sent, commandBytes("59", "01")) + record(SpeedChanged, "115200");
    const QByteArray frames = downloadSession(QStringLiteral("a.txt"), contentsOf(300));
    for (qsizetype at = 0; at < frames.size(); at += 0x7F)
        download += record(Sent, frames.mid(at, 0x7F)) + record(Received, QByteArray(1, '\0'));
    download +=
        record(NoReply, "") + record(Sent, commandBytes("59", "00")) + record(SpeedChanged, "9600");
    const QList<Seed> monitor{
        {QStringLiteral("00-every-row-answered"), session},
        {QStringLiteral("01-download"), download},
        {QStringLiteral("02-device-lost"),
         record(Opened, "/dev/ttyACM0 (115200 baud, 8 data bits, parity none)") +
             record(Received, QByteArray::fromHex("0713110003")) +
             record(DeviceLost, "Input/output error") + record(Closed, "")},
    };

    // fuzz_telnet: a byte counting the piece lengths that follow, the lengths, then what a
    // serial server sends: its greeting, the answers to the settings, data with 0xFF doubled.
    using namespace telnet;
    const QByteArray greeting = QByteArray::fromHex("FFFB03FFFD03FFFB01FFFE01FFFD00FFFB00FFFD2C");
    const auto answer = [](quint8 command, const QByteArray& value) {
        return ComPortRequest(quint8(command + comport::ServerOffset), value);
    };
    const QByteArray answers = answer(comport::SetControl, "\x01") +
                               answer(comport::SetBaudRate, QByteArray::fromHex("0001C200")) +
                               answer(comport::SetDataSize, "\x08") +
                               answer(comport::SetParity, "\x01") +
                               answer(comport::SetStopSize, "\x01") +
                               answer(comport::NotifyModemState, QByteArray(1, '\0')) +
                               answer(comport::Signature, "ser2net");
    const QByteArray frame = commandBytes("01", "");
    const QByteArray escaped = EscapeData(commandBytes("12", "0011FF13") + frame);
    const QList<Seed> telnetSeeds{
        {QStringLiteral("00-greeting-and-answers"), char(0) + greeting + answers},
        {QStringLiteral("01-frames-byte-by-byte"), QByteArray("\x01\x01") + escaped},
        {QStringLiteral("02-answers-between-frames"),
         QByteArray("\x02\x03\x07") + escaped + answers + escaped},
        {QStringLiteral("03-commands-and-refusals"),
         char(0) + QByteArray::fromHex("FFF141FFF942FFFB18FFFC2CFFFE2C") + frame},
        {QStringLiteral("04-subnegotiation-without-SE"),
         QByteArray("\x01\x05") + QByteArray::fromHex("FFFA2C650000FFFF2580FFFB01") + frame},
        {QStringLiteral("05-overlong-subnegotiation"),
         QByteArray("\x01\x40") + QByteArray::fromHex("FFFA18") + QByteArray(200, 'x') +
             QByteArray::fromHex("FFF0") + frame},
    };

    // fuzz_capture: captures as the monitor saves them: every row answered, a download with
    // its replies and line events, the same cut inside a block, and two sections one after
    // the other.
    using K = LineTap::Kind;
    QList<Rec> rows{{K::Opened, 0, "COM1 (/dev/ttyS0), 9600 baud, 8 data bits, parity none"}};
    for (const cli::Step& step : steps)
        rows << Rec{K::Sent, 0, commandBytes(step.code, step.data)}
             << Rec{K::Received, 0, QByteArray(1, '\0')};
    rows << Rec{K::Closed, 0, "COM1"};
    QList<Rec> loading{{K::Opened, 0, "/dev/ttyUSB0, 9600 baud, 8 data bits, parity none"},
                       {K::Sent, 0, commandBytes("59", "01")},
                       {K::SpeedChanged, 0, "9600 -> 115200 baud"}};
    const QByteArray loaded = downloadSession(QStringLiteral("a.txt"), contentsOf(300));
    protocol::FrameDecoder frameCutter;
    for (const protocol::DecodedFrame& f : frameCutter.feed(loaded))
        if (f.isDownload())
            loading << Rec{K::Sent, 0, f.raw}
                    << Rec{K::Received, record::DownloadReply, QByteArray(1, '\0')};
    loading << Rec{K::NoReply, 0, "no reply within 2000 ms"}
            << Rec{K::Sent, 0, commandBytes("59", "00")}
            << Rec{K::SpeedChanged, 0, "115200 -> 9600 baud"}
            << Rec{K::DeviceLost, 0, "the device hung up"};
    const QByteArray rowsCapture = captureOf(rows);
    const QByteArray loadingCapture = captureOf(loading);
    const QList<Seed> captures{
        {QStringLiteral("00-every-row-answered"), rowsCapture},
        {QStringLiteral("01-download"), loadingCapture},
        {QStringLiteral("02-cut-inside-a-block"), loadingCapture.left(loadingCapture.size() / 2)},
        {QStringLiteral("03-two-sections"), rowsCapture + loadingCapture},
    };

    const bool ok = write(root + QStringLiteral("/fuzz_capture"), captures) &&
                    write(root + QStringLiteral("/fuzz_monitor"), monitor) &&
                    write(root + QStringLiteral("/fuzz_telnet"), telnetSeeds) &&
                    write(root + QStringLiteral("/fuzz_commandframe"), commandFrame) &&
                    write(root + QStringLiteral("/fuzz_texttohex"), textToHex) &&
                    write(root + QStringLiteral("/fuzz_downloadframe"), downloadFrame) &&
                    write(root + QStringLiteral("/fuzz_replywait"), replyWait) &&
                    write(root + QStringLiteral("/fuzz_boarddecoder"), boardDecoder);
    if (!ok) {
        std::fprintf(stderr, "cannot write the corpora under %s\n", qPrintable(root));
        return 1;
    }
    return 0;
}
