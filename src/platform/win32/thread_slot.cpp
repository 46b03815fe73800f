// Fiber-local slots: their callback runs for each thread that ends with a
// value in the slot.
#include <windows.h>

#include <cstdlib>

#include "platform/thread_slot.h"

namespace tirlo::detail {

namespace {

// What a slot holds: the object and how to release it.
struct TSlotValue {
  void (*Release)(void*);
  void* Object;
};

void WINAPI ReleaseSlotValue(void* data) {
  auto* held = static_cast<TSlotValue*>(data);
  held->Release(held->Object);
  delete held;
}

}  // namespace

unsigned long AllocThreadSlot() {
  DWORD slot = FlsAlloc(ReleaseSlotValue);
  // Without a slot no message loop can work: fail at once, not later.
  if (slot == FLS_OUT_OF_INDEXES) std::abort();
  return slot;
}

void* ThreadSlotObject(unsigned long slot) {
  auto* held = static_cast<TSlotValue*>(FlsGetValue(slot));
  return held ? held->Object : nullptr;
}

void SetThreadSlotObject(unsigned long slot, void* object, void (*release)(void*)) {
  if (!FlsSetValue(slot, new TSlotValue{release, object})) std::abort();
}

}  // namespace tirlo::detail
