// A strict reader of tar archives held in memory (ustar, GNU long names and
// per-entry pax headers). It yields every entry in archive order without
// copying; extension records that only describe the next entry are consumed.
// Everything it does not understand is reported, never skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orva::packs {

struct TarEntry {
  char type = '0';        // the header's type flag as stored ('\0' for old regular files)
  uint64_t size = 0;      // declared data size (pax "size" applied)
  std::string path;       // UTF-8, long-name and pax "path" applied
  std::string_view data;  // the entry's data inside the archive; empty until read
  size_t data_offset = 0; // where the data starts in the archive
};

class TarReader {
 public:
  explicit TarReader(std::string_view archive) : archive_(archive) {}

  // The next entry's header, none at the end of the archive, or the reader's
  // error text. The data is not touched: call ReadData for it.
  Result<std::optional<TarEntry>> Next();

  // The entry's data (a view into the archive), or an error when the archive
  // ends before it.
  Result<std::string_view> ReadData(const TarEntry& entry) const;

 private:
  std::string_view archive_;
  size_t pos_ = 0;
};

}  // namespace orva::packs
