#pragma once
// The window's check of the firmware source (app/firmware_store.h): at
// start, when a source is set and the last check is older than a day, a
// thread of its own fetches and checks the published set and stores it when
// it passes; the window and its updates go on meanwhile. The outcome comes
// back to the main thread through a message window. Created, started and
// destroyed on the main thread; destruction waits for a check under way,
// which the refresh limits bound.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/firmware_store.h"
#include "platform/message_loop.h"

namespace tirlo {

inline constexpr std::chrono::hours kFirmwareCheckInterval{24};

class TBackgroundRefresh {
 public:
  TBackgroundRefresh(std::string source, std::vector<TPublicKey> keys, std::filesystem::path userFolder);
  ~TBackgroundRefresh();
  TBackgroundRefresh(const TBackgroundRefresh&) = delete;
  TBackgroundRefresh& operator=(const TBackgroundRefresh&) = delete;

  // Whether a check is due at `now`: a source is set and the last check
  // is older than a day (or there was none).
  bool Due(TManifestTime now) const;
  // Starts the check when it is due; false when not.
  bool StartIfDue(TManifestTime now, const TDownloadLimits& limits = RefreshLimits());

  // Main thread, from the message loop: the check ended.
  std::function<void(const TRefreshResult&)> OnChecked;

 private:
  std::string fSource;
  std::vector<TPublicKey> fKeys;
  std::filesystem::path fUserFolder;
  std::unique_ptr<TMessageWindow> fWindow;
  std::thread fThread;
};

}  // namespace tirlo
