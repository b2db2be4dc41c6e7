// Where the program finds its module when none is named on the command line.
//
// The places, in order: the working directory (where the start-up has always read
// "varnolith.xm"), the program's own folder (the build's run folder), the installed data
// folder beside the program (../share/varnolith from bin/), then "varnolith" in each XDG
// data folder ($XDG_DATA_HOME, then $XDG_DATA_DIRS). The first place holding a regular
// file of that name wins, readable or not, so that a broken module is reported rather
// than passed over. Found in the working directory, the module is loaded by its plain
// name, as before; elsewhere by its full path. Found nowhere, the plain name is loaded,
// so that the sound library reports the missing file in its own words.
#pragma once

#include <string>
#include <vector>

namespace demotext {

struct module_choice {
  std::string file;                 // the name to hand to INITMUSIC
  bool found = false;               // a file of that name was found
  bool named = false;               // given on the command line: nothing was searched
  std::vector<std::string> places;  // the folders looked in, in order
};

module_choice find_module(const std::string& name = "varnolith.xm");
module_choice named_module(const std::string& file);

// The lines written after the two failure lines when the module cannot be loaded: which
// file was tried, or every place looked in.
std::vector<std::string> module_failure_lines(const module_choice& choice);

}  // namespace demotext
