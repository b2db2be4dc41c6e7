// The manual page against the program: it renders without a warning, and it lists the
// same options as --help and the same MORV_ variables as --help and the README, so that
// an option or a variable added in one place and forgotten in another fails here.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

struct outcome {
  int status = -1;
  std::string out, err;
};

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Runs a shell command; stdout and stderr come back separately.
outcome shell(const std::string& cmd) {
  char err_path[] = "/tmp/manual-test-err-XXXXXX";
  const int fd = ::mkstemp(err_path);
  outcome o;
  if (fd < 0) return o;
  ::close(fd);
  const std::string full = "(" + cmd + ") 2>" + err_path + " </dev/null";
  if (std::FILE* p = ::popen(full.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) o.out.append(buf, n);
    const int w = ::pclose(p);
    o.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
  }
  o.err = slurp(err_path);
  std::remove(err_path);
  return o;
}

// The page as a reader sees it, 80 columns wide, without bold or underlining.
outcome rendered_page() {
  return shell(std::string("MANWIDTH=80 man --warnings -l '") + MORV_MAN_PAGE + "'");
}

// The lines of one section of a rendered page (its heading at the left margin).
std::string section(const std::string& page, const std::string& heading) {
  std::istringstream in(page);
  std::string out;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != ' ' && line[0] != '\t') {
      inside = line == heading;
      continue;
    }
    if (inside) out += line + "\n";
  }
  return out;
}

// Options named at the start of an entry: in the help text "  -h, --help   text", in
// the page an entry line at the section's indent ("       -h, --help").
std::set<std::string> entry_options(const std::string& text, const std::string& indent) {
  static const std::regex option("(^|[ ,])(--?[A-Za-z][A-Za-z-]*)");
  std::set<std::string> names;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(indent + "-", 0) != 0) continue;
    std::string head = line.substr(indent.size());
    head = head.substr(0, head.find("  "));  // the text after the names
    for (std::sregex_iterator m(head.begin(), head.end(), option), end; m != end; ++m)
      names.insert((*m)[2]);
  }
  return names;
}

std::set<std::string> variables(const std::string& text) {
  static const std::regex name("MORV_[A-Z_]+");
  std::set<std::string> names;
  for (std::sregex_iterator m(text.begin(), text.end(), name), end; m != end; ++m)
    names.insert(m->str());
  return names;
}

std::string help_text() {
  const outcome h = shell(std::string("'") + MORV_DEMOTEXT + "' --help");
  EXPECT_EQ(h.status, 0);
  return h.out;
}

TEST(manual, renders_at_80_columns_without_warnings) {
  const outcome page = rendered_page();
  EXPECT_EQ(page.status, 0);
  EXPECT_EQ(page.err, "");
  for (const char* heading : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "FILES",
                              "EXIT STATUS", "EXAMPLES"})
    EXPECT_NE(section(page.out, heading), "") << heading << " missing:\n" << page.out;
}

TEST(manual, lists_the_options_of_the_help_text) {
  const std::set<std::string> help = entry_options(help_text(), "  ");
  const std::set<std::string> page =
      entry_options(section(rendered_page().out, "OPTIONS"), "       ");
  EXPECT_TRUE(help.count("--help") && help.count("--capture")) << "help text not understood";
  EXPECT_EQ(page, help);
}

TEST(manual, the_page_help_and_readme_name_the_same_variables) {
  const std::set<std::string> page = variables(section(rendered_page().out, "ENVIRONMENT"));
  EXPECT_TRUE(page.count("MORV_COLORS")) << "page not understood";
  EXPECT_EQ(variables(help_text()), page);
  EXPECT_EQ(variables(slurp(MORV_README)), page);
}

}  // namespace
