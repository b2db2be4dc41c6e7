// The manual page against the program's tables of options and variables (app/options.h):
// it renders without a warning, it lists the same options and the same MORV_ variables,
// and so do the program's --help and the README's table of variables, so that an option
// or a variable added in one place and forgotten in another fails here.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/options.h"
#include "shell.h"

namespace {

using installtest::outcome;
using installtest::shell;
using installtest::slurp;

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

// Variables named at the start of a line that begins with `lead` (the help text's
// "  MORV_X=...", the README's table rows "| `MORV_X=...", the page's entries).
std::set<std::string> variables(const std::string& text, const std::string& lead) {
  static const std::regex name("^MORV_[A-Z_]+");
  std::set<std::string> names;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(lead, 0) != 0) continue;
    const std::string rest = line.substr(lead.size());
    if (std::smatch m; std::regex_search(rest, m, name)) names.insert(m.str());
  }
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

// The options of the table, each of its names ("-h, --help": -h and --help).
std::set<std::string> table_options() {
  std::string heads;
  for (const app::option_spec& o : app::OPTIONS) heads += std::string("  ") + o.names + "  \n";
  return entry_options(heads, "  ");
}

std::set<std::string> table_variables() {
  std::set<std::string> names;
  for (const app::variable_spec& v : app::VARIABLES) names.insert(v.name);
  return names;
}

TEST(manual, the_page_and_the_help_list_the_options_of_the_table) {
  const std::set<std::string> table = table_options();
  EXPECT_TRUE(table.count("--help") && table.count("-h") && table.count("--capture"));
  EXPECT_EQ(entry_options(section(rendered_page().out, "OPTIONS"), "       "), table);
  EXPECT_EQ(entry_options(help_text(), "  "), table);
}

TEST(manual, the_page_help_and_readme_name_the_variables_of_the_table) {
  const std::set<std::string> table = table_variables();
  EXPECT_TRUE(table.count("MORV_COLORS"));
  EXPECT_EQ(variables(section(rendered_page().out, "ENVIRONMENT"), "       "), table);
  EXPECT_EQ(variables(help_text(), "  "), table);
  EXPECT_EQ(variables(slurp(MORV_README), "| `"), table);
}

}  // namespace
