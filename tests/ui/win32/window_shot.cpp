// tirlo-window-shot.exe FILE.png [FRACTION]: waits for the updater window
// of another process, then until its progress bar has run FRACTION (0-1) of
// its range, and saves the window as it is on the screen (title bar
// included) as a PNG. Used by scripts/windows-screenshot.sh under Wine.
#include <windows.h>
#include <commctrl.h>

#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kProgressId = 2;  // the window's progress bar

// Writes the top byte first, the order PNG uses: 640 (0x00000280) goes out as 00 00 02 80. The
// shift must stay signed, since the loop ends when it reaches -8.
void Put32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// The length counts the data alone, but the checksum covers the kind and the data, so `start` is
// taken after the length is written. With empty data, as for IEND, the chunk is a zero length, the
// four letters and their checksum.
void Chunk(std::vector<uint8_t>& png, const char* kind, const std::vector<uint8_t>& data) {
  Put32(png, static_cast<uint32_t>(data.size()));
  size_t start = png.size();
  png.insert(png.end(), kind, kind + 4);
  png.insert(png.end(), data.begin(), data.end());
  Put32(png, static_cast<uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

// 8-bit RGB, no filter.
std::vector<uint8_t> Png(int width, int height, const std::vector<uint8_t>& bgra) {
  std::vector<uint8_t> raw;
  for (int y = 0; y < height; ++y) {
    // Each row starts with its own filter byte, 0 for none, so `raw` ends up height * (1 + 3 *
    // width) bytes long.
    raw.push_back(0);
    for (int x = 0; x < width; ++x) {
      // Four bytes a pixel with no row padding: at width 640, x = 1, y = 2 the offset is (2 * 640
      // + 1) * 4 = 5124. Blue comes first in the source, so the channels are turned round and the
      // fourth byte is dropped.
      const uint8_t* p = &bgra[(static_cast<size_t>(y) * width + x) * 4];
      raw.insert(raw.end(), {p[2], p[1], p[0]});
    }
  }
  // `size` goes in as the worst-case room and comes out as the packed length; the resize then cuts
  // the unused tail, which would otherwise end up in the IDAT chunk.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(size);
  compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
  packed.resize(size);
  std::vector<uint8_t> header;
  Put32(header, static_cast<uint32_t>(width));
  Put32(header, static_cast<uint32_t>(height));
  header.insert(header.end(), {8, 2, 0, 0, 0});
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", packed);
  Chunk(png, "IEND", {});
  return png;
}

// The screen's pixels under `rect`, top row first, as BGRA.
std::vector<uint8_t> Grab(const RECT& rect) {
  int width = rect.right - rect.left, height = rect.bottom - rect.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  // The negative height makes the bitmap top-down, so row 0 in memory is the top of the screen
  // area.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
  // GDI may batch drawing calls; the flush completes the copy before the bits are read directly.
  GdiFlush();
  std::vector<uint8_t> pixels(static_cast<const uint8_t*>(bits),
                              static_cast<const uint8_t*>(bits) + static_cast<size_t>(width) * height * 4);
  // The pixels are already copied out, as `bits` dies with the bitmap, and the bitmap must leave
  // the device context before it is deleted.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return pixels;
}

// The condition is tried before the clock is looked at, so it runs at least once, and one that
// already holds returns without sleeping.
template <typename Condition>
bool WaitFor(Condition condition, int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tirlo-window-shot FILE.png [FRACTION]\n");
    return 2;
  }
  double fraction = argc > 2 ? std::atof(argv[2]) : 0.0;
  HWND window = nullptr;
  if (!WaitFor([&] { return (window = FindWindowW(L"TirloFwUpdWindow", nullptr)) && IsWindowVisible(window); }, 60)) {
    std::fprintf(stderr, "tirlo-window-shot: no updater window\n");
    return 1;
  }
  HWND bar = GetDlgItem(window, kProgressId);
  bool reached = WaitFor([&] {
    auto top = SendMessageW(bar, PBM_GETRANGE, FALSE, 0);
    // Without a fraction this holds at once. Otherwise `top > 0` keeps an unset range from passing
    // as 0 >= 0; with a range of 1000, a fraction of 0.5 waits for position 500.
    return fraction <= 0 || (top > 0 && SendMessageW(bar, PBM_GETPOS, 0, 0) >= fraction * static_cast<double>(top));
  }, 120);
  if (!reached) {
    std::fprintf(stderr, "tirlo-window-shot: the progress did not reach %.2f\n", fraction);
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let it paint
  RECT rect{};
  GetWindowRect(window, &rect);
  std::vector<uint8_t> png = Png(rect.right - rect.left, rect.bottom - rect.top, Grab(rect));
  std::ofstream(argv[1], std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                   static_cast<std::streamsize>(png.size()));
  std::printf("saved %s (%ldx%ld)\n", argv[1], rect.right - rect.left, rect.bottom - rect.top);
  return 0;
}
