#pragma once
// The message loop of the window program, on top of the Qt event loop.
//
// It keeps the seam's semantics exactly (message windows owned by a thread,
// Send serviced while the owner pumps or waits, Post, timers, re-entrant
// ProcessMessages), so the reader threads, the timer and the flashing loops
// behave as on the portable loop. The thread that creates the loop (the GUI
// thread) has its messages delivered by Qt: whatever arrives for it wakes the
// Qt event loop, and its timers run on a Qt timer, so a modal box or Qt's own
// event loop keeps servicing the device threads. ProcessMessages on the GUI
// thread also lets Qt handle its pending events (paint, input). Other threads
// wait and pump exactly as on the portable loop.
#include <memory>

#include "platform/message_loop.h"

namespace tirlo {

// Call on the GUI thread after the QApplication has been created; destroy the
// loop on that thread before the QApplication.
std::unique_ptr<TMessageLoop> CreateQtMessageLoop();

}  // namespace tirlo
