/*
 * Opens a download file and reads it through once, to prove every byte is readable and to add up
 * its byte sum. It then hands back a source that keeps the descriptor open and reads blocks from
 * it later by offset. The stat taken at open is the reference: the read-through and every later
 * block read compare against it, so bytes other than those summed are refused rather than sent.
 * The returned object owns the descriptor and closes it when the last shared owner lets go.
 */
#include "cli/FileSource.h"

#include "cli/Commands.h"
#include "protocol/DownloadLayout.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {
namespace {

QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Size, nanosecond modification time and inode must all match, so a file rewritten in place at the
// same size still differs by its time.
bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ino == b.st_ino;
}

class StreamedFile final : public DownloadFileSource {
public:
    StreamedFile(int fd, const struct stat& st, quint32 sum)
        : m_fd(fd)
        , m_stat(st)
        , m_sum(sum) {}
    ~StreamedFile() override { ::close(m_fd); }
    StreamedFile(const StreamedFile&) = delete;
    StreamedFile& operator=(const StreamedFile&) = delete;

    quint32 size() const override { return quint32(m_stat.st_size); }
    quint32 sum() const override { return m_sum; }

    // What was summed is what goes: a file changed since is not sent on.
    bool read(quint64 offset, int count, quint8* into, QString& why) const override {
        // The descriptor is checked again before each block, so a change after the open is caught
        // at the next block read.
        struct stat now {};
        if (::fstat(m_fd, &now) != 0) {
            why = systemText(errno);
            return false;
        }
        if (!sameFile(now, m_stat)) {
            why = QStringLiteral("the file changed after it was checked");
            return false;
        }
        for (int done = 0; done < count;) {
            // pread takes the offset itself, so every board can read from the one shared
            // descriptor with no shared file position; a short read loops for the rest.
            const ssize_t n =
                ::pread(m_fd, into + done, size_t(count - done), off_t(offset) + done);
            if (n < 0 && errno == EINTR)
                continue;
            // Zero bytes before count is reached means the end of the file came early.
            if (n <= 0) {
                why = n < 0 ? systemText(errno)
                            : QStringLiteral("the file is shorter than when it was checked");
                return false;
            }
            done += int(n);
        }
        return true;
    }

private:
    int m_fd;
    struct stat m_stat;
    quint32 m_sum;
};

} // namespace

std::shared_ptr<const DownloadFileSource> OpenDownloadFile(const QString& path) {
    const QString file =
        QStringLiteral("download: FILE \"%1\"").arg(QDir::toNativeSeparators(path));
    const auto refuse = [&](const QString& why) {
        throw BadInput{file + QStringLiteral(" cannot be read: ") + why};
    };
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        refuse(systemText(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = errno;
        ::close(fd);
        refuse(S_ISREG(st.st_mode) ? systemText(error) : QStringLiteral("is not a regular file"));
    }
    if (st.st_size > MaxDownloadFileSize) {
        ::close(fd);
        throw BadInput{file + QStringLiteral(" is 4 GiB or larger")};
    }
    // Read whole once: every byte can be read, and the header's sum is known.
    std::vector<quint8> buffer(1 << 20);
    quint32 sum = 0;
    qint64 total = 0;
    // Each chunk of at most 1 MiB has its sum added into a quint32, which wraps, so memory stays
    // at one buffer whatever the file's size.
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            refuse(systemText(error));
        }
        if (n == 0)
            break;
        sum += ByteSum(buffer.data(), qint32(n));
        total += n;
    }
    struct stat after {};
    // The bytes are counted rather than taking st_size on trust, which catches a file whose reads
    // give other than its size says.
    if (::fstat(fd, &after) != 0 || total != st.st_size || !sameFile(after, st)) {
        ::close(fd);
        refuse(QStringLiteral("%1 bytes read where its size says %2; a file that changes while "
                              "it is read, or one of /proc, cannot be sent")
                   .arg(total)
                   .arg(qint64(st.st_size)));
    }
    return std::make_shared<StreamedFile>(fd, st, sum);
}

} // namespace cli
