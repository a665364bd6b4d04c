// The generated smb.conf the parser and start-up benchmarks share: about 10 MB,
// 43,862 shares and 438,626 lines.
#pragma once

#include <cstddef>
#include <string>

namespace tarnwick::bench {

constexpr std::size_t kSampleBytes = 10 * 1024 * 1024;

// A large but ordinary smb.conf: a commented global section, then shares with
// comments, blank lines, aliases, commented-out settings and mixed spacing.
inline std::string generateSample(std::size_t target) {
  std::string out =
      "# Generated for the parser benchmark.\n"
      "# One global section and many shares.\n"
      "\n"
      "[global]\n"
      "   workgroup = BENCH\n"
      "   server string = %h server (Samba, Debian)\n"
      "   log file = /var/log/samba/log.%m\n"
      "   max log size = 1000\n"
      "   map to guest = bad user\n"
      ";   interfaces = 127.0.0.0/8 eth0\n"
      "\n";
  static const char* const kUsers[] = {"alice", "bob", "carol", "dave", "@staff", "+media"};
  for (std::size_t i = 0; out.size() < target; ++i) {
    std::string n = std::to_string(i);
    out += "# Share " + n + ": kept for the team, ask before changing it\n";
    out += "[share" + n + "]\n";
    out += "   comment = Files of project " + n + " = archive\n";
    out += "   path = /srv/samba/projects/share" + n + "\n";
    out += (i % 2 == 0) ? "   browseable = yes\n" : "\tbrowsable=no\n";
    out += (i % 3 == 0) ? "   readonly = no\n" : "   Read Only = Yes\n";
    out += "   guest ok = no\n";
    out += "   valid users = ";
    out += kUsers[i % 6];
    out += ", ";
    out += kUsers[(i + 1) % 6];
    out += " ";
    out += kUsers[(i + 3) % 6];
    out += "\n";
    out += ";   write list = root, @lpadmin\n";
    out += "   create mask = 0664\n";
    out += "   directory mask = 0775\n";
    out += "\n";
  }
  return out;
}

}  // namespace tarnwick::bench
