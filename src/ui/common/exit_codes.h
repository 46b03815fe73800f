#pragma once
// The exit statuses of the updater's programs, listed for scripts in
// docs/cli.md (tirlo-fwupd-cli) and docs/qt.md, docs/windows.md (the window,
// tirlo-fwupd). Both programs mean the same by 0 and 2; where the numbers
// differ, each program's name says whose it is.

namespace tirlo {

enum TExitCode : int {
  // Both programs.
  kExitOk = 0,     // done; for update: the device runs the new firmware
  kExitUsage = 2,  // bad command line, or a settings file that cannot be read

  // tirlo-fwupd-cli.
  kExitUpdateFailed = 1,     // the update stopped with an error, or the device did not come back updated
  kExitNoDevice = 3,         // no device to update, or several and none chosen
  kExitUpToDate = 4,         // the device already runs the newest firmware
  kExitNoUpdate = 5,         // no image for the device, the USB 3.0 rule, or its serial number unreadable
  kExitNotAccepted = 6,      // the update was declined, not confirmed, or the device key was refused
  kCliExitStartFailed = 7,   // the data folder cannot be used
  kExitNotRestored = 8,      // new firmware runs, but the device's parameters were not restored
  kCliExitScenario = 9,      // the scenario or the report file cannot be used
  kExitTimeout = 10,         // no result within the time allowed
  kExitNotAllUpdated = 11,   // update --all: some objects failed, were held back, locked without a key or left
  kExitInterrupted = 130,    // Ctrl-C

  // tirlo-fwupd (the window). A simulated run's followed quit action ends
  // it with the action's own code.
  kWindowExitStartFailed = 1,  // the updater cannot start: the data folder cannot be used
  kWindowExitScenario = 3,     // the scenario cannot be read
};

}  // namespace tirlo
