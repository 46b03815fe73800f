#pragma once
// The window's pending work: objects that need an update offer or a
// bootloader rewrite and arrived while the window was busy with another.
// Entries name what the work is for, never an object: an entry is resolved
// to the object present when it is taken, and dropped when its object leaves.
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace tirlo {

class TCommonTirloUsbDevice;
struct TDeviceKindRow;

// What carries the object an update goes through.
enum class TCarrierKind {
  Usb,            // a USB device or its USB bootloader
  Frame,          // the frame of a USB target controller
  NetworkTarget,  // a target on a network controller's bus
};

struct TWorkKey {
  TCarrierKind Carrier = TCarrierKind::Usb;
  // Frames and network targets: the controller and the bus index.
  const TCommonTirloUsbDevice* Controller = nullptr;
  int Index = 0;
  // USB devices: the device path and its interface class row.
  std::string Path{};
  const TDeviceKindRow* Kind = nullptr;

  bool operator==(const TWorkKey& other) const {
    return Carrier == other.Carrier && Controller == other.Controller && Index == other.Index && Path == other.Path;
  }
};

class TWorkQueue {
 public:
  // Adds the work once; a key already waiting keeps its place and loses its parking.
  void Push(const TWorkKey& key);
  // Keeps the key in the queue without taking it again until its object
  // arrives anew (pushed again) or leaves.
  void Park(const TWorkKey& key);
  // The first unparked entry that ready() accepts, removed from the queue.
  std::optional<TWorkKey> Take(const std::function<bool(const TWorkKey&)>& ready);
  void Drop(const TWorkKey& key);
  // Every entry of a controller that is let go.
  void DropController(const TCommonTirloUsbDevice* controller);
  bool Contains(const TWorkKey& key) const;
  bool HasWorkOf(const TCommonTirloUsbDevice* controller) const;
  bool Empty() const { return fEntries.empty(); }
  size_t Size() const { return fEntries.size(); }

 private:
  struct TEntry {
    TWorkKey Key;
    bool Parked = false;
  };
  std::deque<TEntry> fEntries;
};

}  // namespace tirlo
