// Where the program is and the XDG data folders: reads /proc/self/exe, the working
// directory and the environment, nothing else.
#include "platform/paths.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace platform {

namespace {

namespace fs = std::filesystem;

// lexically_normal keeps a trailing slash, so the loop cuts "/usr/share/" to "/usr/share"; its
// size test leaves the root "/" whole.
std::string normal(const fs::path& p) {
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string program_folder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return {};
  return normal(exe.parent_path());
}

std::string working_folder() {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  return ec ? std::string() : normal(cwd);
}

std::string beside_program(const std::string& relative) {
  const std::string here = program_folder();
  // Joined as text, without following links: "/usr/bin" and "../share" give "/usr/share". An
  // absolute argument would replace the program's folder altogether.
  return here.empty() ? here : normal(fs::path(here) / relative);
}

std::vector<std::string> xdg_data_folders() {
  std::vector<std::string> folders;
  const char* home = std::getenv("XDG_DATA_HOME");
  // A relative or empty value counts as unset, so HOME is tried next.
  if (home != nullptr && home[0] == '/') {
    add_unique(folders, normal(home));
  } else if (const char* user = std::getenv("HOME"); user != nullptr && user[0] == '/') {
    add_unique(folders, normal(fs::path(user) / ".local/share"));
  }
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  const std::string list =
      dirs != nullptr && dirs[0] != '\0' ? dirs : "/usr/local/share:/usr/share";
  size_t from = 0;
  // At the last entry find gives npos, which min turns into the list's size; from then passes it
  // and the loop ends. For "/a:/b" from is 0, 3, then 6.
  while (from <= list.size()) {
    const size_t to = std::min(list.find(':', from), list.size());
    const std::string entry = list.substr(from, to - from);
    if (!entry.empty() && entry[0] == '/') add_unique(folders, normal(entry));
    from = to + 1;
  }
  return folders;
}

// Compares exact strings, so callers normalise first; a duplicate keeps its earlier,
// higher-priority place.
void add_unique(std::vector<std::string>& folders, const std::string& folder) {
  if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end())
    folders.push_back(folder);
}

}  // namespace platform
