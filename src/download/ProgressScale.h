#pragma once

#include <QtGlobal>

#include <algorithm>
#include <limits>

// A file's bytes in the units of a progress bar, whose range is an int: a size beyond it is
// counted in pairs of bytes. An empty file gets a range of one, because a bar whose range is
// 0 to 0 shows an endless busy animation instead of a finished file.
class ProgressScale {
public:
    explicit ProgressScale(quint32 fileSize)
        : m_shift(fileSize > quint32(std::numeric_limits<int>::max()) ? 1 : 0)
        , m_maximum(fileSize == 0 ? 1 : int(fileSize >> m_shift)) {}

    int maximum() const { return m_maximum; }
    // The bar's position after `bytes` bytes of the file, never beyond the maximum.
    int position(quint64 bytes) const {
        return int(std::min<quint64>(bytes >> m_shift, quint64(m_maximum)));
    }

private:
    int m_shift;
    int m_maximum;
};
