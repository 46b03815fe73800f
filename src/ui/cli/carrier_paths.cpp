/*
 * Keeps a table of path owners and a gate with a deadline, both under one mutex. Shown looks in
 * the table first and adds an unknown path only for the current gate holder, so an owner once
 * found there is not changed by a later holder.
 */
#include "ui/cli/carrier_paths.h"

#include <algorithm>

#include "platform/simulated_time.h"

namespace tirlo {
namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

}  // namespace

TCarrierPaths::TCarrierPaths(std::chrono::milliseconds gateDeadline) : fGateDeadline(gateDeadline) {}

void TCarrierPaths::Assign(std::string_view path, int group) {
  std::lock_guard lock(fMutex);
  fOwners[Lower(path)] = group;
}

bool TCarrierPaths::Shown(int group, std::string_view path) {
  std::lock_guard lock(fMutex);
  std::string key = Lower(path);
  if (auto it = fOwners.find(key); it != fOwners.end()) return it->second == group;
  if (!fHolder || *fHolder != group || SeamNow() > fDeadline) return false;
  fOwners[key] = group;
  return true;
}

// The caller holds fMutex.
bool TCarrierPaths::HeldByOther(int group) const {
  return fHolder && *fHolder != group && SeamNow() <= fDeadline;
}

bool TCarrierPaths::TryTakeGate(int group) {
  std::lock_guard lock(fMutex);
  if (HeldByOther(group)) return false;
  fHolder = group;
  // A group that already holds the gate gets a fresh deadline.
  fDeadline = SeamNow() + fGateDeadline;
  return true;
}

void TCarrierPaths::ReleaseGate(int group) {
  std::lock_guard lock(fMutex);
  if (fHolder && *fHolder == group) fHolder.reset();
}

}  // namespace tirlo
