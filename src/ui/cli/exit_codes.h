#pragma once
// The exit statuses of tirlo-fwupd-cli (docs/cli.md lists them for scripts).

namespace tirlo {

enum TExitCode : int {
  kExitOk = 0,              // done; for update: the device runs the new firmware
  kExitUpdateFailed = 1,    // the update stopped with an error, or the device did not come back updated
  kExitUsage = 2,           // bad command line
  kExitNoDevice = 3,        // no device to update, or several and none chosen
  kExitUpToDate = 4,        // the device already runs the newest firmware
  kExitNoUpdate = 5,        // no image for the device, the USB 3.0 rule, or its serial number unreadable
  kExitNotAccepted = 6,     // the update was declined, not confirmed, or the device key was refused
  kExitStartFailed = 7,     // the data folder cannot be used
  kExitNotRestored = 8,     // new firmware runs, but the device's parameters were not restored
  kExitScenario = 9,        // the scenario or the report file cannot be used
  kExitTimeout = 10,        // no result within the time allowed
  kExitNotAllUpdated = 11,  // update --all: some objects failed, were held back, locked without a key or left
  kExitInterrupted = 130,   // Ctrl-C
};

}  // namespace tirlo
