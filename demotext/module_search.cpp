// The module search: the list of places, the first regular file, the failure lines.
#include "demotext/module_search.h"

#include <filesystem>

#include "platform/paths.h"

#ifndef MORV_DATA_FROM_BIN
#error "MORV_DATA_FROM_BIN: the data folder relative to the program's folder"
#endif

namespace demotext {

namespace {

namespace fs = std::filesystem;

// The places in search order; the working directory is always first.
std::vector<std::string> module_places() {
  std::vector<std::string> places;
  platform::add_unique(places, platform::working_folder());
  platform::add_unique(places, platform::program_folder());
  platform::add_unique(places, platform::beside_program(MORV_DATA_FROM_BIN));
  for (const std::string& data : platform::xdg_data_folders())
    platform::add_unique(places, (fs::path(data) / "varnolith").string());
  return places;
}

}  // namespace

module_choice find_module(const std::string& name) {
  module_choice c;
  c.places = module_places();
  c.file = name;
  for (size_t i = 0; i < c.places.size(); ++i) {
    const fs::path candidate = fs::path(c.places[i]) / name;
    // With an error code the check does not throw: a folder that cannot be examined counts as a
    // miss and the search goes on.
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec)) continue;
    c.found = true;
    // Being first in the list is not enough: if places[0] is not the working folder, the plain
    // name would be opened in the wrong place, so the full path is stored.
    if (i > 0 || c.places[0] != platform::working_folder()) c.file = candidate.string();
    break;
  }
  return c;
}

module_choice named_module(const std::string& file) {
  module_choice c;
  c.file = file;
  c.named = true;
  std::error_code ec;
  // Unlike the search, this accepts a folder or device too; places stays empty.
  c.found = fs::exists(file, ec);
  return c;
}

std::vector<std::string> module_failure_lines(const module_choice& c) {
  // Tested before found, which may also be true for a named file.
  if (c.named) return {"The module tried was " + c.file + " (given with --module)."};
  if (c.found) {
    // No slash means a hit in the working directory: "varnolith.xm" under /tmp is reported as
    // /tmp/varnolith.xm.
    const std::string full =
        c.file.find('/') == std::string::npos ? platform::working_folder() + "/" + c.file : c.file;
    return {"The module tried was " + full + "."};
  }
  std::vector<std::string> lines{"Looked for " + c.file + " in:"};
  for (size_t i = 0; i < c.places.size(); ++i) {
    std::string line = "  " + c.places[i];
    if (c.places[i] == platform::working_folder() && i == 0) line += " (the working directory)";
    // Not an else: when both folders are the same, the line gets both notes.
    if (c.places[i] == platform::program_folder()) line += " (beside the program)";
    lines.push_back(line);
  }
  return lines;
}

}  // namespace demotext
