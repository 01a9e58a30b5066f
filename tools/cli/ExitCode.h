#pragma once

namespace cli::ExitCode {
inline constexpr int Done = 0;
inline constexpr int BadInput = 2;   // bad usage or bad input; nothing was sent
inline constexpr int PortFailed = 3; // the port could not be opened
inline constexpr int Download = 4;   // the board refused or did not answer a download frame
} // namespace cli::ExitCode
