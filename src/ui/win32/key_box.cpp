#include "ui/win32/key_box.h"

#include <cstdint>
#include <vector>

#include "ui/win32/win32_text.h"

namespace tirlo {
namespace {

// The dialog is built in memory, so the box needs no resource script.
class TDialogTemplate {
 public:
  TDialogTemplate(DWORD style, short width, short height, std::wstring_view title, WORD points,
                  std::wstring_view font) {
    Align(4);
    DLGTEMPLATE header{style, 0, 0, 0, 0, width, height};
    Append(&header, sizeof header);
    Word(0);  // no menu
    Word(0);  // the dialog class
    Text(title);
    Word(points);
    Text(font);
  }

  // `kind`: the atom of a predefined class (0x0080 button, 0x0081 edit,
  // 0x0082 static).
  void Add(WORD kind, DWORD style, short x, short y, short width, short height, WORD id, std::wstring_view text) {
    Align(4);
    DLGITEMTEMPLATE item{style | WS_CHILD | WS_VISIBLE, 0, x, y, width, height, id};
    Append(&item, sizeof item);
    Word(0xFFFF);
    Word(kind);
    Text(text);
    Word(0);  // no creation data
    reinterpret_cast<DLGTEMPLATE*>(fBytes.data())->cdit++;
  }

  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(fBytes.data()); }

 private:
  void Append(const void* data, size_t size) {
    auto* bytes = static_cast<const uint8_t*>(data);
    fBytes.insert(fBytes.end(), bytes, bytes + size);
  }
  void Word(WORD value) { Append(&value, sizeof value); }
  void Text(std::wstring_view text) {
    Append(text.data(), text.size() * sizeof(wchar_t));
    Word(0);
  }
  void Align(size_t to) {
    while (fBytes.size() % to) fBytes.push_back(0);
  }

  std::vector<uint8_t> fBytes;
};

constexpr WORD kButton = 0x0080;
constexpr WORD kEdit = 0x0081;
constexpr WORD kStatic = 0x0082;

struct TKeyBoxState {
  std::wstring Prompt;
  std::optional<std::string> Answer;
};

// Reads the edit's text and wipes it from the edit and from the buffer.
std::string TakeSecret(HWND edit) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
  int length = GetWindowTextW(edit, text.data(), static_cast<int>(text.size()));
  std::string secret = Narrow(std::wstring_view(text.data(), static_cast<size_t>(length > 0 ? length : 0)));
  SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
  SetWindowTextW(edit, L"");
  return secret;
}

INT_PTR CALLBACK KeyBoxProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    auto* state = reinterpret_cast<TKeyBoxState*>(lParam);
    SetDlgItemTextW(dialog, kKeyBoxPromptId, state->Prompt.c_str());
    return TRUE;  // the edit, the first stop, gets the focus
  }
  if (msg != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return FALSE;
  auto* state = reinterpret_cast<TKeyBoxState*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (LOWORD(wParam)) {
    case IDOK:
      state->Answer = TakeSecret(GetDlgItem(dialog, kKeyBoxEditId));
      EndDialog(dialog, IDOK);
      return TRUE;
    case IDCANCEL:
      TakeSecret(GetDlgItem(dialog, kKeyBoxEditId));
      EndDialog(dialog, IDCANCEL);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

std::optional<std::string> AskSecretBox(HWND owner, std::string_view title, std::string_view prompt) {
  // Dialog units: a prompt line, the edit under it, the buttons at the
  // bottom right.
  TDialogTemplate dialog(DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU, 200, 66,
                         Widen(title), 8, L"Tahoma");
  dialog.Add(kStatic, SS_LEFT | SS_NOPREFIX, 7, 7, 186, 10, kKeyBoxPromptId, L"");
  dialog.Add(kEdit, ES_PASSWORD | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 7, 20, 186, 12, kKeyBoxEditId, L"");
  dialog.Add(kButton, BS_DEFPUSHBUTTON | WS_TABSTOP, 88, 44, 50, 14, IDOK, L"OK");
  dialog.Add(kButton, BS_PUSHBUTTON | WS_TABSTOP, 143, 44, 50, 14, IDCANCEL, L"Cancel");
  TKeyBoxState state{Widen(prompt), std::nullopt};
  DialogBoxIndirectParamW(GetModuleHandleW(nullptr), dialog.Get(), owner, KeyBoxProc,
                          reinterpret_cast<LPARAM>(&state));
  return std::move(state.Answer);
}

}  // namespace tirlo
