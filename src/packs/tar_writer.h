// Writes tar archives in memory: ustar headers, with a pax header in front of
// an entry whose path does not fit the ustar name fields. Used by the pack
// tool and by tests, which may write any type flag.
#pragma once

#include <string>
#include <string_view>

namespace orva::packs {

class TarWriter {
 public:
  // Appends an entry; `type` is the raw type flag ('0' file, '5' folder,
  // '2' link, ...). `link` fills the link-name field.
  void Add(std::string_view path, std::string_view data, char type = '0',
           std::string_view link = {});
  // Appends a raw header of `type` whose data is `data` (pax 'x'/'g', GNU 'L').
  void AddRecord(char type, std::string_view data);
  // The archive with its two closing zero blocks.
  std::string Finish();

 private:
  void Header(std::string_view name, uint64_t size, char type, std::string_view link);
  void Data(std::string_view data);
  std::string out_;
};

}  // namespace orva::packs
