#include "platform/WindowsSystemServices.h"

#include <windows.h>

#include "platform/CollectedConsole.h"

namespace queldar::platform {

namespace {

// The bytes as they are, in one write: a console shows them in its code page,
// and a redirected standard output or error receives them unchanged.
void writeStandard(DWORD which, std::span<const std::uint8_t> bytes) {
  HANDLE out = ::GetStdHandle(which);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD put = 0;
    if (!::WriteFile(out, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &put,
                     nullptr) ||
        put == 0)
      return;  // the handle refuses bytes: they are dropped
    done += put;
  }
}

void writeStandardOutput(std::span<const std::uint8_t> bytes) {
  writeStandard(STD_OUTPUT_HANDLE, bytes);
}

class WindowsSystemServices final : public DosSystemServices {
 public:
  void consoleOut(std::uint8_t byte) override { consoleWrite(std::span(&byte, 1)); }
  void consoleWrite(std::span<const std::uint8_t> bytes) override { console_.write(bytes); }
  void consoleFlush() override { console_.flush(); }
  // What the console said comes first when both streams go to one place.
  void errorWrite(std::span<const std::uint8_t> bytes) override {
    console_.flush();
    writeStandard(STD_ERROR_HANDLE, bytes);
  }
  LocalDate localDate() override {
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay};
  }
  bool isConsole(FileHandle handle) override;
  std::string_view textLineEnd() override { return "\r\n"; }
  void discardTypeAhead() override {
    console_.flush();
    if (isConsole(0)) (void)::FlushConsoleInputBuffer(::GetStdHandle(STD_INPUT_HANDLE));
  }
  void pauseBriefly() override {
    console_.flush();
    ::Sleep(300);
  }

 private:
  CollectedConsole console_{writeStandardOutput, !isConsole(1)};
};

bool WindowsSystemServices::isConsole(FileHandle handle) {
  static constexpr DWORD kStandard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  if (handle > 2) return false;
  HANDLE host = ::GetStdHandle(kStandard[handle]);
  DWORD mode;
  // The NUL device is a character device too, but no console.
  return host != nullptr && host != INVALID_HANDLE_VALUE && ::GetFileType(host) == FILE_TYPE_CHAR &&
         ::GetConsoleMode(host, &mode);
}

}  // namespace

std::unique_ptr<DosSystemServices> makeWindowsSystemServices() {
  return std::make_unique<WindowsSystemServices>();
}

DosSystemServices& processWindowsSystemServices() {
  static WindowsSystemServices services;
  return services;
}

}  // namespace queldar::platform
