#pragma once

namespace cli::ExitCode {
inline constexpr int Done = 0;
inline constexpr int BadInput = 2;   // input refused before anything was sent
inline constexpr int PortFailed = 3; // the port could not be opened, or refused a line setting
inline constexpr int Download = 4;   // the board refused or did not answer a download frame
inline constexpr int Lost = 5;       // the device was lost (unplugged, hung up, server gone)
} // namespace cli::ExitCode
