// Where the program is and where the system keeps data: the places the program searches
// for what it runs from (its module, its sound library) when they are not beside it.
//
// Folders are returned without a trailing slash and lexically normalised
// ("/usr/bin/../share" becomes "/usr/share"); nothing here touches the files themselves.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The folder of the running program (from /proc/self/exe); empty when unknown.
std::string program_folder();

// The working directory; empty when unknown.
std::string working_folder();

// The folder `relative` names from the running program's folder (for the installed tree,
// "../share/varnolith" or "../lib/varnolith"); empty when the program's folder is unknown.
std::string beside_program(const std::string& relative);

// The data folders of the XDG base directories, most personal first: $XDG_DATA_HOME
// (default ~/.local/share), then each of $XDG_DATA_DIRS (default /usr/local/share and
// /usr/share). Relative entries are ignored, as the XDG rules ask.
std::vector<std::string> xdg_data_folders();

// Appends `folder` unless it is empty or already listed.
void add_unique(std::vector<std::string>& folders, const std::string& folder);

}  // namespace platform
