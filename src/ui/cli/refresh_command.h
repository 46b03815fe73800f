#pragma once
// tirlo-fwupd-cli refresh: fetches the published firmware set from the
// firmware source and keeps it in the data folder when it passes every
// check (app/firmware_store.h); and the images the other commands use.
#include "app/app_settings.h"
#include "app/updater_images.h"
#include "ui/cli/cli_program.h"

namespace tirlo {

// Exit status: 0 a newer set was accepted or the newest is held already,
// 1 the set was refused or could not be fetched (the reason on standard
// error), 2 no firmware source is set, 7 no data folder.
int RefreshCommand(const TAppSettings& settings, TCliIo& io);

// The built-in set merged with the data folder's stored set; problems go
// to standard error.
TUpdaterImages LoadCliImages(const TAppSettings& settings, TCliIo& io);

}  // namespace tirlo
