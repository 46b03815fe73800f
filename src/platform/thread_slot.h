#pragma once
// A shared object per thread, made on the thread's first use and released
// when the thread ends. The message loops keep their per-thread queue here.
//
// mingw-w64's thread_local objects with destructors are not safe: its
// emulated thread storage can be freed before their destructors run at
// thread exit, which then work on freed memory. Windows builds therefore
// keep the object in a fiber-local slot, whose callback releases it when the
// thread ends; elsewhere a plain thread_local does.
#include <memory>

namespace tirlo {

#ifdef _WIN32
namespace detail {
// A fiber-local slot. An object set in it is passed to its `release` when
// its thread ends.
unsigned long AllocThreadSlot();
void* ThreadSlotObject(unsigned long slot);
void SetThreadSlotObject(unsigned long slot, void* object, void (*release)(void*));
}  // namespace detail
#endif

// The calling thread's object of type T (one per thread and type).
template <class T>
std::shared_ptr<T>& ThreadShared() {
#ifdef _WIN32
  static const unsigned long slot = detail::AllocThreadSlot();
  auto* value = static_cast<std::shared_ptr<T>*>(detail::ThreadSlotObject(slot));
  if (!value) {
    value = new std::shared_ptr<T>(std::make_shared<T>());
    detail::SetThreadSlotObject(slot, value, [](void* object) { delete static_cast<std::shared_ptr<T>*>(object); });
  }
  return *value;
#else
  thread_local std::shared_ptr<T> value = std::make_shared<T>();
  return value;
#endif
}

}  // namespace tirlo
