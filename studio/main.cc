// studio/main.cc — tilestamp-studio: finds the worlds, serves the page on 127.0.0.1, prints
// its address and opens it in the browser; stops on Ctrl+C or the page's "Quit", once the
// running jobs are over.
//
//   tilestamp-studio [--worlds <folder>]... [--backups <dir>] [--port <n>] [--no-browser]
#include <charconv>
#include <iostream>
#include <string>
#include <vector>

#include "platform/format.h"
#include "platform/process.h"
#include "studio/server.h"
#include "studio/worlds.h"

namespace {

constexpr std::string_view kUsage =
    "usage: tilestamp-studio [--worlds <folder>]... [--backups <dir>] [--port <n>] [--no-browser]";

}  // namespace

int main(int argc, char** argv) {
  platform::RawStdout();
  std::vector<std::string> args = platform::Args(argc, argv);
  studio::StudioOptions o;
  o.worldFolders = studio::DefaultWorldFolders();
  bool browser = true;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    bool hasValue = i + 1 < args.size();
    if (a == "--no-browser") {
      browser = false;
    } else if (a == "--worlds" && hasValue) {
      o.worldFolders.push_back(args[++i]);
    } else if (a == "--backups" && hasValue) {
      o.backups = args[++i];
    } else if (a == "--port" && hasValue) {
      const std::string& v = args[++i];
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), o.port);
      if (ec != std::errc() || end != v.data() + v.size() || o.port < 0 || o.port > 65535) {
        std::cerr << "tilestamp-studio: --port " << v << ": not a port number (0 to 65535)\n" << kUsage << "\n";
        return 2;
      }
    } else {
      std::cerr << kUsage << "\n";
      return 2;
    }
  }
  if (o.backups.empty()) o.backups = studio::DefaultBackupFolder();

  // Before any thread starts: Ctrl+C then only asks the studio to stop.
  platform::Signal interrupted;
  platform::OnInterrupt([&interrupted] { interrupted.Close(); });

  studio::Studio s(o);
  if (auto err = s.Start()) {
    std::cerr << "tilestamp-studio: " << err.message() << "\n";
    return 1;
  }
  std::cout << "studio: " << s.Url() << std::endl;
  if (browser) {
    if (auto err = s.port() ? platform::OpenInBrowser(s.Url()) : platform::Error()) {
      std::cout << "studio: open the address above in your browser (" << err.message() << ")" << std::endl;
    }
  }
  platform::Select()
      .Recv(interrupted.chan(), [](auto) {})
      .Recv(s.quit().chan(), [](auto) {})
      .Wait();
  std::cout << "studio: stopping (a running job is finished first)" << std::endl;
  s.Stop();
  std::cout << "studio: stopped" << std::endl;
  return 0;
}
