// A real terminal for the tests: a private tmux server with one pane of a chosen size
// running a command, and readers of what the pane shows.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/frame_encoder.h"

class TmuxPane {
 public:
  // A folder for the pane's files; start() opens the pane.
  TmuxPane() {
    char tmpl[] = "/tmp/morvterm.XXXXXX";
    dir_ = mkdtemp(tmpl);
    // The server's socket in the pane's folder, so that it goes with the folder (tmux
    // leaves it behind in its own folder when the server is killed).
    sock_ = dir_ + "/tmux.sock";
  }
  // Runs script (shell command lines) in a new pane of cols x rows.
  void start(int cols, int rows, const std::string& script) const {
    std::ofstream(dir_ + "/run.sh") << script << "\nsleep 120\n";
    run("new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " -s t 'sh " +
        dir_ + "/run.sh'");
  }
  ~TmuxPane() {
    run("kill-server");
    std::system(("rm -rf " + dir_).c_str());
  }
  const std::string& dir() const { return dir_; }

  std::string run(const std::string& args) const {
    const std::string cmd = "tmux -S " + sock_ + " -f /dev/null " + args + " 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      pclose(p);
    }
    return out;
  }
  std::string format(const std::string& f) const {
    std::string s = run("display -p -t t '" + f + "'");
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  std::vector<std::string> capture() const {
    std::istringstream in(run("capture-pane -p -e -N -t t"));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  // Waits (up to 10 s) for a file in the pane's folder to be written; returns its text.
  std::string wait_file(const std::string& name) const {
    for (int i = 0; i < 1000; ++i) {
      std::ifstream f(dir_ + "/" + name);
      if (f) {
        std::stringstream ss;
        ss << f.rdbuf();
        std::string s = ss.str();
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        if (!s.empty()) return s;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "<missing " + name + ">";
  }

 private:
  std::string sock_, dir_;
};

// One captured cell: the code page 437 character and the VGA colours (-1: default).
struct Seen {
  int ch, fg, bg;
};

// The colours in force while a capture is read: capture-pane -e carries them from one
// line to the next.
struct Pen {
  int fg = -1, bg = -1;
  bool reverse = false;  // SGR 7: the foreground shows as the background
};

// Reads a line of capture-pane -e into cells, mapping the colours back to the 16 text
// colours whichever way they were written (ANSI codes, 256-colour indices, RGB). The pen
// is the colours at the start of the line, and is left at those of its end.
inline std::vector<Seen> parse_line(const std::string& line, Pen& pen) {
  auto from_ansi = [](int a, bool bright) {
    return (a & 1) << 2 | (a & 2) | (a & 4) >> 2 | (bright ? 8 : 0);
  };
  auto from_index = [&](int n) {
    if (n < 8) return from_ansi(n, false);
    if (n < 16) return from_ansi(n - 8, true);
    for (int c = 0; c < 16; ++c)
      if (platform::cube_index(c) == n) return c;
    return -2;
  };
  auto from_rgb = [](int r, int g, int b) {
    for (int c = 0; c < 16; ++c) {
      const auto v = platform::VGA_PALETTE[c];
      if (v.r == r && v.g == g && v.b == b) return c;
    }
    return -2;
  };
  std::vector<Seen> cells;
  int &fg = pen.fg, &bg = pen.bg;
  for (size_t i = 0; i < line.size();) {
    const unsigned char b = line[i];
    if (b == 0x1b && i + 1 < line.size() && line[i + 1] == '[') {
      size_t j = i + 2;
      while (j < line.size() && !(line[j] >= '@' && line[j] <= '~')) ++j;
      if (j < line.size() && line[j] == 'm') {
        std::vector<int> p;
        std::stringstream ps(line.substr(i + 2, j - i - 2));
        for (std::string t; std::getline(ps, t, ';');) p.push_back(t.empty() ? 0 : std::stoi(t));
        if (p.empty()) p.push_back(0);
        for (size_t k = 0; k < p.size(); ++k) {
          const int v = p[k];
          if (v == 0)
            fg = bg = -1, pen.reverse = false;
          else if (v == 7 || v == 27)
            pen.reverse = v == 7;
          else if (v >= 30 && v <= 37)
            fg = from_ansi(v - 30, false);
          else if (v >= 90 && v <= 97)
            fg = from_ansi(v - 90, true);
          else if (v >= 40 && v <= 47)
            bg = from_ansi(v - 40, false);
          else if (v >= 100 && v <= 107)
            bg = from_ansi(v - 100, true);
          else if (v == 39)
            fg = -1;
          else if (v == 49)
            bg = -1;
          else if ((v == 38 || v == 48) && k + 2 < p.size() && p[k + 1] == 5) {
            (v == 38 ? fg : bg) = from_index(p[k + 2]);
            k += 2;
          } else if ((v == 38 || v == 48) && k + 4 < p.size() && p[k + 1] == 2) {
            (v == 38 ? fg : bg) = from_rgb(p[k + 2], p[k + 3], p[k + 4]);
            k += 4;
          }
        }
      }
      i = j + 1;
      continue;
    }
    size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    const std::string g = line.substr(i, len);
    i += len;
    int ch = g == " " ? 32 : -1;
    for (int c = 0; c < 256 && ch < 0; ++c)
      if (g == platform::cp437_utf8(static_cast<uint8_t>(c))) ch = c;
    if (pen.reverse)
      cells.push_back({ch, bg, fg});
    else
      cells.push_back({ch, fg, bg});
  }
  return cells;
}

// A whole capture of the pane (capture-pane -e), a row of cells for each line.
inline std::vector<std::vector<Seen>> parse_capture(const std::vector<std::string>& lines) {
  std::vector<std::vector<Seen>> rows;
  Pen pen;
  for (const std::string& l : lines) rows.push_back(parse_line(l, pen));
  return rows;
}
