#pragma once
// The one-line input box for a device key: a small modal dialog with a
// prompt, a masked edit (ES_PASSWORD), OK and Cancel. The typed text is
// wiped from the edit and from the program's buffers once it is read.
// Main thread; the dialog's own loop keeps the thread's messages flowing.
#include "ui/win32/windows_api.h"

#include <optional>
#include <string>
#include <string_view>

namespace tirlo {

inline constexpr int kKeyBoxPromptId = 101;
inline constexpr int kKeyBoxEditId = 102;

// The text entered, or nothing when the user cancels. `owner` may be null.
std::optional<std::string> AskSecretBox(HWND owner, std::string_view title, std::string_view prompt);

}  // namespace tirlo
