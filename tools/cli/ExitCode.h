#pragma once

namespace cli::ExitCode {
inline constexpr int Done = 0;
inline constexpr int BadInput = 2;    // input refused before anything was sent to any board
inline constexpr int PortFailed = 3;  // the port could not be opened, or refused a line setting
inline constexpr int Download = 4;    // the board refused or did not answer a download frame
inline constexpr int Lost = 5;        // the device was lost (unplugged, hung up, server gone)
inline constexpr int CheckFailed = 6; // a test run's check failed: an expect, an ask, a download
inline constexpr int Timeout = 7;     // --timeout ran out; every board was left as it was found

// A board's statuses, the most serious first: a run on several boards ends with the first of
// these that any board has. A status missing here counts as more serious than all of them.
inline constexpr int Severity[] = {Lost, PortFailed, Download, CheckFailed, Done};

constexpr int rank(int status) {
    int r = 0;
    for (const int s : Severity) {
        if (s == status)
            return r;
        ++r;
    }
    return -1;
}

// The more serious of two boards' statuses.
constexpr int Worst(int a, int b) {
    return rank(a) <= rank(b) ? a : b;
}

// The status of a board whose run a signal cut short: what a shell shows for a death by it.
constexpr int Interrupted(int signal) {
    return 128 + signal;
}

} // namespace cli::ExitCode
