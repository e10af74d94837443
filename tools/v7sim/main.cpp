// v7sim: runs a program with virtual V7 boards attached on an emulated USB bus.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "SimOptions.h"
#include "vboard/UsbBus.h"

extern char** environ;

namespace {

volatile sig_atomic_t g_child = 0;

void Forward(int sig) {
  if (g_child > 0) {
    kill(static_cast<pid_t>(g_child), sig);
  }
}

// The child's environment: ours, with the preload first and the bus's directory.
std::vector<std::string> ChildEnvironment(const std::string& root) {
  std::vector<std::string> env;
  std::string preload = V7_UMOCKDEV_PRELOAD;
  std::string asan = "verify_asan_link_order=0";
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("LD_PRELOAD=", 0) == 0) {
      if (entry.size() > 11) {
        preload += ":" + entry.substr(11);
      }
    } else if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
      if (entry.size() > 13) {
        asan = entry.substr(13) + ":" + asan;
      }
    } else if (entry.rfind("UMOCKDEV_DIR=", 0) != 0) {
      env.push_back(entry);
    }
  }
  env.push_back("LD_PRELOAD=" + preload);
  env.push_back("ASAN_OPTIONS=" + asan);
  env.push_back("UMOCKDEV_DIR=" + root);
  return env;
}

}  // namespace

int main(int argc, char** argv) {
  const v7sim::ParseResult parsed = v7sim::Parse(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.options) {
    std::fprintf(stderr, "v7sim: %s\nTry 'v7sim --help'.\n", parsed.error.c_str());
    return 2;
  }
  const v7sim::Options& options = *parsed.options;
  if (options.help) {
    std::fputs(v7sim::Usage().c_str(), stdout);
    return 0;
  }

  vboard::UsbBus bus;
  std::string error;
  if (!v7sim::PlugBoards(bus, options, &error)) {
    std::fprintf(stderr, "v7sim: %s\n", error.c_str());
    return 1;
  }

  std::vector<std::string> env = ChildEnvironment(bus.RootDir());
  std::vector<char*> envp;
  for (std::string& e : env) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  std::vector<std::string> command = options.command;
  std::vector<char*> childArgv;
  for (std::string& a : command) {
    childArgv.push_back(a.data());
  }
  childArgv.push_back(nullptr);

  struct sigaction sa {};
  sa.sa_handler = Forward;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);

  pid_t child = 0;
  const int spawned =
      posix_spawnp(&child, childArgv[0], nullptr, nullptr, childArgv.data(), envp.data());
  if (spawned != 0) {
    std::fprintf(stderr, "v7sim: cannot run '%s': %s\n", childArgv[0], std::strerror(spawned));
    return 127;
  }
  g_child = child;
  // The bus answers the child's requests on its own thread while this one waits.
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "v7sim: lost the child: %s\n", std::strerror(errno));
      return 1;
    }
  }
  g_child = 0;

  int result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (!v7sim::SaveBoards(bus, options, &error)) {
    std::fprintf(stderr, "v7sim: %s\n", error.c_str());
    if (result == 0) {
      result = 1;
    }
  }
  return result;
}
