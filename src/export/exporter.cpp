#include "export/exporter.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console/write_all.hpp"

namespace wq {

const char export_banner[71] =
    "\n       \xcc\xcd\xcd\xcd\xcd"
    "This article is the property of Wirequill Magazine"
    "\xcd\xcd\xcd\xcd\xb9\n\n";

namespace {

// The one export file. Bytes are gathered in a small buffer and written in
// large pieces; every write's result is checked.
struct ExportFile {
  int fd = -1;
  bool failed = false;
  char buffer[4096];
  std::size_t used = 0;
};

ExportFile export_file;

void flush_buffer() {
  const std::size_t used = export_file.used;
  export_file.used = 0;
  if (!export_file.failed && !write_all(export_file.fd, export_file.buffer, used)) {
    export_file.failed = true;
  }
}

void put_byte(char b) {
  if (export_file.fd < 0) return;
  if (export_file.used == sizeof export_file.buffer) flush_buffer();
  export_file.buffer[export_file.used++] = b;
}

bool is_letter(unsigned char b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

}  // namespace

bool open_export_file(const std::string& name) {
  export_file.fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  export_file.failed = false;
  export_file.used = 0;
  return export_file.fd >= 0;
}

void export_write(const char* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (bytes[i] == '\n') put_byte('\r');
    put_byte(bytes[i]);
  }
}

void export_page(const char* text) {
  int column = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    const auto b = static_cast<unsigned char>(*p);
    if (b == 27) {
      // Drop the sequence up to and including the first ASCII letter; a
      // sequence that never ends ends the page.
      do {
        ++p;
      } while (*p != '\0' && !is_letter(static_cast<unsigned char>(*p)));
      if (*p == '\0') return;
      continue;
    }
    if (column >= 80 || b == '\n') {
      put_byte('\r');
      column = 0;
    }
    export_write(p, 1);
    ++column;
  }
}

bool close_export_file() {
  if (export_file.fd < 0) return false;
  flush_buffer();
  // A full disk may show only when the data is forced out; devices and
  // pipes that cannot sync are no failure.
  if (fsync(export_file.fd) != 0 && errno != EINVAL && errno != EROFS) export_file.failed = true;
  if (close(export_file.fd) != 0) export_file.failed = true;
  export_file.fd = -1;
  return !export_file.failed;
}

}  // namespace wq
