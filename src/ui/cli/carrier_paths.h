#pragma once
// Which worker of `update --all` sees which device path. A path present at
// the start belongs to its carrier's group (or to none). A USB device that
// switches to its bootloader, or a bootloader that restarts into the
// application, comes back under a new path that nobody knows yet: the
// worker about to cause such a return takes the switch gate first, and while
// it holds the gate every new path is its own. Switches and restarts are
// short, the writing of the blocks is long, so the writing still overlaps.
// A gate not given back by its deadline (the device never came back) is
// free again. Any thread.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tirlo {

class TCarrierPaths {
 public:
  static constexpr int kNobody = -1;

  explicit TCarrierPaths(std::chrono::milliseconds gateDeadline);

  // A path present at the start and its group (kNobody: shown to none).
  void Assign(std::string_view path, int group);
  // Whether the group's worker sees the path; an unknown path becomes the
  // gate holder's.
  bool Shown(int group, std::string_view path);
  // Takes the gate for the group when it is free, its own or past its
  // deadline; false when another group holds it.
  bool TryTakeGate(int group);
  // Gives the gate back if the group holds it.
  void ReleaseGate(int group);

 private:
  using TClock = std::chrono::steady_clock;
  bool HeldByOther(int group) const;

  std::mutex fMutex;
  std::chrono::milliseconds fGateDeadline;
  std::map<std::string, int, std::less<>> fOwners;  // lower-case paths
  std::optional<int> fHolder;
  TClock::time_point fDeadline;
};

}  // namespace tirlo
