#pragma once
// An exclusive lock shared by every process that opens the same side file
// (a journal's "<name>.lock"): the programs that write one journal take
// turns through it. Two locks on one file exclude each other within one
// process too, but a thread must not take a second one while it holds one.
// The side file is created when missing and never removed: removing it
// would let a later writer lock a new file while another holds the old.
#include <chrono>
#include <cstdint>
#include <filesystem>

namespace tirlo {

class TFileLock {
 public:
  // Opens `file` (creating it, not its folder) and takes the lock, waiting
  // while another holder has it, for `patience` at most: a holder that
  // hangs (a program stopped in the middle of its write) must not hang its
  // waiters with it. The lock is released by the destructor, and by the
  // system when the process ends. Calling thread; blocks while it waits.
  TFileLock(const std::filesystem::path& file, std::chrono::milliseconds patience);
  ~TFileLock();
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

  // False when the file could not be opened or locked (a folder that cannot
  // be written, a file system without locks) or another held it past the
  // patience: nothing is held then.
  bool Held() const { return fHeld; }

 private:
  std::intptr_t fHandle = -1;  // the descriptor or handle; -1: none
  bool fHeld = false;
};

}  // namespace tirlo
